/*
 * Runs the render, impulse, info and demo commands. The three that make audio follow one path:
 * load the filter module, open a reverberator, take the tail rule from it, then let render() pull
 * frames from a source and push encoded blocks through file_sink into an output_file. commit()
 * comes only after the render has finished. The figures reported are those the filter stored and
 * the encoder counted, not those asked for. Errors travel as exceptions; a render into a folder
 * catches failures per input and goes on.
 */
#include "commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "audio_file.h"
#include "engine/decay.h"
#include "engine/demo_signal.h"
#include "engine/errors.h"
#include "engine/json.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "engine/sample_range.h"
#include "filter_location.h"
#include "plot.h"
#include "progress.h"
#include "report.h"
#include "reverb/reverb_parameters.h"

namespace {

// Declared ahead because run_demo calls it from above its definition.
void write_demo(const common_options &common, const demo_options &options);

std::string number_text(float value) { return json_number(value); }

std::string with_unit(float value, const reverb_parameter &parameter) {
    const std::string text = number_text(value);
    return parameter.unit[0] ? text + " " + parameter.unit : text;
}

std::string module_path(const common_options &common) {
    return common.filter_path.empty() ? default_module_path() : common.filter_path;
}

// Says where the filter stored another value than the one asked for (a
// module whose ranges differ from the program's), read back through its
// attributes.
void report_clamping(const reverberator &reverb, bool quiet) {
    if (quiet) return;
    for (const parameter_value &value : reverb.parameters()) {
        // Bits are compared, so 0 and -0 count as different and a NaN stored as asked does not.
        if (std::bit_cast<uint32_t>(value.asked) == std::bit_cast<uint32_t>(value.stored)) continue;
        const reverb_parameter &parameter = *find_reverb_parameter(value.token);
        say(std::string(value.name) + " " + with_unit(value.asked, parameter) +
            " was not taken; the filter uses " + with_unit(value.stored, parameter));
    }
}

// Said even when quiet: each changed what was written.
void report_clipping(const sample_encoder &encoder, const output_file &out) {
    if (encoder.clipped() == 0) return;
    say(std::to_string(encoder.clipped()) + (encoder.clipped() == 1 ? " sample" : " samples") +
        " clipped at full scale writing " + quote(out.name()) + " (" +
        describe_format(out.written_format()) + "); use --float or a lower --mix to keep them");
}

void report_input(const input_file &input) {
    const std::string damage = input.damage();
    if (!damage.empty()) say(damage);
    const std::string beyond = out_of_range_text(
        {input.out_of_range(), input.not_a_number(), input.infinite()}, quote(input.path()));
    if (!beyond.empty()) say(beyond);
}

// The output's length from the input's and the tail rule: a fixed tail, or
// up to the rule's cap after the input.
output_length length_for(size_t input_least, std::optional<size_t> input_most,
                         const tail_policy &tail) {
    output_length length{input_least + tail.frames.value_or(0), std::nullopt};
    // at_most stays unset when the input's length is unknown. An input of 1 frame with no fixed
    // tail, as in run_impulse, is bounded by 1 and 1 + tail.cap_frames. An input known to be empty
    // gets 0 as its upper bound unless the tail is fixed.
    if (input_most)
        length.at_most = *input_most + (tail.frames   ? *tail.frames
                                        : *input_most ? tail.cap_frames
                                                      : 0);
    return length;
}

// Said even when quiet: the output lacks what the input had.
void report_left_out(const std::vector<std::string> &left_out, const input_file &input,
                     const output_file &out) {
    if (left_out.empty()) return;
    std::string list;
    // Joins as "a", "a and b" or "a, b and c": the test for i == 0 comes first so that a single
    // item gets no "and".
    for (size_t i = 0; i < left_out.size(); ++i)
        list += (i == 0 ? "" : i + 1 == left_out.size() ? " and " : ", ") + left_out[i];
    say(quote(out.name()) + " cannot hold the " + list + " of " + quote(input.path()) +
        ": left out");
}

std::string peak_text(uint32_t peak) {
    // The logarithm of 0 has no finite value, so silence is named directly. Otherwise a ratio of
    // 0.5 gives -6.0 dBFS.
    if (peak == 0) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak / ZUN_FULL_SCALE));
    return text;
}

