// ombrel demo: a dry signal and its reverberation, side by side.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/output_target.h"
#include "cli/progress.h"
#include "engine/demo_signal.h"
#include "engine/errors.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "reverb/reverb_parameters.h"

namespace {

// Mono frames held in memory.
frame_source memory_source(const std::vector<float> &frames) {
    // The vector is captured by reference, so it must outlive the source. The read position lives
    // in the closure, and mutable lets each call advance it.
    return [&frames, done = size_t{0}](host_samples &samples, size_t count) mutable {
        // The last request shrinks to what is left, and later ones return 0: 10000 frames asked
        // for 4096 at a time come back as 4096, 4096, 1808, then 0.
        count = std::min(count, frames.size() - done);
        std::copy_n(frames.data() + done, count, samples.floats(0));
        done += count;
        return count;
    };
}

// Writes the dry signal whole, then renders the same frames into the wet file. Neither file is
// committed until both are finished, so a render that throws leaves both uncommitted.
void write_demo(const common_options &common, const demo_options &options) {
    constexpr int rate_hz = demo_rate_hz;
    const std::string dry_path = std::filesystem::path(options.folder) / "ombrel-demo-dry.wav";
    const std::string wet_path = std::filesystem::path(options.folder) / "ombrel-demo-wet.wav";
    const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    filter_module module(module_path(common));
    // One input channel on the stereo path gives two output channels, the count that the encoder
    // and the wet file below must match.
    reverberator reverb(module, rate_hz, 1, true, options.settings);
    report_clamping(reverb, common.quiet);
    // The wet file's length, the progress total and the render all take this one rule, so they
    // work from the same end condition.
    const tail_policy tail = tail_rule(reverb, options.tail_s);
    const std::vector<float> dry = demo_signal(rate_hz, demo_seconds);
    output_file dry_out(resolve_output(dry_path), format, 1, rate_hz, {dry.size(), dry.size()});
    dry_out.write_floats(dry.data(), dry.size());
    dry_out.finish();
    sample_encoder encoder(0, false, 2, reverberator::block_frames);
    output_file out(resolve_output(wet_path), format, 2, rate_hz,
                    length_for(dry.size(), dry.size(), tail));
    render_result result;
    {
        // The progress line lives only in this block, so it is gone before the commits and the
        // printed summary.
        progress_line progress("ombrel demo", dry.size() + expected_tail_frames(reverb, tail),
                               common.quiet);
        result = render(reverb, memory_source(dry), tail, encoder, file_sink(out, progress));
        out.finish();
    }
    // Both files or neither.
    dry_out.commit();
    out.commit();
    if (!common.quiet) {
        std::printf("dry: %s (mono, 4.00 s)\n", dry_path.c_str());
        std::printf("wet: %s (stereo, %s; Reverb Time %s ms, PreDelay %s ms, Mix %s)\n",
                    wet_path.c_str(), seconds_text(result.frames_written, rate_hz).c_str(),
                    number_text(reverb.stored(TOKEN_REVERB_TIME)).c_str(),
                    number_text(reverb.stored(TOKEN_REVERB_PREDELAY)).c_str(),
                    number_text(reverb.stored(TOKEN_REVERB_MIX)).c_str());
    }
}

}  // namespace

void run_demo(const common_options &common, const demo_options &options) {
    std::error_code error;
    if (std::filesystem::exists(options.folder, error) &&
        !std::filesystem::is_directory(options.folder, error))
        throw failure(quote(options.folder) + " is a file, not a folder");
    // The folders made here are removed again if the demo fails.
    std::vector<std::filesystem::path> made;
    // Must run before the folders are created, while the missing ones can still be told apart. It
    // climbs towards the root, deepest first: for a/b/c where only a exists, it collects a/b/c,
    // then a/b.
    for (std::filesystem::path folder = options.folder;
         !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path())
        made.push_back(folder);
    std::filesystem::create_directories(options.folder, error);
    if (error)
        throw failure("cannot create the folder " + quote(options.folder) + ": " +
                      system_text(error.value()));
    try {
        write_demo(common, options);
    } catch (...) {
        // Deepest first, so a parent is already rid of its child when its turn comes. A folder
        // that still holds something is left alone, and the error_code overload keeps a failed
        // removal from replacing the exception rethrown below.
        for (const std::filesystem::path &folder : made) std::filesystem::remove(folder, error);
        throw;
    }
}
