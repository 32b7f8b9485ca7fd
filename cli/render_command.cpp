// ombrel render: each input through the filter into its output.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/audio_formats.h"
#include "cli/batch_plan.h"
#include "cli/batch_workers.h"
#include "cli/channel_layout.h"
#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/metadata.h"
#include "cli/output_file.h"
#include "cli/output_target.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/run_budget.h"
#include "engine/errors.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "engine/sample_range.h"
#include "reverb/reverb_parameters.h"

namespace {

// Neither line depends on the quiet option. An empty text means there is nothing to tell, so an
// undamaged input within range prints nothing.
void report_input(const input_file &input, const input_damage &damage) {
    if (!damage.line.empty()) say(damage.line);
    const std::string beyond = out_of_range_text(input.out_of_range(), quote(input.path()));
    if (!beyond.empty()) say(beyond);
}

// Said even when quiet: the output lacks what the input had.
void report_left_out(const std::vector<std::string> &left_out, const input_file &input,
                     const output_file &out) {
    if (left_out.empty()) return;
    std::string list;
    // The separator goes before each item but the first: three items read "a, b and c", and two
    // read "a and b", because the second is already the last.
    for (size_t i = 0; i < left_out.size(); ++i)
        list += (i == 0 ? "" : i + 1 == left_out.size() ? " and " : ", ") + left_out[i];
    say(quote(out.name()) + " cannot hold the " + list + " of " + quote(input.path()) +
        ": left out");
}

// Zero is answered apart because its logarithm is minus infinity. A peak equal to ZUN_FULL_SCALE
// reads 0.0 dBFS.
std::string peak_text(uint32_t peak) {
    if (peak == 0) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak / ZUN_FULL_SCALE));
    return text;
}

// Renders `input_path` into `output_path`; throws failure.
render_report render_one(const common_options &common, const render_options &options,
                         const std::string &input_path, const std::string &output_path) {
    render_report report;
    report.input = input_path;
    report.output = output_path;
    input_file input(input_path, options.ignore_length);
    if (options.stereo && input.channels() != 1)
        throw failure("--stereo takes a mono input; " + quote(input_path) + " has " +
                      std::to_string(input.channels()) + " channels");
    const output_target target = resolve_output(output_path);
    file_metadata metadata = input.metadata();
    // The stereo path's two channels are a left and a right one.
    if (options.stereo) metadata.channel_map = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
    int format =
        output_format_for(output_path, input.format(),
                          {type_for(target, options.type), options.bits, options.want_float});
    // A WAV states a channel layout in its extensible form.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && wav_states(metadata.channel_map))
        format = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
    // The count tested is the output's: --stereo turns one input channel into two, so
    // input.channels() would be too low there.
    const std::string too_many = channels_refusal(format, options.stereo ? 2 : input.channels());
    if (!too_many.empty()) cannot_write(output_path, too_many);
    // Compared before the output_file is constructed, so an output that is the input itself is
    // refused while the input is still being read from.
    if (input.same_file(target))
        throw failure("refusing to write over the input " + quote(input_path));

    // Declared before reverb, which is made from it, so that it is destroyed after reverb.
    filter_module module(module_path(common));
    // Runs before the reverberator is constructed, so a render over the ceiling stops ahead of
    // that. A max_memory_bytes of 0 means the default ceiling.
    check_memory(
        module, input_path, input.rate(), input.channels(), options.stereo,
        options.max_memory_bytes ? options.max_memory_bytes : default_memory_ceiling_bytes);
    reverberator reverb(module, input.rate(), input.channels(), options.stereo, options.settings,
                        input.host_format());
    report_clamping(reverb, common.quiet);
    const tail_policy tail = tail_rule(reverb, options.tail_s);
    const int bits = integer_bits(format);
    // An estimate, used for the room check and the progress total only. Where the tail really ends
    // is decided inside render from the tail policy.
    const size_t tail_frames = expected_tail_frames(reverb, tail, bits);
    const bool dither = dither_wanted(!options.no_dither, bits, reverb.stored(TOKEN_REVERB_MIX));
    sample_encoder encoder(bits, dither, reverb.output_channels(), reverberator::block_frames);

    output_file out(target, format, reverb.output_channels(), input.rate(),
                    length_for(input.frames_at_least(), input.frames_at_most(), tail));
    // After what the format can state: that bound is the format's own.
    check_room(target, out.written_format(), reverb.output_channels(), input.rate(),
               input.frames_at_least() + tail_frames, tail_frames);
    if (options.compression) out.set_compression(*options.compression);
    // carry's answer must reach the input before render reads its first block, or the blocks would
    // not share one channel order.
    input.set_channel_order(out.carry(metadata));
    // Declared outside the block because the report below needs it after the progress bar is gone.
    render_result result;
    {
        // The bar lives only in this block: its destructor clears the line before the reports
        // below, and also when render throws.
        progress_line progress("ombrel render", input.promised_frames() + tail_frames,
                               common.quiet || !options.show_progress);
        const frame_source source = [&input](host_samples &samples, size_t frames) {
            return input.read(samples, frames);
        };
        // The order matters: render returns after the source has given 0 frames and the tail is
        // written, then the chunks that follow the input's audio are carried over, and commit
        // comes last. An exception from either earlier step leaves commit uncalled.
        result = render(reverb, source, tail, encoder, file_sink(out, progress));
        out.carry_late(input.chunks_after_audio());
        out.commit();
    }
    // Once: it reads libsndfile's log and, for Ogg, the file's end again.
    const input_damage damage = input.damage();
    report_input(input, damage);
    report_left_out(out.left_out(), input, out);
    report_clipping(encoder, out);
    report.format = describe_format(out.written_format());
    report.dithered = dither;
    report.channels = reverb.output_channels();
    report.rate_hz = input.rate();
    report.frames = result.frames_written;
    // Kept beside frames so that the printers can work out the tail as the difference.
    report.input_frames = result.input_frames;
    report.peak = encoder.peak();
    report.clipped = encoder.clipped();
    report.overflowed = input.out_of_range().beyond;
    report.metadata_left_out = out.left_out();
    report.damaged = damage.damaged;
    report.frames_stated = damage.frames_stated;
    report.frames_read = damage.frames_read;
    return report;
}

