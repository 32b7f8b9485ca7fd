#include "commands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "audio_file.h"
#include "decay.h"
#include "demo_signal.h"
#include "errors.h"
#include "plot.h"
#include "progress.h"
#include "reverb/reverb_parameters.h"

namespace {

// The shortest text that reads back as the same float: 0.3, 8000, 0.01.
std::string number_text(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string number_text(double value) { return number_text(static_cast<float>(value)); }

const reverb_parameter *parameter_named(const char *name) {
    for (const reverb_parameter &parameter : reverb_parameters)
        if (std::strcmp(parameter.name, name) == 0) return &parameter;
    return nullptr;
}

std::string with_unit(float value, const reverb_parameter *parameter) {
    const std::string text = number_text(value);
    return parameter && parameter->unit[0] ? text + " " + parameter->unit : text;
}

std::string module_path(const CommonOptions &common) {
    return common.filter_path.empty() ? default_module_path() : common.filter_path;
}

// Says which values the filter clamped, read back through its attributes.
void report_clamping(const Reverberator &reverb, bool quiet) {
    if (quiet) return;
    for (const ParameterValue &value : reverb.parameters()) {
        if (value.asked == value.stored) continue;
        const reverb_parameter *parameter = parameter_named(value.name);
        std::string range;
        if (parameter)
            range = " is outside " + number_text(parameter->lower) + " to " +
                    with_unit(parameter->upper, parameter);
        else
            range = " was not taken";
        std::fprintf(stderr, "ombrel: %s %s%s; the filter uses %s\n", value.name,
                     with_unit(value.asked, parameter).c_str(), range.c_str(),
                     with_unit(value.stored, parameter).c_str());
    }
}

// Clipping is reported even when quiet: it changed what was written.
void report_clipping(const OutputFile &out, int format) {
    if (!out.clips() || out.clipped() == 0) return;
    std::fprintf(stderr,
                 "ombrel: %zu sample%s clipped at full scale writing %s (%s); use --float or a "
                 "lower --mix to keep them\n",
                 out.clipped(), out.clipped() == 1 ? "" : "s", quoted(out.path()).c_str(),
                 describe_format(format).c_str());
}

size_t seconds_to_frames(double seconds, int rate_hz) {
    return static_cast<size_t>(std::llround(seconds * rate_hz));
}

// The given tail, or long enough for the last input to decay by 60 dB: the
// pre-delay plus Reverb Time (the comb lines' decay to 0.001) plus a margin,
// capped.
size_t tail_frames(const Reverberator &reverb, int rate_hz, const std::optional<double> &tail_s) {
    if (tail_s) return seconds_to_frames(*tail_s, rate_hz);
    const double decay_s =
        (static_cast<double>(reverb.stored("Reverb PreDelay")) + reverb.stored("Reverb Time")) /
            1000.0 +
        default_tail_margin_s;
    return seconds_to_frames(std::fmin(decay_s, default_tail_cap_s), rate_hz);
}

// Feeds the tail's silence through the filter into `out`.
void render_tail(Reverberator &reverb, size_t frames, OutputFile &out, Progress &progress) {
    std::vector<float> wet(Reverberator::block_frames *
                           static_cast<size_t>(reverb.output_channels()));
    while (frames > 0) {
        const size_t block = std::min(frames, Reverberator::block_frames);
        reverb.process(nullptr, block, wet.data());
        out.write(wet.data(), block);
        progress.advance(block);
        frames -= block;
    }
}

// Renders frames held in memory (mono or interleaved) and then the tail.
void render_frames(Reverberator &reverb, const std::vector<float> &dry, size_t tail,
                   OutputFile &out, Progress &progress) {
    const size_t channels = static_cast<size_t>(reverb.input_channels());
    const size_t frames = dry.size() / channels;
    std::vector<float> wet(Reverberator::block_frames *
                           static_cast<size_t>(reverb.output_channels()));
    for (size_t done = 0; done < frames;) {
        const size_t block = std::min(frames - done, Reverberator::block_frames);
        reverb.process(dry.data() + done * channels, block, wet.data());
        out.write(wet.data(), block);
        progress.advance(block);
        done += block;
    }
    render_tail(reverb, tail, out, progress);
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

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The token of an attribute or preference entry as the 32-bit value it is.
int32_t entry_token(const INTERFACE_ENTRY &entry) {
    return static_cast<int32_t>(static_cast<intptr_t>(entry.token_or_function));
}

}  // namespace

void run_render(const CommonOptions &common, const RenderOptions &options) {
    InputFile input(options.input);
    if (options.stereo && input.channels() != 1)
        throw Failure("--stereo takes a mono input; " + quoted(options.input) + " has " +
                      std::to_string(input.channels()) + " channels");
    const int format = output_format_for(options.output, input.format(), options.want_float);
    if (input.same_file(options.output))
        throw Failure("refusing to write over the input " + quoted(options.input));

    FilterModule module(module_path(common));
    Reverberator reverb(module, input.rate(), input.channels(), options.stereo, options.settings);
    report_clamping(reverb, common.quiet);
    const size_t tail = tail_frames(reverb, input.rate(), options.tail_s);

    OutputFile out(options.output, format, reverb.output_channels(), input.rate());
    const sf_count_t input_frames = input.frames();
    const size_t known = input_frames > 0 && input_frames < (sf_count_t{1} << 40)
                             ? static_cast<size_t>(input_frames)
                             : 0;
    Progress progress("ombrel render", known ? known + tail : 0, common.quiet);
    std::vector<float> dry(Reverberator::block_frames * static_cast<size_t>(input.channels()));
    std::vector<float> wet(Reverberator::block_frames *
                           static_cast<size_t>(reverb.output_channels()));
    while (const size_t frames = input.read(dry.data(), Reverberator::block_frames)) {
        reverb.process(dry.data(), frames, wet.data());
        out.write(wet.data(), frames);
        progress.advance(frames);
    }
    render_tail(reverb, tail, out, progress);
    out.commit();
    report_clipping(out, format);
}

void run_impulse(const CommonOptions &common, const ImpulseOptions &options) {
    const int format = output_format_for(options.output, 0, false);
    // Reserved first, so that an unwritable plot fails before anything is written.
    std::optional<ReservedFile> plot_file;
    if (!options.plot_path.empty()) plot_file.emplace(options.plot_path);
    FilterModule module(module_path(common));
    Reverberator reverb(module, options.rate_hz, 1, false, options.settings);
    report_clamping(reverb, common.quiet);
    const double time_ms = reverb.stored("Reverb Time");
    const double predelay_ms = reverb.stored("Reverb PreDelay");
    const size_t frames = seconds_to_frames(
        (1.5 * time_ms + predelay_ms) / 1000.0 + impulse_margin_s, options.rate_hz);

    // A full-scale impulse (1.0) in the first frame, then silence.
    std::vector<float> dry(std::min(frames, Reverberator::block_frames), 0.0f);
    dry[0] = 1.0f;
    std::vector<float> response(frames);
    OutputFile out(options.output, format, 1, options.rate_hz);
    Progress progress("ombrel impulse", frames, common.quiet);
    for (size_t done = 0; done < frames;) {
        const size_t block = std::min(frames - done, Reverberator::block_frames);
        reverb.process(done == 0 ? dry.data() : nullptr, block, response.data() + done);
        out.write(response.data() + done, block);
        progress.advance(block);
        done += block;
    }
    out.commit();
    report_clipping(out, format);

    const DecayAnalysis analysis = analyse_decay(response, options.rate_hz);
    if (!common.quiet) {
        std::printf("%s: impulse response, %d Hz, %.2f s (%s)\n", options.output.c_str(),
                    options.rate_hz, static_cast<double>(frames) / options.rate_hz,
                    describe_format(format).c_str());
        std::printf("Reverb Time set  %s ms (PreDelay %s ms, Mix %s)\n",
                    number_text(time_ms).c_str(), number_text(predelay_ms).c_str(),
                    number_text(reverb.stored("Reverb Mix")).c_str());
        const struct {
            const char *name;
            const DecayFit &fit;
            const char *range;
        } rows[] = {{"EDT", analysis.edt, "0 to -10 dB, x6"},
                    {"T20", analysis.t20, "-5 to -25 dB, x3"},
                    {"T30", analysis.t30, "-5 to -35 dB, x2"}};
        for (const auto &row : rows) {
            if (row.fit.valid)
                std::printf("%-16s %.1f ms (%s)\n", row.name, row.fit.time_s * 1000.0, row.range);
            else
                std::printf("%-16s n/a (no decay from %g to %g dB to fit)\n", row.name,
                            row.fit.upper_db, row.fit.lower_db);
        }
    }
    if (plot_file) {
        char title[128];
        std::snprintf(title, sizeof title, "Energy decay, Reverb Time %s ms at %d Hz",
                      number_text(time_ms).c_str(), options.rate_hz);
        plot_decay(analysis, title, *plot_file);
        if (!common.quiet) std::printf("plot: %s\n", options.plot_path.c_str());
    }
}

void run_info(const CommonOptions &common, bool json) {
    const std::string path = module_path(common);
    FilterModule module(path);
    const ZUN_FILTER_SERVICES &filter = module.services();
    const int32_t name_token = entry_token(*[&] {
        const INTERFACE_ENTRY *entry =
            zun32_find_entry(module.provider(), ZUN_FILTER_INTERFACE, "Name", ENTRY_ATTRIBUTE);
        if (!entry) throw Failure("filter module " + quoted(path) + " has no attribute \"Name\"");
        return entry;
    }());
    const INTERFACE_ENTRY *version_entry =
        zun32_find_entry(module.provider(), ZUN_FILTER_INTERFACE, "Version", ENTRY_ATTRIBUTE);
    if (!version_entry)
        throw Failure("filter module " + quoted(path) + " has no attribute \"Version\"");
    const char *name = reinterpret_cast<const char *>(filter.query_attribute(name_token));
    const uintptr_t version = filter.query_attribute(entry_token(*version_entry));

    // Defaults as the filter gives them: a fresh instance's attributes.
    std::vector<float> fresh;
    {
        const uintptr_t host_driver = zun32_open_driver(48000);
        void *driver = filter.open_driver(host_driver, 0, 0);
        void *instance = driver ? filter.open_sample(driver, 0) : nullptr;
        for (const reverb_parameter &parameter : reverb_parameters) {
            uint32_t bits = 0xFFFFFFFFu;
            if (instance)
                bits = filter.sample_attribute(instance,
                                               module.token(parameter.name, ENTRY_ATTRIBUTE));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            fresh.push_back(value);
        }
        if (instance) filter.close_sample(instance);
        if (driver) filter.close_driver(driver);
        zun32_close_driver(host_driver);
        if (!instance) throw Failure("the filter cannot open a reverb at 48000 Hz");
    }

    const char *interfaces[] = {ZUN_FILTER_INTERFACE, ZUN_SAMPLE_INTERFACE};
    if (json) {
        std::printf("{\n  \"module\": %s,\n", json_string(path).c_str());
        std::printf("  \"provider\": {\"name\": %s, \"version\": %zu},\n",
                    json_string(name ? name : "").c_str(), static_cast<size_t>(version));
        std::printf("  \"interfaces\": [\n");
        for (int i = 0; i < 2; ++i) {
            const ZUN_INTERFACE *found = zun32_find_interface(module.provider(), interfaces[i]);
            std::printf("    {\"name\": %s, \"entries\": [\n", json_string(interfaces[i]).c_str());
            const int32_t count = found ? found->entry_count : 0;
            for (int32_t e = 0; e < count; ++e) {
                const INTERFACE_ENTRY &entry = found->entries[e];
                const std::string token = entry.entry_type == ENTRY_FUNCTION
                                              ? "null"
                                              : std::to_string(entry_token(entry));
                std::printf(
                    "      {\"type\": \"%s\", \"name\": %s, \"token\": %s, "
                    "\"subtype\": %u, \"subtype_name\": \"%s\"}%s\n",
                    entry_type_name(entry.entry_type), json_string(entry.entry_name).c_str(),
                    token.c_str(), entry.subtype, subtype_name(entry.subtype),
                    e + 1 < count ? "," : "");
            }
            std::printf("    ]}%s\n", i == 0 ? "," : "");
        }
        std::printf("  ],\n  \"parameters\": [\n");
        for (int32_t p = 0; p < reverb_parameter_count; ++p) {
            const reverb_parameter &parameter = reverb_parameters[p];
            std::printf(
                "    {\"name\": %s, \"token\": %d, \"unit\": %s, \"default\": %s, "
                "\"min\": %s, \"max\": %s}%s\n",
                json_string(parameter.name).c_str(), parameter.token,
                json_string(parameter.unit).c_str(), number_text(fresh[p]).c_str(),
                number_text(parameter.lower).c_str(), number_text(parameter.upper).c_str(),
                p + 1 < reverb_parameter_count ? "," : "");
        }
        std::printf("  ]\n}\n");
        return;
    }

    std::printf("module    %s\nprovider  %s, version %zu (0x%zx)\n", path.c_str(),
                name ? name : "(none)", static_cast<size_t>(version), static_cast<size_t>(version));
    for (const char *interface_name : interfaces) {
        const ZUN_INTERFACE *found = zun32_find_interface(module.provider(), interface_name);
        const int32_t count = found ? found->entry_count : 0;
        std::printf("\ninterface \"%s\", %d entries\n", interface_name, count);
        std::printf("  %-10s  %-30s  %6s  %s\n", "type", "name", "token", "subtype");
        for (int32_t e = 0; e < count; ++e) {
            const INTERFACE_ENTRY &entry = found->entries[e];
            const std::string token =
                entry.entry_type == ENTRY_FUNCTION ? "-" : std::to_string(entry_token(entry));
            std::printf("  %-10s  %-30s  %6s  %u (%s)\n", entry_type_name(entry.entry_type),
                        entry.entry_name, token.c_str(), entry.subtype,
                        subtype_name(entry.subtype));
        }
    }
    std::printf("\nparameters\n  %-16s  %-5s  %8s  %s\n", "name", "unit", "default", "range");
    for (int32_t p = 0; p < reverb_parameter_count; ++p) {
        const reverb_parameter &parameter = reverb_parameters[p];
        std::printf("  %-16s  %-5s  %8s  %s to %s\n", parameter.name,
                    parameter.unit[0] ? parameter.unit : "share", number_text(fresh[p]).c_str(),
                    number_text(parameter.lower).c_str(), number_text(parameter.upper).c_str());
    }
}

void run_demo(const CommonOptions &common, const DemoOptions &options) {
    constexpr int rate_hz = 48000;
    std::error_code error;
    std::filesystem::create_directories(options.folder, error);
    if (error)
        throw Failure("cannot create the folder " + quoted(options.folder) + ": " +
                      error.message());
    const std::string dry_path = (std::filesystem::path(options.folder) / "ombrel-demo-dry.wav");
    const std::string wet_path = (std::filesystem::path(options.folder) / "ombrel-demo-wet.wav");
    const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    FilterModule module(module_path(common));
    Reverberator reverb(module, rate_hz, 1, true, options.settings);
    report_clamping(reverb, common.quiet);
    const std::vector<float> dry = demo_signal(rate_hz, 4.0);
    const size_t tail = tail_frames(reverb, rate_hz, options.tail_s);

    {
        OutputFile out(dry_path, format, 1, rate_hz);
        out.write(dry.data(), dry.size());
        out.commit();
    }
    OutputFile out(wet_path, format, 2, rate_hz);
    Progress progress("ombrel demo", dry.size() + tail, common.quiet);
    render_frames(reverb, dry, tail, out, progress);
    out.commit();
    if (!common.quiet) {
        std::printf("dry: %s (mono, 4.00 s)\n", dry_path.c_str());
        std::printf("wet: %s (stereo, %.2f s; Reverb Time %s ms, PreDelay %s ms, Mix %s)\n",
                    wet_path.c_str(), static_cast<double>(dry.size() + tail) / rate_hz,
                    number_text(reverb.stored("Reverb Time")).c_str(),
                    number_text(reverb.stored("Reverb PreDelay")).c_str(),
                    number_text(reverb.stored("Reverb Mix")).c_str());
    }
}
