// ombrel render: each input through the filter into its output.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio_formats.h"
#include "channel_layout.h"
#include "command_steps.h"
#include "commands.h"
#include "engine/errors.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "input_file.h"
#include "metadata.h"
#include "output_file.h"
#include "output_target.h"
#include "progress.h"
#include "report.h"
#include "reverb/reverb_parameters.h"

namespace {

void report_input(const input_file &input) {
    const std::string damage = input.damage().line;
    if (!damage.empty()) say(damage);
    if (input.out_of_range() == 0) return;
    const bool one = input.out_of_range() == 1;
    std::string line = std::to_string(input.out_of_range()) +
                       (one ? " sample of " : " samples of ") + quote(input.path()) +
                       (one ? " lies" : " lie") +
                       " beyond what the host mixer holds (+-256 full scale)";
    const size_t nan = input.not_a_number(), infinite = input.infinite();
    const size_t zeroed = nan + infinite;
    if (one && zeroed)
        line += nan ? ", a NaN" : ", an infinity";
    else if (zeroed)
        line += ", " + std::to_string(zeroed) + " of them " +
                (nan && infinite ? "NaN or infinite"
                 : nan           ? "NaN"
                                 : "infinite");
    const char *zeroed_kinds = nan && infinite ? "NaN and infinities" : nan ? "NaN" : "infinities";
    if (zeroed == input.out_of_range())
        say(line + ": rendered as 0");
    else
        say(line + ": rendered as +-256" +
            (zeroed ? std::string(", ") + zeroed_kinds + " as 0" : ""));
}

// Said even when quiet: the output lacks what the input had.
void report_left_out(const std::vector<std::string> &left_out, const input_file &input,
                     const output_file &out) {
    if (left_out.empty()) return;
    std::string list;
    for (size_t i = 0; i < left_out.size(); ++i)
        list += (i == 0 ? "" : i + 1 == left_out.size() ? " and " : ", ") + left_out[i];
    say(quote(out.name()) + " cannot hold the " + list + " of " + quote(input.path()) +
        ": left out");
}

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
    int format = output_format_for(output_path, input.format(),
                                   {options.type, options.bits, options.want_float});
    // A WAV states a channel layout in its extensible form.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && wav_states(metadata.channel_map))
        format = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
    if (input.same_file(target))
        throw failure("refusing to write over the input " + quote(input_path));

    filter_module module(module_path(common));
    reverberator reverb(module, input.rate(), input.channels(), options.stereo, options.settings,
                        input.host_format());
    report_clamping(reverb, common.quiet);
    const tail_policy tail = tail_rule(reverb, options.tail_s);
    // Dither where the filter changed the signal and the output has fewer
    // bits than the host's values.
    const int bits = integer_bits(format);
    const bool dither =
        !options.no_dither && bits > 0 && bits < 24 && reverb.stored(TOKEN_REVERB_MIX) > 0.0f;
    sample_encoder encoder(bits, dither, reverb.output_channels(), reverberator::block_frames);

    output_file out(target, format, reverb.output_channels(), input.rate(),
                    length_for(input.frames_at_least(), input.frames_at_most(), tail));
    if (options.compression) out.set_compression(*options.compression);
    input.set_channel_order(out.carry(metadata));
    render_result result;
    {
        progress_line progress("ombrel render",
                               input.promised_frames() + expected_tail_frames(reverb, tail),
                               common.quiet);
        const frame_source source = [&input](host_samples &samples, size_t frames) {
            return input.read(samples, frames);
        };
        result = render(reverb, source, tail, encoder, file_sink(out, progress));
        out.carry_late(input.chunks_after_audio());
        out.commit();
    }
    report_input(input);
    report_left_out(out.left_out(), input, out);
    report_clipping(encoder, out);
    report.format = describe_format(out.written_format());
    report.dithered = dither;
    report.channels = reverb.output_channels();
    report.rate_hz = input.rate();
    report.frames = result.frames_written;
    report.input_frames = result.input_frames;
    report.peak = encoder.peak();
    report.clipped = encoder.clipped();
    report.overflowed = input.out_of_range();
    report.metadata_left_out = out.left_out();
    const input_damage damage = input.damage();
    report.damaged = damage.damaged;
    report.frames_stated = damage.frames_stated;
    report.frames_read = damage.frames_read;
    return report;
}

void say_rendered(const render_report &r) {
    say("wrote " + quote(r.output) + ": " + r.format + (r.dithered ? " dithered" : "") + ", " +
        std::to_string(r.channels) + (r.channels == 1 ? " channel, " : " channels, ") +
        std::to_string(r.rate_hz) + " Hz, " + seconds_text(r.frames, r.rate_hz) + " (tail " +
        seconds_text(r.frames - r.input_frames, r.rate_hz) + "), peak " + peak_text(r.peak) + ", " +
        std::to_string(r.clipped) + " clipped, " + std::to_string(r.overflowed) + " overflowed");
}

// Where an input's output goes in the folder: its name, with the extension of
// -t or else its own.
std::string output_in_folder(const std::string &folder, const std::string &input,
                             const std::string &type) {
    if (input == "-")
        throw failure("'-' has no name to give its output in " + quote(folder) +
                      "; render it alone, with an OUTPUT");
    std::filesystem::path name = std::filesystem::path(input).filename();
    if (!type.empty()) name.replace_extension(type);
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

void run_render(const common_options &common, const render_options &options) {
    // Where the audio goes to standard output, the summary goes with the
    // messages, to standard error.
    std::FILE *summary = names_standard_output(options.output) ? stderr : stdout;
    if (options.output_folder.empty()) {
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
                      std::strerror(errno));
    if (!S_ISDIR(folder.st_mode))
        throw failure("cannot write into " + quote(options.output_folder) + ": it is not a folder");
    // Each input on its own: a failure is said and the others go on.
    std::vector<render_report> reports;
    std::vector<std::string> written;
    size_t failed = 0;
    for (const std::string &input : options.inputs) {
        render_report report;
        report.input = input;
        try {
            report.output = output_in_folder(options.output_folder, input, options.type);
            const std::string canonical = resolve_output(report.output).canonical;
            if (std::find(written.begin(), written.end(), canonical) != written.end())
                throw failure("not writing " + quote(report.output) + " for " + quote(input) +
                              ": an input before it of the same name was written there");
            report = render_one(common, options, input, report.output);
            written.push_back(canonical);
            if (!options.json && !common.quiet) say_rendered(report);
        } catch (const failure &error) {
            say(error.what());
            report.error = error.what();
            ++failed;
        }
        reports.push_back(report);
    }
    if (options.json) print_render_json(reports, true, stdout);
    if (failed)
        throw failure(std::to_string(failed) + " of " + std::to_string(options.inputs.size()) +
                      (options.inputs.size() == 1 ? " input" : " inputs") + " failed");
}