// The tail is frames minus input_frames: 144000 written for 96000 read at 48000 Hz is a tail of
// 48000 frames, one second. render writes each frame it reads before it starts the tail, so the
// unsigned difference does not wrap.
void say_rendered(const render_report &r) {
    say("wrote " + quote(r.output) + ": " + r.format + (r.dithered ? " dithered" : "") + ", " +
        std::to_string(r.channels) + (r.channels == 1 ? " channel, " : " channels, ") +
        std::to_string(r.rate_hz) + " Hz, " + seconds_text(r.frames, r.rate_hz) + " (tail " +
        seconds_text(r.frames - r.input_frames, r.rate_hz) + "), peak " + peak_text(r.peak) + ", " +
        std::to_string(r.clipped) + " clipped, " + std::to_string(r.overflowed) + " overflowed");
}

// One input of a batch into its output, or why not, said in its own lines:
// whatever ends this input's render (a failure, no memory, a library's
// exception) fails this input alone, and the others go on.
render_report render_planned(const common_options &common, const render_options &options,
                             const planned_render &planned) {
    // The paths are filled in first because a throw from render_one skips the assignment below,
    // and the report of a failed input must still name its files.
    render_report report;
    report.input = planned.input;
    report.output = planned.output;
    try {
        // A refusal found while planning is thrown here so that it takes the same path as a failed
        // render: said, stored in error and counted.
        if (!planned.refusal.empty()) throw failure(planned.refusal);
        report = render_one(common, options, planned.input, planned.output);
        if (!options.json && !common.quiet) say_rendered(report);
    } catch (const std::exception &error) {
        // A non-empty error is what marks the input as failed, both for the batch count and in the
        // JSON.
        report.error = failure_text(error);
        say(report.error);
    }
    return report;
}

}  // namespace

// Without an output folder, one render runs and its exception goes straight to the caller. With
// one, failures are collected per input and a single reported_failure is thrown at the end, after
// the outputs that worked are written.
void run_render(const common_options &common, const render_options &options) {
    // Where the audio goes to standard output, the summary goes with the
    // messages, to standard error.
    std::FILE *summary = names_standard_output(options.output) ? stderr : stdout;
    if (options.output_folder.empty()) {
        // Needs at least one input; this branch reads only the first.
        const render_report report =
            render_one(common, options, options.inputs.front(), options.output);
        if (options.json)
            print_render_json({report}, false, summary);
        else if (!common.quiet)
            say_rendered(report);
        return;
    }
    struct stat folder;
    if (stat(options.output_folder.c_str(), &folder) != 0)
        throw failure("cannot write into " + quote(options.output_folder) + ": " +
                      system_text(errno));
    if (!S_ISDIR(folder.st_mode))
        throw failure("cannot write into " + quote(options.output_folder) + ": it is not a folder");
    // Every output is known before the first is written.
    const std::vector<planned_render> plan =
        plan_batch(options.inputs, options.output_folder, options.type);
    // Workers draw no progress bars over each other's lines.
    render_options in_worker = options;
    in_worker.show_progress = false;
    const render_options &chosen = options.jobs > 1 ? in_worker : options;
    // Reduces a render to its JSON text and a failed flag, which is all the code below uses. The
    // references it captures stay valid because the workers or the loop finish before this
    // function returns.
    const batch_step step = [&common, &chosen](const planned_render &planned) {
        const render_report report = render_planned(common, chosen, planned);
        return batch_outcome{render_json(report), !report.error.empty()};
    };
    std::vector<batch_outcome> outcomes;
    if (options.jobs > 1)
        outcomes = run_in_workers(plan, options.jobs, step);
    else
        for (const planned_render &planned : plan) outcomes.push_back(step(planned));
    size_t failed = 0;
    std::vector<std::string> objects;
    for (const batch_outcome &outcome : outcomes) {
        // The flag adds 1 for a failed input and 0 otherwise.
        failed += outcome.failed;
        objects.push_back(outcome.json);
    }
    // Printed before the throw below, so a batch with failures still gives its full list, the
    // failed inputs included with their error.
    if (options.json) print_batch_json(objects, stdout);
    // Two failures among five inputs read "2 of 5 inputs failed"; a lone input reads "1 of 1 input
    // failed".
    if (failed)
        throw reported_failure(std::to_string(failed) + " of " +
                               std::to_string(options.inputs.size()) +
                               (options.inputs.size() == 1 ? " input" : " inputs") + " failed");
}
