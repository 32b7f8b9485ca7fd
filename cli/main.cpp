// ombrel: reverberates audio files through the filter module, as a host would.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "audio_file.h"
#include "commands.h"
#include "errors.h"
#include "reverb/reverb_parameters.h"

namespace {

constexpr const char *scaling_text =
    "Scaling: every file is read as float samples, full scale = 1.0 (libsndfile's\n"
    "normalisation; 16-bit -32768 reads as -1.0). The host mixer renders each\n"
    "channel as 32-bit values, 1.0 -> 2^23 (8,388,608), so the filter has 8 bits\n"
    "(48 dB) of headroom for the reverb's gain; what the filter adds is written\n"
    "back as value / 2^23. Float outputs (--float, a float input, impulse, demo)\n"
    "never clip. Integer outputs clip beyond [-1, 1); the number of clipped\n"
    "samples is reported in one line, even with -q.\n"
    "\n"
    "Output: written to OUTPUT.tmpXXXXXX in OUTPUT's folder and renamed to OUTPUT\n"
    "only when complete; removed on any failure. The output may not be the input.\n"
    "\n"
    "Exit status: 0 done, 1 failure at run time, 2 usage error.";

// Accepts a finite decimal number; CLI11 converts it afterwards.
const CLI::Validator finite_number(
    [](std::string &text) -> std::string {
        errno = 0;
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return "not a number: " + text;
        if (!std::isfinite(value)) return "not a finite number: " + text;
        return "";
    },
    "NUMBER");

std::string parameter_help(int32_t token, const char *what, double program_default) {
    const reverb_parameter *parameter = find_reverb_parameter(token);
    char text[256];
    std::snprintf(text, sizeof text, "%s, %g to %g%s%s (default %g; values outside are clamped)",
                  what, static_cast<double>(parameter->lower),
                  static_cast<double>(parameter->upper), parameter->unit[0] ? " " : "",
                  parameter->unit, program_default);
    return text;
}

void add_reverb_options(CLI::App *command, ReverbSettings &settings) {
    settings = {reverb_parameters[0].default_value, reverb_parameters[1].default_value,
                reverb_parameters[2].default_value};
    command
        ->add_option(
            "--time", settings.time_ms,
            parameter_help(TOKEN_REVERB_TIME, "Reverb Time: decay to -60 dB", settings.time_ms))
        ->option_text("MS")
        ->check(finite_number);
    command
        ->add_option("--predelay", settings.predelay_ms,
                     parameter_help(TOKEN_REVERB_PREDELAY, "Reverb PreDelay", settings.predelay_ms))
        ->option_text("MS")
        ->check(finite_number);
    command
        ->add_option("--mix", settings.mix,
                     parameter_help(TOKEN_REVERB_MIX, "Reverb Mix: share of reverberated sound",
                                    settings.mix))
        ->option_text("X")
        ->check(finite_number);
}

void add_tail_option(CLI::App *command, std::optional<double> &tail_s) {
    command
        ->add_option("--tail", tail_s,
                     "Silence appended so the reverberation rings out, 0 to 3600 s (default: "
                     "PreDelay + Reverb Time + 0.1 s, at most 30 s; 0 turns it off)")
        ->option_text("SECONDS")
        ->check(finite_number & CLI::Range(0.0, 3600.0));
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "ombrel: reverberates audio files through the Ombrel filter module (ombrel.so),\n"
        "loaded and driven as a host audio library would."};
    app.footer(scaling_text);
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "ombrel " OMBREL_VERSION, "Print the version and exit");
    app.fallthrough();

    CommonOptions common;
    app.add_option("--filter", common.filter_path,
                   "The filter module to load (default: $OMBREL_FILTER, else ombrel.so next to "
                   "this program or in ../lib/ombrel from its folder)")
        ->option_text("PATH");
    app.add_flag("-q,--quiet", common.quiet, "Print nothing but errors (and clipping counts)");

    RenderOptions render;
    CLI::App *render_command = app.add_subcommand(
        "render", "Reverberate a file; the output format follows OUTPUT's extension");
    render_command->add_option("INPUT", render.input, "Any file libsndfile reads")->required();
    render_command
        ->add_option("OUTPUT", render.output,
                     "wav, flac, ogg, opus, aiff, au, caf, w64 or rf64; the input's bit depth")
        ->required();
    add_reverb_options(render_command, render.settings);
    add_tail_option(render_command, render.tail_s);
    render_command->add_flag("--stereo", render.stereo,
                             "Take a mono input through the filter's stereo path: one reverb, "
                             "two output channels (default: one reverb per channel)");
    render_command->add_flag("--float", render.want_float, "Write 32-bit float samples");

    ImpulseOptions impulse;
    CLI::App *impulse_command = app.add_subcommand(
        "impulse",
        "Render the impulse response (a full-scale impulse, 1.0, in the first frame), measure "
        "its energy decay curve and print EDT, T20 and T30");
    impulse_command->add_option("OUTPUT", impulse.output, "The response (wav: 32-bit float)")
        ->required();
    impulse_command
        ->add_option("--rate", impulse.rate_hz, "Sample rate, 1 to 1000000 Hz (default 48000)")
        ->option_text("HZ")
        ->check(CLI::Range(1, 1000000));
    add_reverb_options(impulse_command, impulse.settings);
    impulse.settings.mix = 1.0;
    impulse_command->get_option("--mix")->description(
        parameter_help(TOKEN_REVERB_MIX, "Reverb Mix: share of reverberated sound", 1.0));
    impulse_command
        ->add_option("--plot", impulse.plot_path,
                     "Also draw the energy decay curve with its T30 fit into a PNG")
        ->option_text("FILE.png");

    bool json = false;
    CLI::App *info_command = app.add_subcommand(
        "info", "Print the provider, both interfaces with every entry, and the parameters");
    info_command->add_flag("--json", json, "The same as JSON");

    DemoOptions demo;
    CLI::App *demo_command = app.add_subcommand(
        "demo",
        "Synthesise a dry signal (plucks and hits, 4 s at 48000 Hz), reverberate it "
        "through the stereo path and write both side by side");
    demo_command->add_option("FOLDER", demo.folder, "Where the two files go (default out)");
    add_reverb_options(demo_command, demo.settings);
    add_tail_option(demo_command, demo.tail_s);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error);
        std::fprintf(stderr, "ombrel: %s (see ombrel --help)\n", error.what());
        return 2;
    }

    install_cleanup_handlers();
    try {
        if (*render_command) run_render(common, render);
        if (*impulse_command) run_impulse(common, impulse);
        if (*info_command) run_info(common, json);
        if (*demo_command) run_demo(common, demo);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "ombrel: %s\n", error.what());
        return 2;
    } catch (const Failure &error) {
        std::fprintf(stderr, "ombrel: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ombrel: out of memory\n");
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ombrel: %s\n", error.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