std::string seconds_text(size_t frames, int rate_hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate_hz);
    return text;
}

// Each rendered block written to `out`, with progress shown.
block_sink file_sink(output_file &out, progress_line &progress) {
    return [&out, &progress](const sample_encoder &block, size_t frames) {
        out.write(block, frames);
        progress.advance(frames);
    };
}

// Mono frames held in memory.
frame_source memory_source(const std::vector<float> &frames) {
    // The position lives in the closure, so each source made starts at the first frame, and a copy
    // of one goes on from its own position. `frames` is held by reference and must outlive the
    // source. A request past the end is cut short: with 1000 frames, requests of 512 return 512,
    // 488 and then 0.
    return [&frames, done = size_t{0}](host_samples &samples, size_t count) mutable {
        count = std::min(count, frames.size() - done);
        std::copy_n(frames.data() + done, count, samples.floats(0));
        done += count;
        return count;
    };
}

const char *entry_type_name(uint32_t type) {
    switch (type) {
        case ENTRY_FUNCTION: return "function";
        case ENTRY_ATTRIBUTE: return "attribute";
        case ENTRY_PREFERENCE: return "preference";
        default: return "unknown";
    }
}

const char *subtype_name(uint32_t subtype) {
    switch (subtype) {
        case 0: return "none";
        case SUBTYPE_INTEGER: return "integer";
        case SUBTYPE_FLOAT: return "float";
        case SUBTYPE_TEXT_ADDRESS: return "text address";
        default: return "unknown";
    }
}

// The token of an attribute or preference entry as the 32-bit value it is.
int32_t entry_token(const INTERFACE_ENTRY &entry) {
    // The field serves tokens and function addresses alike, so the result has a meaning only for
    // an entry that is not a function. The cast keeps the low 32 bits.
    return static_cast<int32_t>(static_cast<intptr_t>(entry.token_or_function));
}

const INTERFACE_ENTRY &provider_attribute(const filter_module &module, const char *name) {
    const INTERFACE_ENTRY *entry =
        zun32_find_entry(module.provider(), ZUN_FILTER_INTERFACE, name, ENTRY_ATTRIBUTE);
    // A missing entry becomes a failure naming the module, so callers can use the reference
    // without a test. It refers into the module's provider and must not be used after the module
    // is gone.
    if (!entry)
        throw failure("filter module " + quote(module.path()) + " has no attribute \"" + name +
                      "\"");
    return *entry;
}

