// ombrel: reverberates audio files through the filter module, as a host would.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "audio_formats.h"
#include "command_line.h"
#include "commands.h"
#include "engine/errors.h"
#include "engine/render_loop.h"
#include "progress.h"
#include "reverb/reverb_parameters.h"
#include "temporary_file.h"

namespace {

constexpr const char *about =
    "ombrel: reverberates audio files through the Ombrel filter module (ombrel.so),\n"
    "loaded and driven as a host audio library would.";

constexpr const char *details =
    "Scaling: every file is read with full scale 1.0 (libsndfile's normalisation;\n"
    "16-bit -32768 reads as -1.0). The host mixer renders each channel as 32-bit\n"
    "values, 1.0 -> 2^23 (8,388,608): +-256 full scale, 48 dB of headroom for the\n"
    "reverb's gain. Input samples beyond +-256 are held at +-256, NaN and infinities\n"
    "become 0; all are counted. What the filter adds is written back as value /\n"
    "2^23: float outputs take it rounded once to a float and never clip; integer\n"
    "outputs take it rounded to the nearest step (ties to even), with TPDF dither\n"
    "at 8 and 16 bits when Reverb Mix is above 0 (-D turns it off), and clip beyond\n"
    "[-1, 1). Clipped and held samples are reported in one line each, even with\n"
    "-q.\n"
    "\n"
    "Tail: by default rendering goes on after the input until the output has stayed\n"
    "below its resolution (half a step of an integer output, a zero value of a float\n"
    "or 24-bit one) for Reverb PreDelay + 0.1 s, at most 30 s: the reverberation\n"
    "rings out below the output's resolution.\n"
    "\n"
    "Standard streams: - as INPUT reads standard input, - or /dev/stdout as OUTPUT\n"
    "writes standard output (-t names the format); the summary, JSON and figures\n"
    "then go to standard error. -- ends the options. A WAV, AIFF or AU stream that\n"
    "states no length (0xFFFFFFFF, sox's placeholders) is read to its end, past\n"
    "4 GiB, without a word. Standard output appended to (>>), or not at the start\n"
    "of its file, is written as a pipe is.\n"
    "\n"
    "Output: written to OUTPUT.tmpXXXXXX beside OUTPUT (beside the file a symbolic\n"
    "link names; .ombrel-XXXXXX where that name is too long) and renamed over it\n"
    "only when complete; removed on any failure and on any signal that ends the\n"
    "program. The output may not be the input, a folder, or a file you may not\n"
    "write. A .wav output that may pass the 4 GiB a WAV header can state is written\n"
    "as RF64 (a plain WAV again if it stays smaller); .aiff and .au outputs cannot\n"
    "pass 4 GiB and fail (use .w64, .rf64 or .caf), before writing when the length\n"
    "is known. Tags, the bext chunk, cue points, loops and the channel layout go\n"
    "over where the output's format holds them: tags of every name and pictures\n"
    "between FLAC, Ogg, Opus and MP3 (TagLib), iXML, cue labels and long bext\n"
    "chunks into WAV and RF64; surround channels keep their speakers in each\n"
    "format's order (Vorbis and Opus, FLAC, WAV). One line, and --json's\n"
    "metadata_left_out, names what the output cannot hold.\n"
    "\n"
    "Exit status: 0 done, 1 failure at run time, 2 usage error; a run that fails\n"
    "leaves no new file (with -o, the outputs completed stay).";

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{about, "ombrel"};
    app.allow_extras();
    app.require_subcommand(0, 1);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("-V,--version", std::string("ombrel ") + OMBREL_VERSION,
                         "Print the program's version and exit");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");
    app.get_formatter()->label("REQUIRED", "");
    app.get_formatter()->column_width(26);

    common_options common;
    // Also before the command, for every command.
    add_common_options(&app, common);

    render_options render;
    reverb_options render_reverb;
    tail_option render_tail;
    std::vector<std::string> render_files;
    std::string bits_text, compression_text;
    CLI::App *render_command = app.add_subcommand(
        "render",
        "Reverberate INPUT into OUTPUT, or each INPUT into the folder of -o; OUTPUT's "
        "extension or -t picks the format");
    render_command
        ->add_option("FILES", render_files,
                     "INPUT OUTPUT, or INPUT... with -o. INPUT: any file libsndfile reads, - for "
                     "standard input. OUTPUT: wav, flac, ogg, opus, mp3, aiff, au, caf, w64 or "
                     "rf64, at the input's bit depth; - or /dev/stdout for standard output")
        ->required()
        ->option_text(" ");
    render_command
        ->add_option("-o,--output-folder", render.output_folder,
                     "Render each INPUT into this folder, under its own name (with -t's "
                     "extension if given); one that fails is said and the others go on")
        ->option_text("FOLDER");
    add_reverb_options(render_command, render_reverb,
                       find_reverb_parameter(TOKEN_REVERB_MIX)->default_value);
    add_tail_option(render_command, render_tail);
    render_command->add_flag("--stereo", render.stereo,
                             "Take a mono input through the filter's stereo path: one reverb, "
                             "two output channels (default: one reverb per channel)");
    render_command->add_flag("--float", render.want_float, "Write 32-bit float samples");
    render_command
        ->add_option("-b,--bits", bits_text,
                     "Write integer samples of 8, 16, 24 or 32 bits (default: the input's)")
        ->option_text("BITS");
    render_command
        ->add_option("--compression", compression_text,
                     "FLAC, Ogg, Opus and MP3: libsndfile's compression level, 0 (least, best "
                     "quality for lossy codecs) to 1 (most)")
        ->option_text("X");
    render_command->add_flag("--json", render.json, "Print the summary as JSON");
    render_command->add_flag("-D,--no-dither", render.no_dither,
                             "Round 8 and 16-bit outputs to the nearest step without dither");
    add_type_option(render_command, render.type);
    render_command->add_flag("--ignore-length", render.ignore_length,
                             "Read the input's samples to the end of the file, whatever length "
                             "its header states (WAV, AIFF, AU and the like); without it a "
                             "header stating less than the file holds is reported, with the "
                             "frames held");
    add_common_options(render_command, common);

