// ombrel: reverberates audio files through the filter module, as a host would.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli/audio_formats.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/help_text.h"
#include "cli/output_target.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/run_budget.h"
#include "cli/temporary_file.h"
#include "engine/errors.h"
#include "engine/render_loop.h"
#include "reverb/reverb_parameters.h"

namespace {

// Whether --json is among the arguments, before a "--" that ends the options:
// such a run prints one JSON document whatever happens, an error in its
// command line too.
bool json_asked(int argc, char **argv) {
    // Scans the raw arguments because a parse that fails may not have set the flags yet. Only an
    // exact "--json" counts: "render --json -- a b" gives true, while in "render -- --json out" it
    // is a file name and gives false.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

}  // namespace

// Runs in stages: declare the options, parse them, check and convert what needs more than the
// parser, then run the one command. A mistake in the command line ends with status 2, a failure of
// the run with 1.
int main(int argc, char **argv) {
    CLI::App app{program_about(), "ombrel"};
    // Arguments not understood are kept rather than refused by the parser, so that the checks
    // after the parse can word the error. Set before the commands are added, since they inherit
    // it.
    app.allow_extras();
    // None is allowed too, so that a missing command gets its own message further down.
    app.require_subcommand(0, 1);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("-V,--version", std::string("ombrel ") + OMBREL_VERSION,
                         "Print the program's version and exit");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");
    app.get_formatter()->label("REQUIRED", "");
    app.get_formatter()->column_width(26);
    // An option given again takes its last value, as in sox and ffmpeg
    // (--preset hall --mix 0.2 ... --mix 0.4); the commands inherit this.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // The parser writes into these locals by reference, so each of them has to outlive
    // app.parse().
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
    // One list takes inputs and output alike, because what the last name means depends on -o,
    // which may come after it. It is split once the parse is done.
    render_command
        ->add_option("FILES", render_files,
                     std::string("INPUT OUTPUT, or INPUT... with -o. INPUT: any file libsndfile "
                                 "reads, - for standard input. OUTPUT: ") +
                         output_types_text +
                         ", at the input's bit depth (a float input into FLAC: 24-bit); - or "
                         "/dev/stdout for standard output, /dev/null to measure")
        ->required()
        ->option_text(" ");
    render_command
        ->add_option("-o,--output-folder", render.output_folder,
                     "Render each INPUT into this folder, which must exist, under its own name "
                     "(with -t's extension if given); an output that is an input, or two of one "
                     "name, refuse the run before anything is written; an input that fails is "
                     "said and the others go on")
        ->option_text("FOLDER");
    // The last argument is the default of the mix: the parameter's own here and for demo,
    // impulse_mix_default for impulse.
    add_reverb_options(render_command, render_reverb,
                       find_reverb_parameter(TOKEN_REVERB_MIX)->default_value);
    add_tail_option(render_command, render_tail);
    render_command->add_flag("--stereo", render.stereo,
                             "Take a mono input through the filter's stereo path: one reverb, "
                             "two output channels (default: one reverb per channel); an input "
                             "that is not mono fails");
    render_command->add_flag("--float", render.want_float, "Write 32-bit float samples");
    // Taken as text, like the other numbers here: an empty string then means not given, and an
    // error can quote what was typed.
    render_command
        ->add_option("-b,--bits", bits_text,
                     "Write integer samples of 8, 16, 24 or 32 bits (default: the input's)")
        ->option_text("BITS");
    render_command
        ->add_option("--compression", compression_text,
                     "FLAC, Ogg, Opus and MP3: libsndfile's compression level, 0 (least, best "
                     "quality for lossy codecs) to 1 (most); an uncompressed format (WAV, AIFF "
                     "and the like) fails")
        ->option_text("X");
    std::string jobs_text;
    render_command
        ->add_option("-j,--jobs", jobs_text,
                     "With -o: render this many inputs at once, each in a process of its own, 1 "
                     "to " +
                         std::to_string(most_workers) +
                         " (default 1); every output is the same as one at a time")
        ->option_text("N");
    std::string memory_text;
    render_command
        ->add_option("--max-memory", memory_text,
                     "The most memory one render may take, its reverbs and buffers, refused "
                     "before it starts above it (default " +
                         size_text(default_memory_ceiling_bytes) +
                         "): bytes, or a number with K, M, G or T")
        ->option_text("SIZE");
    render_command->add_flag("--json", render.json,
                             "Print the summary as JSON, a failure's too (see JSON below)");
    render_command->add_flag("-D,--no-dither", render.no_dither,
                             "Round 8 and 16-bit outputs to the nearest step without dither");
    add_type_option(render_command, render.type);
    render_command->add_flag("--ignore-length", render.ignore_length,
                             "Read the input's samples to the end of the file, whatever length "
                             "its header states (WAV, AIFF, AU and the like); without it a "
                             "header stating less than the file holds is reported, with the "
                             "frames held");
    // Bound to the same object as the options of the program itself, so it does not matter on
    // which side of the command they stand.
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
    // The option is kept because its count() tells later whether a rate was given; without one
    // impulse.rate_hz keeps its initial value.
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
    impulse_command->add_flag("--json", impulse.json, "Print the figures as JSON, a failure's too");
    add_common_options(impulse_command, common);

    bool info_json = false;
    CLI::App *info_command = app.add_subcommand(
        "info",
        "Print the provider, both interfaces with every entry, the parameters and the "
        "presets (" +
            reverb_options::preset_names() + ")");
    info_command->add_flag("--json", info_json, "The same as JSON, a failure's too");
    add_common_options(info_command, common);

    // Apart from the reverb options of render, so that each command fills only its own settings.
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

    // A new command belongs in this list, in the two messages naming the commands below, and in
    // the calls at the end.
    for (CLI::App *command : {render_command, impulse_command, info_command, demo_command})
        command->group("Commands");
    // Set last: a command's help would otherwise repeat it.
    app.footer(program_notes());

    // The command given, "" for none.
    const auto command_name = [&app] {
        std::string name;
        // At most one command can be given, so the loop either takes its name or leaves the string
        // empty.
        for (const CLI::App *command : app.get_subcommands()) name = command->get_name();
        return name;
    };
    // Says why the run ends and, with --json, gives the error document, on
    // standard error where the audio goes to standard output.
    const bool json = json_asked(argc, argv);
    // Hands the status back so that a caller can return the call itself. The message is said with
    // or without --json; the document comes on top of it.
    const auto end_run = [&](int status, const std::string &message) {
        say(message);
        if (!json) return status;
        // Looks at render_files and not at render.output, which is filled only after a successful
        // parse. A failed parse may leave the list empty, so that is tested before back(). For
        // "render in.wav - --json" the document goes to standard error; with -o it goes to
        // standard output.
        const bool audio_out =
            (*render_command && render.output_folder.empty() && !render_files.empty() &&
             names_standard_output(render_files.back())) ||
            (*impulse_command && names_standard_output(impulse.output));
        print_error_json(command_name(), message, status, audio_out ? stderr : stdout);
        return status;
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // The parser also throws for --help and --version, with the code for success; app.exit()
        // prints their text and returns 0, with no error document.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error);
        const std::string command = command_name();
        std::string text = usage_text(error);
        // The files as the help names them.
        if (text == "FILES is missing")
            text =
                render.output_folder.empty() ? "INPUT and OUTPUT are missing" : "INPUT is missing";
        // A render without files gives "render: INPUT and OUTPUT are missing (see ombrel render
        // --help)"; with no command both the prefix and the name in the hint fall away.
        return end_run(2, (command.empty() ? "" : command + ": ") + text + " (see ombrel " +
                              (command.empty() ? "" : command + " ") + "--help)");
    }

    try {
        if (app.get_subcommands().empty()) {
            const std::vector<std::string> extras = app.remaining();
            // A leftover word that is not an option is taken for a mistyped command. An empty
            // argument counts as one too, since [0] of an empty string is the null character.
            if (!extras.empty() && extras.front()[0] != '-')
                throw usage_error("unknown command " + quote(extras.front()) +
                                  " (render, impulse, info or demo)");
            refuse_extras(app, "");
            throw usage_error("no command given (render, impulse, info or demo)");
        }
        // The command's own leftovers come first, with its name before the message, then those of
        // the program. Both precede the checks of values, so a mistyped option is reported before
        // a bad number.
        for (CLI::App *command : app.get_subcommands())
            refuse_extras(*command, command->get_name() + ": ");
        refuse_extras(app, "");
        // A command converts to true when it was given, so at most one of these blocks is entered.
        if (*render_command) {
            // Done inside this try so that a usage_error thrown on the way ends with status 2 and
            // the hint at the help.
            render.settings = render_reverb.settings();
            render.tail_s = render_tail.value();
            render.inputs = render_files;
            // The list holds at least one name here, as FILES is required. With -o every name
            // stays an input.
            if (render.output_folder.empty()) {
                if (render_files.size() == 1) throw usage_error("render: OUTPUT is missing");
                // Without -o, a third file is one too many.
                if (render_files.size() > 2)
                    throw usage_error("render: unexpected argument " + quote(render_files[2]));
                // The last name moves from the inputs to the output: in.wav and out.wav leave
                // in.wav as the only input.
                render.output = render_files.back();
                render.inputs.pop_back();
            }
            if (!bits_text.empty()) {
                // Compared as text, so "016" and "24.0" are refused and std::stoi() sees nothing
                // but these four.
                if (bits_text != "8" && bits_text != "16" && bits_text != "24" && bits_text != "32")
                    throw usage_error("--bits: " + quote(bits_text) + " is not 8, 16, 24 or 32");
                if (render.want_float) throw usage_error("--bits and --float exclude each other");
                render.bits = std::stoi(bits_text);
            }
            if (!jobs_text.empty()) {
                // Read as a double so that 2.5 gets a message of its own from the test below;
                // after it the cast loses nothing.
                const double jobs =
                    number_argument("--jobs", jobs_text, 1, static_cast<double>(most_workers), "");
                if (jobs != std::floor(jobs))
                    throw usage_error("--jobs: " + jobs_text + " is not a whole number");
                render.jobs = static_cast<size_t>(jobs);
            }
            if (!memory_text.empty())
                render.max_memory_bytes = size_argument("--max-memory", memory_text);
            if (!compression_text.empty())
                render.compression = number_argument("--compression", compression_text, 0, 1, "");
        }
        if (*impulse_command) {
            impulse.settings = impulse_reverb.settings();
            if (rate_option->count()) {
                // The same two steps as for --jobs: 44100 passes, 44100.5 is refused as not whole.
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
        // The message gets no prefix here, unlike after a failed parse, because the texts thrown
        // above name the command or the option themselves.
        const std::string command = command_name();
        return end_run(2, std::string(error.what()) + " (see ombrel " +
                              (command.empty() ? "" : command + " ") + "--help)");
    }

    // In place before any command starts, and only once the command line has been accepted.
    install_cleanup_handlers();
    try {
        if (*render_command) run_render(common, render);
        if (*impulse_command) run_impulse(common, impulse);
        if (*info_command) run_info(common, info_json);
        if (*demo_command) run_demo(common, demo);
    } catch (const usage_error &error) {
        // A usage error that shows only during the run keeps status 2, but without the hint at the
        // help.
        return end_run(2, error.what());
    } catch (const reported_failure &error) {
        // Goes past end_run(), so no error document is printed from here, even with --json.
        say(error.what());
        return 1;
    } catch (const std::exception &error) {
        return end_run(1, failure_text(error));
    }
    // Buffered output may fail only when it is written out, on a full disk for instance. Flushing
    // here turns that into status 1, where the flush at exit would go unnoticed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