// Reads the filter's name and version, lists the entries of its two interfaces, and opens a
// temporary instance to read the defaults. An interface that is not found is still reported, with
// an empty list; an instance that cannot be opened makes the whole call fail.
info_report gather_info(const filter_module &module) {
    const ZUN_FILTER_SERVICES &filter = module.services();
    info_report report;
    report.module = module.path();
    // The attribute comes back as an integer holding the text's address; 0 becomes an empty name.
    const char *name = reinterpret_cast<const char *>(
        filter.query_attribute(entry_token(provider_attribute(module, "Name"))));
    report.provider_name = name ? name : "";
    report.provider_version =
        filter.query_attribute(entry_token(provider_attribute(module, "Version")));

    for (const char *interface_name : {ZUN_FILTER_INTERFACE, ZUN_SAMPLE_INTERFACE}) {
        interface_report listed{interface_name, {}};
        const ZUN_INTERFACE *found = zun32_find_interface(module.provider(), interface_name);
        for (int32_t e = 0; found && e < found->entry_count; ++e) {
            const INTERFACE_ENTRY &entry = found->entries[e];
            std::optional<int32_t> token;
            // A function's entry holds an address in that field, so its token is left unset.
            if (entry.entry_type != ENTRY_FUNCTION) token = entry_token(entry);
            listed.entries.push_back({entry_type_name(entry.entry_type), entry.entry_name, token,
                                      entry.subtype, subtype_name(entry.subtype)});
        }
        report.interfaces.push_back(listed);
    }

    // Defaults as the filter gives them: a fresh instance's attributes.
    const uintptr_t host_driver = zun32_open_driver(48000);
    void *driver = filter.open_driver(host_driver, 0, 0);
    // The instance depends on the driver and the driver on host_driver; a null driver skips the
    // second open.
    void *instance = driver ? filter.open_sample(driver, 0) : nullptr;
    for (const reverb_parameter &parameter : reverb_parameters) {
        // Without an instance the bits are a NaN filler, which is never returned because the check
        // after the closing calls throws.
        const uint32_t bits =
            instance
                ? filter.sample_attribute(instance, module.token(parameter.name, ENTRY_ATTRIBUTE))
                : 0xFFFFFFFFu;
        report.parameters.push_back({parameter.name, parameter.token, parameter.unit,
                                     std::bit_cast<float>(bits), parameter.lower, parameter.upper});
    }
    // Closed in the reverse order of opening, and before the throw below, so that a failed open
    // still releases what was opened.
    if (instance) filter.close_sample(instance);
    if (driver) filter.close_driver(driver);
    zun32_close_driver(host_driver);
    if (!instance) throw failure("the filter cannot open a reverb at 48000 Hz");
    return report;
}

}  // namespace

namespace {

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
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && !metadata.channel_map.empty())
        format = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
    // Compared before output_file is made, so a refused render does not touch the file it would
    // have read from.
    if (input.same_file(target))
        throw failure("refusing to write over the input " + quote(input_path));

    filter_module module(module_path(common));
    reverberator reverb(module, input.rate(), input.channels(), options.stereo, options.settings,
                        input.host_format());
    report_clamping(reverb, common.quiet);
    const tail_policy tail = tail_rule(reverb, options.tail_s);
    const int bits = integer_bits(format);
    // The stored mix is used, since the filter may have taken another than options.settings asked
    // for.
    const bool dither = dither_wanted(!options.no_dither, bits, reverb.stored(TOKEN_REVERB_MIX));
    // The channel count comes from the reverberator, not the input: with --stereo it differs from
    // input.channels().
    sample_encoder encoder(bits, dither, reverb.output_channels(), reverberator::block_frames);

    output_file out(target, format, reverb.output_channels(), input.rate(),
                    length_for(input.frames_at_least(), input.frames_at_most(), tail));
    if (options.compression) out.set_compression(*options.compression);
    // What could not be carried is known now but said only after commit, so a failed render does
    // not speak of it.
    const std::vector<std::string> left_out = out.carry(metadata);
    render_result result;
    {
        progress_line progress("ombrel render",
                               input.promised_frames() + expected_tail_frames(reverb, tail),
                               common.quiet);
        const frame_source source = [&input](host_samples &samples, size_t frames) {
            return input.read(samples, frames);
        };
        // render() pulls from the input and pushes to the file until the tail ends. If it throws,
        // commit() is not reached. The enclosing block also ends the progress line before the
        // reports are said.
        result = render(reverb, source, tail, encoder, file_sink(out, progress));
        out.commit();
    }
    report_input(input);
    report_left_out(left_out, input, out);
    report_clipping(encoder, out);
    report.format = describe_format(out.written_format());
    report.dithered = dither;
    report.channels = reverb.output_channels();
    report.rate_hz = input.rate();
    report.frames = result.frames_written;
    report.input_frames = result.input_frames;
    report.peak = encoder.peak();
    report.clipped = encoder.clipped();
    // Counts samples the input had out of range, apart from report.clipped, which the encoder
    // counted on output.
    report.overflowed = input.out_of_range();
    return report;
}

