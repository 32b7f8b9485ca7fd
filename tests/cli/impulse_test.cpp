// ombrel impulse: the response, its decay figures, their JSON and the plot.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// Reads one figure from the printed report. The space after the name keeps it from matching a
// longer name, and strtod skips the padding and stops at the unit.
double measured(const std::string &text, const std::string &name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
    // ADD_FAILURE does not end the test; the 0 returned then fails the caller's tolerance check
    // too, with the whole report in the log.
    ADD_FAILURE() << "no " << name << " line in:\n" << text;
    return 0;
}

// The mix runs from 0.05 to 1, yet the same tolerances hold for all cases, because the figures are
// taken from the reverberated part alone. Dry sound let into the measurement would upset the low
// mixes first.
TEST_F(cli_program, ImpulseFiguresMeasureTheReverberatedPartWhateverTheMix) {
    struct test_case {
        int rate;
        int time_ms;
        int predelay_ms;
        const char *mix;
    };
    const test_case cases[] = {{44100, 800, 100, "0.3"},  {48000, 500, 0, "1"},
                               {44100, 1000, 20, "0.5"},  {48000, 2000, 0, "0.1"},
                               {44100, 3500, 250, "0.3"}, {48000, 5000, 10, "1"},
                               {44100, 8000, 0, "0.3"},   {48000, 8000, 60, "0.05"}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.time_ms) + " ms, " +
                     std::to_string(c.predelay_ms) + " ms pre-delay, mix " + c.mix);
        const run_result result = run({"impulse", "ir.wav", "--rate", std::to_string(c.rate),
                                       "--time", std::to_string(c.time_ms), "--predelay",
                                       std::to_string(c.predelay_ms), "--mix", c.mix, "-q"},
                                      dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Reverb Time set  " + std::to_string(c.time_ms) + " ms"),
                  std::string::npos)
            << result.out;
        // The arrival is the pre-delay plus 29.7 ms, each turned into frames on its own before
        // adding, as the sum in seconds could round differently. At 44100 Hz with 100 ms that is
        // 4410 + 1310 = 5720 frames, printed as 129.7 ms.
        char arrival[96];
        std::snprintf(
            arrival, sizeof arrival,
            "measured on the reverberated part, from its first arrival at %.1f ms:",
            1000.0 * (frames_for(c.predelay_ms / 1000.0, c.rate) + frames_for(0.0297, c.rate)) /
                c.rate);
        EXPECT_NE(result.out.find(arrival), std::string::npos) << result.out;
        // T30 and T20 may be 2% off and EDT 5%: for 800 ms that is 16 ms and 40 ms.
        EXPECT_NEAR(measured(result.out, "T30"), c.time_ms, 0.02 * c.time_ms) << result.out;
        EXPECT_NEAR(measured(result.out, "T20"), c.time_ms, 0.02 * c.time_ms) << result.out;
        EXPECT_NEAR(measured(result.out, "EDT"), c.time_ms, 0.05 * c.time_ms) << result.out;
        // Each factor stretches its range to a decay of 60 dB: 10 x 6, 20 x 3 and 30 x 2.
        for (const char *range :
             {"(0 to -10 dB, x6)\n", "(-5 to -25 dB, x3)\n", "(-5 to -35 dB, x2)\n"})
            EXPECT_NE(result.out.find(range), std::string::npos) << result.out;

        // The response rings out as a render's tail does: zeros for the
        // pre-delay plus 0.1 s at its end, a value before them.
        const audio_clip ir = read_audio(path("ir.wav"));
        EXPECT_EQ(ir.rate, c.rate);
        // For a pre-delay of 100 ms at 44100 Hz this is 0.2 s, or 8820 frames.
        const size_t hold = frames_for(c.predelay_ms / 1000.0 + 0.1, c.rate);
        // Must end the test on failure: the subtractions below are unsigned and would wrap around
        // for a response no longer than the hold.
        ASSERT_GT(ir.frame_count(), hold);
        EXPECT_EQ(peak_of(ir.frames, ir.frame_count() - hold, ir.frame_count()), 0.0);
        // The response has one channel, so a frame's number is also its index. A value just before
        // the zeros shows that the file was not held longer than it had to be.
        EXPECT_NE(ir.frames[ir.frame_count() - hold - 1], 0.0f);
    }
    // With no reverberated part there is nothing to fit a decay to. That counts as success with a
    // message in place of the figures, not as an error.
    const run_result silent = run({"impulse", "ir.wav", "--mix", "0"}, dir);
    ASSERT_EQ(silent.status, 0) << silent.err;
    EXPECT_NE(silent.out.find("no reverberated part to measure (Reverb Mix 0)"), std::string::npos)
        << silent.out;
}

// Below about 100 ms Reverb Time changes nothing audible: the figures say
// so where T30 lies more than 20% from the time set, and only there.
TEST_F(cli_program, ImpulseNotesAT30FarFromTheReverbTimeSet) {
    struct test_case {
        const char *time_ms;
        bool noted;
    };
    // 0.01 is the lowest Reverb Time the parameters allow. At 100 ms there must be no note, which
    // holds T30 between 80 and 120 ms.
    const test_case cases[] = {{"0.01", true}, {"20", true}, {"100", false}, {"3000", false}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.time_ms);
        const run_result text =
            run({"impulse", "ir.wav", "--rate", "16000", "--time", c.time_ms, "-q"}, dir);
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.out.find("note: T30 lies ") != std::string::npos, c.noted) << text.out;
        EXPECT_EQ(text.out.find("changes nothing audible") != std::string::npos, c.noted);
        const run_result json =
            run({"impulse", "ir.wav", "--rate", "16000", "--time", c.time_ms, "-q", "--json"}, dir);
        // The JSON has its note key in both cases, null when there is nothing to say, so a missing
        // null must agree with the note in the text.
        EXPECT_EQ(json.out.find("\"note\": null") == std::string::npos, c.noted) << json.out;
    }
}

