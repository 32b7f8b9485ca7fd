// The command line: each error named, the version and help, and the
// progress bar in a narrow terminal.
#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// Runs a table of bad command lines through the real program in the fixture's directory and checks
// four things after each run: the exit status, the start of stderr, an empty stdout and an
// unchanged directory listing. The cases share that directory, so a file left behind by one case
// also fails the listing check of the cases after it.
TEST_F(cli_program, EachErrorNamesItsCauseAndLeavesNoOutputBehind) {
    // The two channels matter to the --stereo case, whose expected message quotes the channel
    // count.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                test_signal(44100, 2, 0.5f, 5));
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(1000, 1, 0.5f, 6));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any run reads it. The .wav name on plain text shows that the content decides; the
    // same file later stands in for a filter module.
    std::ofstream(path("text.wav")) << "not audio\n";
    // Taken before the first run, because one case names the input as its own output and the bytes
    // are compared afterwards.
    const std::string input_bytes = slurp(path("in.wav"));
    // What the directory must hold after each case, in name order since the comparison counts
    // order. A fixture file added above has to be added here too.
    const std::vector<std::string> inputs{"in.wav", "mono.wav", "text.wav"};

    struct test_case {
        const char *name;
        std::vector<std::string> args;
        // In this table 2 goes with arguments that are wrong in themselves, such as --mix 2, and 1
        // with those that fail against a file, a format or a module.
        int status;
        // Compared as a prefix of stderr. A text ending in a newline pins the whole line; one
        // without it leaves the rest of the line open, as for the system's reason after "cannot
        // write 'out.wav': ".
        std::string message;
        // Rows that stop at the message keep 0. Only the case of a write failing part way sets it,
        // to 64 * 1024 = 65536 bytes, so that output begins and then hits the limit.
        rlim_t file_limit = 0;
    };
    // Held in a variable because the path is both the argument and part of the expected message.
    const std::string missing_module = path("nowhere/ombrel.so");
    // --time is tried on both sides of its range: 10000 is above 8000 and 0.001 is below 0.01. The
    // output './in.wav' is spelled differently from the input 'in.wav', so comparing the two
    // strings would not catch it; the message quotes the input as it was given.
    const test_case cases[] = {
        {"missing input",
         {"render", "absent.wav", "out.wav"},
         1,
         "ombrel: cannot read 'absent.wav': no such file or directory\n"},
        {"unreadable input",
         {"render", "text.wav", "out.wav"},
         1,
         "ombrel: cannot read 'text.wav': format not recognised\n"},
        {"folder as input",
         {"render", ".", "out.wav"},
         1,
         "ombrel: cannot read '.': it is a folder\n"},
        {"unknown output format",
         {"render", "in.wav", "out.xyz"},
         1,
         "ombrel: unknown output format '.xyz'"},
        {"float into flac",
         {"render", "in.wav", "out.flac", "--float"},
         1,
         "ombrel: --float: '.flac' files hold no float samples"},
        {"non-numeric time",
         {"render", "in.wav", "out.wav", "--time", "long"},
         2,
         "ombrel: --time: 'long' is not a number (see ombrel render --help)\n"},
        {"non-finite mix",
         {"render", "in.wav", "out.wav", "--mix", "nan"},
         2,
         "ombrel: --mix: 'nan' is not a finite number (see ombrel render --help)\n"},
        {"time out of range",
         {"render", "in.wav", "out.wav", "--time", "10000"},
         2,
         "ombrel: --time: 10000 is outside 0.01 to 8000 ms (see ombrel render --help)\n"},
        {"time below range",
         {"render", "in.wav", "out.wav", "--time", "0.001"},
         2,
         "ombrel: --time: 0.001 is outside 0.01 to 8000 ms (see ombrel render --help)\n"},
        {"mix out of range",
         {"render", "in.wav", "out.wav", "--mix", "2"},
         2,
         "ombrel: --mix: 2 is outside 0 to 1 (see ombrel render --help)\n"},
        {"negative pre-delay",
         {"impulse", "out.wav", "--predelay", "-1"},
         2,
         "ombrel: --predelay: -1 is outside 0 to 250 ms (see ombrel impulse --help)\n"},
        {"negative tail",
         {"render", "in.wav", "out.wav", "--tail", "-1"},
         2,
         "ombrel: --tail: -1 is outside 0 to 3600 s (see ombrel render --help)\n"},
        {"demo tail out of range",
         {"demo", "sounds", "--tail", "4000"},
         2,
         "ombrel: --tail: 4000 is outside 0 to 3600 s (see ombrel demo --help)\n"},
        {"rate out of range",
         {"impulse", "out.wav", "--rate", "0"},
         2,
         "ombrel: --rate: 0 is outside 1 to 1000000 Hz (see ombrel impulse --help)\n"},
        {"fractional rate",
         {"impulse", "out.wav", "--rate", "44100.5"},
         2,
         "ombrel: --rate: 44100.5 is not a whole number (see ombrel impulse --help)\n"},
        {"option without its value",
         {"render", "in.wav", "out.wav", "--time"},
         2,
         "ombrel: render: --time needs a value (see ombrel render --help)\n"},
        {"missing output argument",
         {"render", "in.wav"},
         2,
         "ombrel: render: OUTPUT is missing (see ombrel render --help)\n"},
        {"no command", {}, 2, "ombrel: no command given (render, impulse, info or demo)"},
        {"unknown command",
         {"frobnicate", "x"},
         2,
         "ombrel: unknown command 'frobnicate' (render, impulse, info or demo)"},
        {"unknown option before the command", {"--bogus"}, 2, "ombrel: unknown option '--bogus'"},
        {"option of another command",
         {"render", "in.wav", "out.wav", "--rate", "44100"},
         2,
         "ombrel: render: unknown option '--rate' (see ombrel render --help)\n"},
        {"extra argument",
         {"render", "in.wav", "out.wav", "44100"},
         2,
         "ombrel: render: unexpected argument '44100' (see ombrel render --help)\n"},
        {"missing filter module",
         {"render", "in.wav", "out.wav", "--filter", missing_module},
         1,
         "ombrel: filter module '" + missing_module + "': no such file or directory\n"},
        {"filter module that registers nothing",
         {"render", "in.wav", "out.wav", "--filter", ZUN32_LIBRARY_PATH},
         1,
         std::string("ombrel: filter module '") + ZUN32_LIBRARY_PATH + "' is not usable"},
        {"filter module that is no library",
         {"info", "--filter", "text.wav"},
         1,
         "ombrel: filter module 'text.wav' is not usable: cannot load ./text.wav"},
        {"output folder missing",
         {"render", "in.wav", "nowhere/out.wav"},
         1,
         "ombrel: cannot write 'nowhere/out.wav': no such file or directory\n"},
        {"output over the input",
         {"render", "in.wav", "./in.wav"},
         1,
         "ombrel: refusing to write over the input 'in.wav'\n"},
        {"stereo path from a stereo input",
         {"render", "in.wav", "out.wav", "--stereo"},
         1,
         "ombrel: --stereo takes a mono input; 'in.wav' has 2 channels\n"},
        {"write failing part way",
         {"render", "in.wav", "out.wav"},
         1,
         "ombrel: cannot write 'out.wav': ",
         64 * 1024},
        {"unwritable plot",
         {"impulse", "ir.wav", "--plot", "nowhere/a.png"},
         1,
         "ombrel: cannot write 'nowhere/a.png': no such file or directory\n"},
    };
    for (const test_case &c : cases) {
        // Adds the case name to a failure below, which would otherwise show only the line inside
        // the loop.
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir, file_limit(c.file_limit));
        EXPECT_EQ(result.status, c.status) << result.err;
        // Searching backwards from position 0 can match only at position 0, so this is a test for
        // a prefix.
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        // Exactly one newline means that no usage text or second message follows the error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        // Checked inside the loop so that the failing case is the one reported. For the write that
        // hits the size limit it means the partial output has been removed again.
        EXPECT_EQ(listing(), inputs) << "no output and no temporary file left";
    }
    EXPECT_EQ(slurp(path("in.wav")), input_bytes) << "the input is untouched";

    // The same file under another name (a symbolic link) is refused too.
    fs::create_symlink("in.wav", dir / "link.wav");
    // The link is made only after the loop, since an extra name in the directory would break the
    // listing check. Its target is relative and so resolves beside the link; the message still
    // names the input, not the link.
    const run_result linked = run({"render", "in.wav", "link.wav"}, dir);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "ombrel: refusing to write over the input 'in.wav'\n");
    // A write through the link would have changed this file, so the refusal has to come before the
    // output is opened for writing.
    EXPECT_EQ(slurp(path("in.wav")), input_bytes);
}