void say_rendered(const render_report &r) {
    // At 48000 Hz, 144000 frames from 96000 of input read as "3.00 s (tail 1.00 s)". The
    // subtraction is unsigned and relies on frames being no fewer than input_frames.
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
    // The input's folders are dropped, so a/x.wav and b/x.wav both lead to x.wav; run_render
    // refuses the second once the first is written. With a type, only the last extension changes:
    // take.1.wav and flac give take.1.flac.
    std::filesystem::path name = std::filesystem::path(input).filename();
    if (!type.empty()) name.replace_extension(type);
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

// Without a folder the first input goes to options.output, and a failure goes straight to the
// caller. With a folder each input gets a report in order, and the command fails at the end if an
// input did.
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
            // The canonical path is compared, so two spellings of one target count as the same.
            const std::string canonical = resolve_output(report.output).canonical;
            if (std::find(written.begin(), written.end(), canonical) != written.end())
                throw failure("not writing " + quote(report.output) + " for " + quote(input) +
                              ": an input before it of the same name was written there");
            // The assignment replaces the report only when render_one returns; after a throw it
            // still has the input, and the output where one was found, for the error entry.
            report = render_one(common, options, input, report.output);
            // Recorded only after success: if a/x.wav fails, b/x.wav may still be written to the
            // same name.
            written.push_back(canonical);
            if (!options.json && !common.quiet) say_rendered(report);
        } catch (const failure &error) {
            // The handler takes failure and types derived from it; another exception leaves the
            // loop and ends the batch.
            say(error.what());
            report.error = error.what();
            ++failed;
        }
        reports.push_back(report);
    }
    // Printed before the throw, so the array with its error entries appears when inputs failed
    // too.
    if (options.json) print_render_json(reports, true, stdout);
    if (failed)
        throw failure(std::to_string(failed) + " of " + std::to_string(options.inputs.size()) +
                      (options.inputs.size() == 1 ? " input" : " inputs") + " failed");
}

// Sends one impulse frame through a mono reverb, writes the response, and analyses the same
// samples for its figures and the optional plot. The response is closed before the analysis but
// committed after the plot is drawn.
void run_impulse(const common_options &common, const impulse_options &options) {
    const output_target target = resolve_output(options.output);
    // The plot is checked and reserved first, so that a plot that cannot be
    // written fails before anything is.
    std::optional<output_target> plot_target;
    if (!options.plot_path.empty()) {
        plot_target = resolve_output(options.plot_path);
        // Needs the resolved targets, since two different names can lead to one file.
        if (same_file(target, *plot_target))
            throw failure("refusing to draw the plot " + quote(options.plot_path) +
                          " over the response " + quote(options.output) + ": the same file");
    }
    const int format = output_format_for(options.output, 0, {options.type, 0, false});
    const char *device = plot_target ? plot_device_for(options.plot_path) : nullptr;
    std::optional<temporary_file> plot_file;
    if (plot_target) plot_file.emplace(*plot_target);
    filter_module module(module_path(common));
    reverberator reverb(module, options.rate_hz, 1, false, options.settings);
    report_clamping(reverb, common.quiet);
    // No fixed tail is passed, so the response runs until the tail rule ends it.
    const tail_policy tail = tail_rule(reverb, std::nullopt);
    sample_encoder encoder(integer_bits(format), false, 1, reverberator::block_frames);

    output_file out(target, format, 1, options.rate_hz, length_for(1, 1, tail));
    std::vector<int32_t> response;
    {
        progress_line progress("ombrel impulse", 1 + expected_tail_frames(reverb, tail),
                               common.quiet);
        // The last argument collects the whole response in memory as well, for analyse_decay.
        render(reverb, impulse_source(), tail, encoder, file_sink(out, progress), &response);
        out.close();
    }
    report_clipping(encoder, out);

    impulse_report report{options.output,
                          describe_format(out.written_format()),
                          options.rate_hz,
                          response.size(),
                          reverb.stored(TOKEN_REVERB_TIME),
                          reverb.stored(TOKEN_REVERB_PREDELAY),
                          reverb.stored(TOKEN_REVERB_MIX),
                          analyse_decay(response, options.rate_hz),
                          options.plot_path};
    if (plot_file) {
        char title[128];
        std::snprintf(title, sizeof title, "Energy decay, Reverb Time %s ms at %d Hz",
                      number_text(report.time_ms).c_str(), options.rate_hz);
        // Drawn into the reserved file, which is not committed yet, so a failure here throws past
        // both commits.
        plot_decay(report.analysis, title, device, *plot_file);
    }
    // Both files or neither: a plot that fails leaves no response.
    out.commit();
    if (plot_file) plot_file->commit();
    // Figures never go where the audio does.
    std::FILE *figures = target.standard_output ? stderr : stdout;
    if (options.json)
        print_impulse_json(report, figures);
    else
        print_impulse_text(report, figures);
}