    impulse_options impulse;
    reverb_options impulse_reverb;
    std::string rate_text;
    CLI::App *impulse_command = app.add_subcommand(
        "impulse",
        "Render the response to a full-scale impulse and print EDT, T20 and T30 of its "
        "reverberated part");
    impulse_command->add_option("OUTPUT", impulse.output, "The response (wav: 32-bit float)")
        ->required()
        ->option_text(" ");
    CLI::Option *rate_option =
        impulse_command
            ->add_option("--rate", rate_text,
                         "Sample rate, " + std::to_string(lowest_rate_hz) + " to " +
                             std::to_string(highest_rate_hz) + " Hz (default 48000)")
            ->option_text("HZ");
    add_reverb_options(impulse_command, impulse_reverb, impulse_mix_default);
    impulse_command
        ->add_option("--plot", impulse.plot_path,
                     "Also draw the energy decay curve with its T30 fit (.png, .svg or .pdf)")
        ->option_text("FILE");
    add_type_option(impulse_command, impulse.type);
    impulse_command->add_flag("--json", impulse.json, "Print the figures as JSON");
    add_common_options(impulse_command, common);

    bool info_json = false;
    CLI::App *info_command = app.add_subcommand(
        "info", "Print the provider, both interfaces with every entry, and the parameters");
    info_command->add_flag("--json", info_json, "The same as JSON");
    add_common_options(info_command, common);

    demo_options demo;
    reverb_options demo_reverb;
    tail_option demo_tail;
    CLI::App *demo_command = app.add_subcommand(
        "demo",
        "Synthesise a dry signal (plucks and hits, 4 s at 48000 Hz), reverberate it "
        "through the stereo path and write both side by side");
    demo_command->add_option("FOLDER", demo.folder, "Where the two files go (default out)")
        ->option_text(" ");
    add_reverb_options(demo_command, demo_reverb,
                       find_reverb_parameter(TOKEN_REVERB_MIX)->default_value);
    add_tail_option(demo_command, demo_tail);
    add_common_options(demo_command, common);

    for (CLI::App *command : {render_command, impulse_command, info_command, demo_command})
        command->group("Commands");
    // Set last: a command's help would otherwise repeat it.
    app.footer(details);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error);
        std::string where;
        for (const CLI::App *command : app.get_subcommands()) where = command->get_name() + ": ";
        std::fprintf(stderr, "ombrel: %s%s (see ombrel %s--help)\n", where.c_str(),
                     usage_text(error).c_str(),
                     where.empty() ? "" : (where.substr(0, where.size() - 2) + " ").c_str());
        return 2;
    }

    try {
        if (app.get_subcommands().empty()) {
            const std::vector<std::string> extras = app.remaining();
            if (!extras.empty() && extras.front()[0] != '-')
                throw usage_error("unknown command " + quote(extras.front()) +
                                  " (render, impulse, info or demo)");
            refuse_extras(app, "");
            throw usage_error("no command given (render, impulse, info or demo)");
        }
        for (CLI::App *command : app.get_subcommands())
            refuse_extras(*command, command->get_name() + ": ");
        refuse_extras(app, "");
        if (*render_command) {
            render.settings = render_reverb.settings();
            render.tail_s = render_tail.value();
            render.inputs = render_files;
            if (render.output_folder.empty()) {
                if (render_files.size() == 1) throw usage_error("render: OUTPUT is missing");
                // Without -o, a third file is one too many.
                if (render_files.size() > 2)
                    throw usage_error("render: unexpected argument " + quote(render_files[2]));
                render.output = render_files.back();
                render.inputs.pop_back();
            }
            if (!bits_text.empty()) {
                if (bits_text != "8" && bits_text != "16" && bits_text != "24" && bits_text != "32")
                    throw usage_error("--bits: " + quote(bits_text) + " is not 8, 16, 24 or 32");
                if (render.want_float) throw usage_error("--bits and --float exclude each other");
                render.bits = std::stoi(bits_text);
            }
            if (!compression_text.empty())
                render.compression = number_argument("--compression", compression_text, 0, 1, "");
        }
        if (*impulse_command) {
            impulse.settings = impulse_reverb.settings();
            if (rate_option->count()) {
                const double rate =
                    number_argument("--rate", rate_text, lowest_rate_hz, highest_rate_hz, "Hz");
                if (rate != std::floor(rate))
                    throw usage_error("--rate: " + rate_text + " is not a whole number");
                impulse.rate_hz = static_cast<int>(rate);
            }
        }
        if (*demo_command) {
            demo.settings = demo_reverb.settings();
            demo.tail_s = demo_tail.value();
        }
    } catch (const usage_error &error) {
        std::string command;
        for (const CLI::App *sub : app.get_subcommands()) command = sub->get_name() + " ";
        say(std::string(error.what()) + " (see ombrel " + command + "--help)");
        return 2;
    }

    install_cleanup_handlers();
    try {
        if (*render_command) run_render(common, render);
        if (*impulse_command) run_impulse(common, impulse);
        if (*info_command) run_info(common, info_json);
        if (*demo_command) run_demo(common, demo);
    } catch (const usage_error &error) {
        say(error.what());
        return 2;
    } catch (const failure &error) {
        say(error.what());
        return 1;
    } catch (const std::bad_alloc &) {
        say("out of memory");
        return 1;
    } catch (const std::exception &error) {
        say(error.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