TEST_F(cli_program, ImpulseIsTheHostApiResponseAndPrintsJson) {
    const run_result result = run({"impulse", "ir.wav", "--rate", "44100", "--time", "1500",
                                   "--predelay", "12", "--mix", "0.7", "--json", "-q"},
                                  dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const audio_clip ir = read_audio(path("ir.wav"));
    // A single frame of full scale is the impulse, so the tail asked for below is one frame less
    // than the file's length and both sides come out equally long.
    std::vector<float> impulse(1, 1.0f);
    const std::vector<float> expected =
        direct().render(impulse, 1, 44100, {1500, 12, 0.7f}, ir.frame_count() - 1, false);
    EXPECT_EQ(count_mismatches(ir.frames, expected), 0u);

    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(path("figures.json")) << result.out;
    // A failed assert makes Python exit with an error and print the data. For the arrival, 12 ms
    // at 44100 Hz is 529 frames and 29.7 ms is 1310, together 1839 frames or about 41.7 ms. The
    // mix must be printed as 0.7, not as the longer decimal of the nearest float; 75 ms is 5% of
    // 1500.
    const std::string check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert d['output'] == 'ir.wav' and d['rate_hz'] == 44100, d\n"
        "assert d['frames'] == " +
        std::to_string(ir.frame_count()) +
        ", d\n"
        "assert (d['reverb_time_ms'], d['predelay_ms'], d['mix']) == (1500, 12, 0.7), d\n"
        "assert d['measured_on'] == 'reverberated part' and d['plot'] is None, d\n"
        "assert abs(d['first_arrival_ms'] - 1000 * (529 + 1310) / 44100) < 1e-9, d\n"
        "for k in ('edt_ms', 't20_ms', 't30_ms'): assert abs(d[k] - 1500) < 75, (k, d)\n";
    const run_result parsed = run({"-c", check, path("figures.json")}, dir, python());
    EXPECT_EQ(parsed.status, 0) << parsed.err << result.out;
}

TEST_F(cli_program, ImpulsePlotsInTheFormatOfItsExtensionAndNeverOverTheResponse) {
    struct test_case {
        const char *name;
        std::string magic;
        const char *contains;
    };
    // The upper-case extension must choose SVG all the same. An XML declaration alone does not
    // prove a drawing, so that row looks for the svg element too.
    const test_case cases[] = {{"edc.png", std::string("\x89PNG\r\n\x1a\n", 8), ""},
                               {"edc.SVG", "<?xml", "<svg"},
                               {"edc.pdf", "%PDF-", ""}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result result =
            run({"impulse", "ir.wav", "--time", "700", "--plot", c.name}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("plot: ") + c.name), std::string::npos);
        const std::string drawing = slurp(path(c.name));
        ASSERT_GT(drawing.size(), 1000u);
        EXPECT_EQ(drawing.substr(0, c.magic.size()), c.magic);
        EXPECT_NE(drawing.find(c.contains), std::string::npos);
        // Removed so that the listing after the loop shows only the response, and with it that
        // plotting left no helper files behind.
        fs::remove(path(c.name));
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"ir.wav"}));

    // Refused: another format, and the response itself under any name.
    const std::string response = slurp(path("ir.wav"));
    fs::create_symlink("ir.wav", dir / "ir-link.png");
    // A hard link shares nothing with the response's name, so only the identity of the file can
    // give it away.
    fs::create_hard_link(dir / "ir.wav", dir / "ir-hard.png");
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    // new.wav does not exist yet, so there is no file to identify and the two paths themselves
    // must be resolved to the same place. The last row is refused for its format, not its target.
    const refusal refusals[] = {
        {{"impulse", "ir.wav", "--plot", "ir.wav"},
         "ombrel: refusing to draw the plot 'ir.wav' over the response 'ir.wav': the same file\n"},
        {{"impulse", "ir.wav", "--plot", "./ir-link.png"},
         "ombrel: refusing to draw the plot './ir-link.png' over the response 'ir.wav': the same "
         "file\n"},
        {{"impulse", "ir.wav", "--plot", "ir-hard.png"},
         "ombrel: refusing to draw the plot 'ir-hard.png' over the response 'ir.wav': the same "
         "file\n"},
        {{"impulse", "new.wav", "--plot", "sub/../new.wav"},
         "ombrel: refusing to draw the plot 'sub/../new.wav' over the response 'new.wav': the "
         "same file\n"},
        {{"impulse", "ir2.wav", "--plot", "edc.jpg"},
         "ombrel: unknown plot format '.jpg' (use .png, .svg or .pdf)\n"},
    };
    // Has to exist before the loop, for 'sub/../new.wav' to be a path the system can follow.
    fs::create_directory(dir / "sub");
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.args[3]);
        const run_result result = run(r.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(slurp(path("ir.wav")), response);
        // Neither new.wav nor ir2.wav may appear: the plot's name is checked before the response
        // is written.
        EXPECT_EQ(listing(),
                  (std::vector<std::string>{"ir-hard.png", "ir-link.png", "ir.wav", "sub"}));
    }
}

}  // namespace
}  // namespace cli_test