TEST_F(cli_program, VersionAndHelpAreCleanAndEachCommandListsItsOptions) {
    // The long and the short spelling must give the same single line on stdout and nothing on
    // stderr.
    for (const char *flag : {"--version", "-V"}) {
        const run_result version = run({flag}, dir);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string("ombrel ") + OMBREL_VERSION + "\n");
        EXPECT_EQ(version.err, "");
    }
    const run_result help = run({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("ombrel: reverberates audio files", 0), 0u) << help.out;
    for (const char *text : {"Usage: ombrel [OPTIONS] [COMMAND]", "-V,--version",
                             "Commands:", "Scaling:", "Tail:", "Exit status:"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;

    struct command_case {
        const char *name;
        std::vector<const char *> options;
    };
    // The texts include the value's placeholder, so "--time MS" fails if either the option or its
    // unit is renamed. Only presence is tested: an option added to a command is not noticed until
    // it is listed here.
    const command_case commands[] = {
        {"render",
         {"--time MS", "--predelay MS", "--mix X", "--tail SECONDS", "--stereo", "--float",
          "-D,--no-dither", "-q,--quiet", "--filter PATH"}},
        {"impulse",
         {"--rate HZ", "--time MS", "--plot FILE", "--json", "-q,--quiet", "--filter PATH"}},
        {"info", {"--json", "-q,--quiet", "--filter PATH"}},
        {"demo", {"--time MS", "--tail SECONDS", "-q,--quiet", "--filter PATH"}},
    };
    for (const command_case &command : commands) {
        SCOPED_TRACE(command.name);
        const run_result result = run({command.name, "--help"}, dir);
        EXPECT_EQ(result.status, 0);
        for (const char *option : command.options)
            EXPECT_NE(result.out.find(option), std::string::npos) << option << "\n" << result.out;
        // Both headings were found in the top-level help above, so here they must be absent from
        // the help of a single command.
        EXPECT_EQ(result.out.find("Scaling:"), std::string::npos) << "said once, at the top";
        EXPECT_EQ(result.out.find("Exit status:"), std::string::npos);
    }
}

// The manual page is made of the help's own text: every note of ombrel
// --help is a section of the page, each option an entry, and the facts a
// user of the program must know are in both.
TEST_F(cli_program, TheManualPageSaysWhatTheHelpSays) {
    // Python runs the generator script, whose last argument is the page to write. The paths are
    // joined as adjacent literals, which needs the macro to expand to a string literal.
    const run_result made = run({OMBREL_SOURCE_DIR "/packaging/make_man_page.py",
                                 OMBREL_PROGRAM_PATH, OMBREL_SOURCE_DIR "/packaging/ombrel.1.in",
                                 OMBREL_SOURCE_DIR "/packaging/changelog", path("ombrel.1")},
                                dir, python());
    // Stops the test here on failure, as the second script would have no page to read.
    ASSERT_EQ(made.status, 0) << made.err;
    // A raw string, so that the backslashes reach Python unchanged. The script renders the page
    // 2000 columns wide and folds white space and U+2010 hyphens, so line breaks cannot hide a
    // match. Notes are help paragraphs shaped "Title: text", looked up on the page as "TITLE
    // Text"; a bare heading such as "Commands:" does not match. The minimum of 8 notes keeps the
    // loop from passing on an empty list.
    const char *check = R"py(
import re, subprocess, sys
program, page = sys.argv[1], sys.argv[2]
def words(text):
    return " ".join(text.replace("\u2010", "-").split())
shown = words(subprocess.run(["man", "-l", page], capture_output=True, text=True,
                             env={"MANWIDTH": "2000", "PATH": "/usr/bin:/bin"}).stdout)
top = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
notes = [p for p in re.split(r"\n\s*\n", top) if re.match(r"[A-Z][A-Za-z ]*: \S", p)]
assert len(notes) >= 8, notes
for note in notes:
    title, text = words(note).split(": ", 1)
    assert title.upper() + " " + text[0].upper() + text[1:] in shown, title
helps = {c: words(subprocess.run([program, c, "--help"], capture_output=True, text=True).stdout)
         for c in ("render", "impulse", "info", "demo")}
facts = [("render", "which must exist"), ("render", "a float input into FLAC: 24-bit"),
         ("render", "an uncompressed format (WAV, AIFF and the like) fails"),
         ("render", "an input that is not mono fails"), ("render", "/dev/null"),
         ("info", "small-room, hall, cathedral, slapback"), ("render", "--max-memory"),
         ("render", "--jobs N")]
for command, fact in facts:
    assert fact in helps[command], (command, fact)
    assert fact in shown, fact
def section(title, after):
    return shown.split(" " + title + " ", 1)[1].split(" " + after + " ", 1)[0]
assert "mp3" in section("DESCRIPTION", "OPTIONS")
files = section("FILES", "EXAMPLES")
assert "libombrel-plugin.so the plugins' shared host of the reverb, which it compiles in" in files
)py";
    // With -c, Python's argv[0] is "-c" itself, so the program and the page arrive as argv[1] and
    // argv[2]. A failed assert exits with a non-zero status and its traceback is shown from
    // stderr.
    const run_result checked =
        run({"-c", check, OMBREL_PROGRAM_PATH, path("ombrel.1")}, dir, python());
    EXPECT_EQ(checked.status, 0) << checked.err;
}

// Progress in a 40-column terminal: no line wider than the terminal, at most
// about ten redraws a second, each redraw clearing what the last left, and
// the bar gone before any other line.
TEST_F(cli_program, ProgressFitsANarrowTerminalAndGivesWayToMessages) {
    const int rate = 48000;
    // 120 s at 48000 Hz is 5,760,000 mono samples, enough work for the bar to be drawn while the
    // run lasts.
    std::vector<float> input(static_cast<size_t>(rate) * 120, 0.0f);
    // A sine close to full scale; together with --mix 1 it leads to the clip warning that the last
    // check looks for.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(0.99 * std::sin(2 * 3.14159265358979 * 110.0 * i / rate));
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, input);
    const terminal_result result =
        run_in_terminal({"render", "long.wav", "out.wav", "--time", "4000", "--mix", "1"}, dir, 40);
    ASSERT_EQ(result.status, 0) << result.screen;

    // The screen's lines (the terminal turns \n into \r\n), and the redraws
    // within them.
    std::vector<std::string> lines;
    // Splitting at \n leaves the \r before it at the end of each line, which the loop below treats
    // as one more separator.
    std::istringstream screen(result.screen);
    for (std::string line; std::getline(screen, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << result.screen;
    size_t redraws = 0;
    for (const std::string &line : lines) {
        size_t begin = 0;
        // The test is <= so that the empty piece after a final \r is visited too: "abc\r" gives
        // "abc" and "". When no \r is left, end becomes line.size() and begin moves past it, which
        // ends the loop.
        while (begin <= line.size()) {
            size_t end = line.find('\r', begin);
            if (end == std::string::npos) end = line.size();
            std::string shown = line.substr(begin, end - begin);
            // A redraw (or the bar's last clearing) ends by erasing the rest
            // of the line; messages are lines of their own.
            const std::string erase_rest = "\033[K";
            // A message printed straight after a clearing arrives as the erase code followed by
            // "ombrel: ". The code is dropped so that the piece counts as a message and not as a
            // redraw with text after its erase.
            if (shown.rfind(erase_rest + "ombrel: ", 0) == 0) shown.erase(0, erase_rest.size());
            const size_t erase = shown.find(erase_rest);
            if (erase != std::string::npos) {
                // The erase code is three characters, ESC [ K. For "abc" plus the code, erase is 3
                // and the size is 6, so nothing follows it.
                EXPECT_EQ(erase + 3, shown.size()) << "a redraw ends by clearing the rest";
                shown.resize(erase);
                // At most 39 characters, one short of the terminal's 40 columns. The erase code
                // was cut off first, as it takes no room on the screen.
                EXPECT_LT(shown.size(), 40u) << '"' << shown << '"';
                // An empty piece is the bar being cleared, not drawn, and so does not count
                // towards the rate.
                if (!shown.empty()) ++redraws;
            } else if (shown.rfind("ombrel: ", 0) != 0) {
                // Reached by a piece with neither an erase code nor a message prefix; leftover bar
                // text would show up here.
                EXPECT_EQ(shown, "") << "the bar's line is cleared before a message";
            }
            begin = end + 1;
        }
    }
    EXPECT_GE(redraws, 1u);
    // The extra 2 leaves room for redraws at the start and the end: a run of 3 s may show up to
    // 32.
    EXPECT_LE(redraws, 10 * result.seconds + 2) << result.seconds << " s";
    // The clip warning and the summary each start a line of their own.
    const std::string cleared = "\r\033[K";
    // The first text finds the earliest message of any kind, the second the summary. Each must
    // stand at the very start of the output, right after a clearing, or right after a newline.
    for (const std::string text : {"ombrel: ", "ombrel: wrote 'out.wav'"}) {
        const size_t at = result.screen.find(text);
        ASSERT_NE(at, std::string::npos) << result.screen;
        EXPECT_TRUE(at == 0 ||
                    result.screen.compare(at - cleared.size(), cleared.size(), cleared) == 0 ||
                    result.screen[at - 1] == '\n')
            << result.screen.substr(at > 60 ? at - 60 : 0, 120);
    }
    EXPECT_NE(result.screen.find("samples clipped at full scale"), std::string::npos);
}

}  // namespace
}  // namespace cli_test