void run_info(const common_options &common, bool json) {
    const filter_module module(module_path(common));
    const info_report report = gather_info(module);
    if (json)
        print_info_json(report);
    else
        print_info_text(report);
}

void run_demo(const common_options &common, const demo_options &options) {
    std::error_code error;
    if (std::filesystem::exists(options.folder, error) &&
        !std::filesystem::is_directory(options.folder, error))
        throw failure(quote(options.folder) + " is a file, not a folder");
    // The folders made here are removed again if the demo fails.
    std::vector<std::filesystem::path> made;
    // Collects missing folders from the deepest up: for a/b/c where only a exists, made is a/b/c,
    // then a/b. It has to run before create_directories, after which nothing is missing. A
    // relative path ends the walk when its parent is empty.
    for (std::filesystem::path folder = options.folder;
         !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path())
        made.push_back(folder);
    std::filesystem::create_directories(options.folder, error);
    if (error)
        throw failure("cannot create the folder " + quote(options.folder) + ": " + error.message());
    try {
        write_demo(common, options);
    } catch (...) {
        // Deepest first, as remove takes only empty folders; one holding anything stays. The
        // error_code overload reports errors without throwing them, so the exception being handled
        // is the one passed on.
        for (const std::filesystem::path &folder : made) std::filesystem::remove(folder, error);
        throw;
    }
}

namespace {

void write_demo(const common_options &common, const demo_options &options) {
    constexpr int rate_hz = demo_rate_hz;
    const std::string dry_path = std::filesystem::path(options.folder) / "ombrel-demo-dry.wav";
    const std::string wet_path = std::filesystem::path(options.folder) / "ombrel-demo-wet.wav";
    const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    filter_module module(module_path(common));
    // One channel in with stereo on gives the two channels that the encoder and the wet file are
    // set up for.
    reverberator reverb(module, rate_hz, 1, true, options.settings);
    report_clamping(reverb, common.quiet);
    const tail_policy tail = tail_rule(reverb, options.tail_s);
    const std::vector<float> dry = demo_signal(rate_hz, demo_seconds);
    output_file dry_out(resolve_output(dry_path), format, 1, rate_hz, {dry.size(), dry.size()});
    dry_out.write_floats(dry.data(), dry.size());
    dry_out.close();
    // The format is float, so there is no integer depth and no dither.
    sample_encoder encoder(0, false, 2, reverberator::block_frames);
    output_file out(resolve_output(wet_path), format, 2, rate_hz,
                    length_for(dry.size(), dry.size(), tail));
    render_result result;
    {
        progress_line progress("ombrel demo", dry.size() + expected_tail_frames(reverb, tail),
                               common.quiet);
        result = render(reverb, memory_source(dry), tail, encoder, file_sink(out, progress));
        // Both files are closed before either is committed, so an error while closing one stops
        // the demo ahead of both commits.
        out.close();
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
