// Rendering: the program's output against the filter driven directly, the
// rounding and dither of integer outputs, clipping, held and zeroed inputs,
// the tail rule, and several inputs rendered into a folder.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// The sample an integer output of `bits` bits holds for a float render value
// without dither: the nearest step (ties to even), clipped; as a left-justified
// 32-bit value.
int32_t rounded_sample(float value, int bits) {
    // Full scale is 2^(bits-1) steps, so 16 bits give 32768. The scaling is done in double, which
    // holds a float times a power of two exactly, so the rounding on the next line is the only
    // one.
    const double steps = std::ldexp(1.0, bits - 1);
    // nearbyint follows the current rounding mode, by default ties to even: 2.5 steps become 2 and
    // 3.5 become 4. The range is uneven, as in two's complement: at 16 bits 1.0f is 32768 steps
    // and is held at 32767, while -1.0f stays at -32768.
    const double nearest = std::clamp(std::nearbyint(double(value) * steps), -steps, steps - 1);
    // Moves the sample to the top of the 32 bits, the form in which the tests compare it with
    // read_ints. At 16 bits one step becomes 65536, so 32767 becomes 2147418112. The clamp above
    // must come first, or 32768 steps would give 2^31, which int32_t cannot hold.
    return static_cast<int32_t>(nearest * std::ldexp(1.0, 32 - bits));
}

// Gives the same input and settings to the program and to the directly driven filter and demands
// equal samples. A first run leaves the tail to the program, and a second fixes it with --tail, so
// that both the default length and the exact one are checked.
TEST_F(cli_program, RenderIsBitIdenticalToTheHostApiAndRingsOut) {
    const int rate = 44100;
    const std::vector<float> input = test_signal(30000, 2, 0.5f, 1);
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, input);

    const run_result result = run(
        {"render", "in.wav", "out.wav", "--time", "1200", "--predelay", "15", "--mix", "0.4", "-q"},
        dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "") << "-q: nothing but warnings";

    // Float output: the tail runs until the values are 0 for pre-delay + 0.1 s.
    const std::vector<float> full =
        direct().render(input, 2, rate, {1200, 15, 0.4f}, frames_for(30, rate), false);
    // The length is worked out from the 30 s reference, not from the program's file, so a tail
    // that stops early or late shows up. The lambda says what counts as sound: in float output any
    // value but 0, however small.
    const size_t length =
        expected_length(full, 2, 30000, 15, rate, [](float value) { return value != 0.0f; });
    const audio_clip out = read_audio(path("out.wav"));
    EXPECT_EQ(out.rate, rate);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Stops the test on a wrong length, since the comparison below takes exactly this many frames
    // from the front of the longer reference. The samples are interleaved, hence 2 * length values
    // for the two channels.
    ASSERT_EQ(out.frame_count(), length);
    EXPECT_EQ(
        count_mismatches(out.frames, std::vector<float>(full.begin(), full.begin() + 2 * length)),
        0u);
    // The folder must hold the input and the output alone, so a working file left behind by the
    // render would fail here.
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav"}));

    // Without -q a render ends with one line of summary.
    const run_result told = run({"render", "in.wav", "out.wav", "--time", "1200", "--predelay",
                                 "15", "--mix", "0.4", "--tail", "0.5"},
                                dir);
    ASSERT_EQ(told.status, 0) << told.err;
    // The figures are computed, not copied from a run: 0.5 s at 44100 Hz is 22050 frames, so the
    // length is 52050 / 44100 = 1.18 s. The peak is taken over the first 2 * 52050 values of the
    // 30 s reference, which works because a shorter tail only cuts the same signal earlier.
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "ombrel: wrote 'out.wav': WAV float, 2 channels, 44100 Hz, %.2f s (tail 0.50 s), "
                  "peak %.1f dBFS, 0 clipped, 0 overflowed\n",
                  (30000 + 22050) / 44100.0,
                  20 * std::log10(peak_of(full, 0, 2 * (30000 + 22050))));
    EXPECT_EQ(told.err, summary);
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 30000u + 22050u) << "--tail 0.5 exactly";
}

// One channel goes in and two come out. The last argument of the direct render, false in the other
// tests, is true here and selects the path with two outputs per input.
TEST_F(cli_program, StereoGivesTheTwoOutputsOfTheStereoPath) {
    const int rate = 48000;
    const std::vector<float> input = test_signal(20000, 1, 0.5f, 3);
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, input);

    const run_result result = run({"render", "mono.wav", "wide.wav", "--stereo", "--time", "2500",
                                   "--predelay", "30", "--mix", "0.5", "--tail", "0.25"},
                                  dir);
    ASSERT_EQ(result.status, 0) << result.err;

    const audio_clip out = read_audio(path("wide.wav"));
    ASSERT_EQ(out.channels, 2);
    const std::vector<float> expected =
        direct().render(input, 1, rate, {2500, 30, 0.5f}, frames_for(0.25, rate), true);
    EXPECT_EQ(out.frame_count(), 20000 + frames_for(0.25, rate));
    EXPECT_EQ(count_mismatches(out.frames, expected), 0u);
    // Agreement with the reference would also hold if both sides merely copied one channel to the
    // other. Counting the frames whose left and right values differ rules that out; at least one
    // more than half of them must.
    size_t differing = 0;
    for (size_t f = 0; f < out.frame_count(); ++f)
        differing += out.frames[2 * f] != out.frames[2 * f + 1];
    EXPECT_GT(differing, out.frame_count() / 2) << "the two outputs of a pair differ";
}

// Renders one file per format with -D and compares every sample with rounded_sample. The cases
// cover three containers and depths of 8 to 32 bits, and no output format is named, so the output
// has to take over the one of its input.
TEST_F(cli_program, IntegerOutputsRoundToTheNearestStepWithoutDither) {
    struct test_case {
        const char *name;
        int format;
        int bits;
        int channels;
    };
    const test_case cases[] = {{"in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, 2},
                               {"in16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, 1},
                               {"in8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, 1},
                               {"in24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, 2},
                               {"in32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, 1}};
    const int rate = 32000;
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_audio(path(c.name), c.format, c.channels, rate,
                    test_signal(12000, c.channels, 0.6f, 7));
        // Writing to an integer format has already rounded the test signal. The reference must
        // start from the values read back, which are what the program gets, or it would differ
        // from the output by that first rounding.
        const audio_clip stored = read_audio(path(c.name));
        // Keeps the input's extension, so 'in16.flac' gives 'out.flac'. Cases with the same
        // extension write the same output again, which is why each one reads its result before the
        // next begins.
        const std::string out =
            std::string("out.") + fs::path(c.name).extension().string().substr(1);
        const run_result result = run(
            {"render", c.name, out, "--time", "900", "--mix", "0.6", "--tail", "0.3", "-D", "-q"},
            dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<float> expected = direct().render(
            stored.frames, c.channels, rate, {900, 0, 0.6f}, frames_for(0.3, rate), false);
        const std::vector<int32_t> written = read_ints(path(out));
        ASSERT_EQ(written.size(), expected.size());
        size_t mismatches = 0, ties = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            mismatches += written[i] != rounded_sample(expected[i], c.bits);
            const double scaled = std::ldexp(double(expected[i]), c.bits - 1);
            // A tie lies exactly halfway between two steps. Taking the floor finds it for negative
            // values too: -2.5 - (-3) = 0.5. Only there do ties to even and other rules for halves
            // part, so a signal without ties would let a wrong rule pass.
            ties += c.bits < 24 && scaled - std::floor(scaled) == 0.5;
        }
        EXPECT_EQ(mismatches, 0u);
        if (c.bits == 16) {
            EXPECT_GT(ties, 0u) << "ties to even must be exercised";
        }
        EXPECT_EQ(read_audio(path(out)).format, stored.format) << "the input's format";
    }
}

// Checks the dither by its statistics against the exact reference, as single samples cannot be
// foretold here. The second half then turns the mix to 0 and expects the samples themselves back.
TEST_F(cli_program, DitherIsUnbiasedAndReproducibleAndMixZeroStaysExact) {
    const int rate = 44100;
    const std::vector<float> input = test_signal(40000, 2, 0.5f, 8);
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, input);
    const audio_clip stored = read_audio(path("in.wav"));
    const std::vector<std::string> args = {"render", "in.wav", "a.wav",  "--time", "2000",
                                           "--mix",  "0.5",    "--tail", "0.5",    "-q"};
    ASSERT_EQ(run(args, dir).status, 0);
    std::vector<std::string> again = args;
    // Index 2 is the output's name in the argument list; everything else stays the same. Whole
    // files can be compared because 16-bit WAV output carries no PEAK chunk with a time in it, as
    // float output does.
    again[2] = "b.wav";
    ASSERT_EQ(run(again, dir).status, 0);
    EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav"))) << "the same command, the same file";

    const std::vector<float> expected =
        direct().render(stored.frames, 2, rate, {2000, 0, 0.5f}, frames_for(0.5, rate), false);
    const std::vector<int32_t> dithered = read_ints(path("a.wav"));
    ASSERT_EQ(dithered.size(), expected.size());
    double error_sum = 0, square_sum = 0;
    size_t counted = 0, differing_from_rounding = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Both values are brought to 16-bit steps. A float of 0.25 is 8192 steps, and the stored
        // sample 536870912, left-justified in 32 bits, is 8192 again after the division by 65536.
        const double exact = double(expected[i]) * 32768;
        const double sample = dithered[i] / 65536.0;
        // Exact zeros must stay zero and are left out of the statistics: their error is always 0
        // and would pull the mean square below the value expected of dithered samples.
        if (expected[i] == 0.0f) {
            EXPECT_EQ(sample, 0.0) << "digital silence stays silent";
            continue;
        }
        // The bound has two parts: triangular noise reaches up to 1 step either way, and the
        // rounding after it adds up to half a step.
        ASSERT_LT(std::fabs(sample - exact), 1.5) << "TPDF noise is within one step";
        error_sum += sample - exact;
        square_sum += (sample - exact) * (sample - exact);
        differing_from_rounding += dithered[i] != rounded_sample(expected[i], 16);
        ++counted;
    }
    // The averages below mean little over few samples. The file has 2 * (40000 + 22050) = 124100
    // of them, of which the silent ones were skipped.
    ASSERT_GT(counted, 50000u);
    EXPECT_NEAR(error_sum / counted, 0.0, 0.05) << "mean error in steps";
    // Rounding alone would give a mean square near 1/12, about 0.083, and fall outside 0.25 +-
    // 0.05, so this fails if the noise is missing or of another width.
    EXPECT_NEAR(square_sum / counted, 0.25, 0.05) << "TPDF plus rounding: 1/6 + 1/12 step^2";
    EXPECT_GT(differing_from_rounding, counted / 4);

    // With no change to the signal there is no dither: every integer format
    // comes back as it went in, 32-bit samples to the 24 bits that the host's
    // values hold.
    for (const int format :
         {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
          SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_AIFF | SF_FORMAT_PCM_32}) {
        // The extension has to fit the container, because the output's name is made from it and no
        // -t is given. The two WAV depths share 'x.wav', which each pass writes anew.
        const std::string name = format == (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)   ? "x.flac"
                                 : format == (SF_FORMAT_AIFF | SF_FORMAT_PCM_32) ? "x.aiff"
                                                                                 : "x.wav";
        SCOPED_TRACE(std::to_string(format));
        write_audio(path(name), format, 2, rate, test_signal(5000, 2, 0.9f, 9));
        const run_result result =
            run({"render", name, "y" + name, "--mix", "0", "--tail", "0", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<int32_t> in = read_ints(path(name)), out = read_ints(path("y" + name));
        ASSERT_EQ(out.size(), in.size());
        // Samples of up to 24 bits fit a float's 24-bit significand and must return unchanged.
        // 32-bit ones cannot all do so and get the tolerance below.
        if (format != (SF_FORMAT_AIFF | SF_FORMAT_PCM_32)) {
            EXPECT_EQ(out, in);
            continue;
        }
        // In left-justified 32-bit values a 24-bit step is 2^8 = 256, so 128 is half a step. The
        // difference is taken in 64 bits because two int32_t values of opposite sign can lie
        // further apart than int32_t holds.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_LE(std::abs(int64_t{out[i]} - int64_t{in[i]}), 128) << i;
    }
}

// Drives a 16-bit output past full scale and checks three things against the direct render: the
// clipped samples, the number reported, and that --float keeps what the integer format cuts off.
TEST_F(cli_program, SixteenBitRenderClipsAndCountsTheClips) {
    const int rate = 48000;
    // A sustained loud tone builds up in the comb lines beyond full scale.
    std::vector<float> input = test_signal(40000, 1, 0.3f, 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] += static_cast<float>(0.65 * std::sin(2 * 3.14159265358979 * 440.0 * i / rate));
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, input);
    const audio_clip stored_input = read_audio(path("in.wav"));  // as the program reads it

    const run_result result = run({"render", "in.wav", "out.wav", "--time", "8000", "--mix", "0.9",
                                   "--tail", "0", "-D", "-q"},
                                  dir);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::vector<float> expected =
        direct().render(stored_input.frames, 1, rate, {8000, 0, 0.9f}, 0, false);
    // The count is made after rounding, since that decides whether a sample fits. 32767.4 steps
    // round to 32767 and are not clipped; 32767.5 is a tie that goes to 32768 and is. Exactly
    // -32768 still fits and does not count.
    size_t clipped = 0;
    std::vector<int32_t> samples;
    for (float value : expected) {
        const double steps = std::nearbyint(double(value) * 32768);
        clipped += steps > 32767 || steps < -32768;
        samples.push_back(rounded_sample(value, 16));
    }
    ASSERT_GT(clipped, 0u) << "the case must clip to test the count";

    const audio_clip out = read_audio(path("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "keeps the input's bit depth";
    EXPECT_EQ(out.frame_count(), 40000u) << "--tail 0 adds nothing";
    EXPECT_EQ(read_ints(path("out.wav")), samples);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ombrel: " + std::to_string(clipped) +
                              " samples clipped at full scale writing 'out.wav' (WAV 16-bit); "
                              "use --float or a lower --mix to keep them\n")
        << "the clip count is a line that -q keeps";

    // --float keeps every value: the floats of the direct render.
    ASSERT_EQ(run({"render", "in.wav", "float.wav", "--time", "8000", "--mix", "0.9", "--tail", "0",
                   "--float", "-q"},
                  dir)
                  .status,
              0);
    // The reference here is the unclipped one, with its values beyond +-1.0, so a float output
    // that was limited to full scale would show as mismatches.
    const audio_clip floats = read_audio(path("float.wav"));
    EXPECT_EQ(floats.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(count_mismatches(floats.frames, expected), 0u);
}

// Beyond +-256 the mixer holds the level; NaN and infinities, which have none,
// render as silence: the output is that of the input with 256 and 0 there.
TEST_F(cli_program, FloatInputsBeyondTheMixersRangeAreCounted) {
    std::vector<float> input = test_signal(4000, 1, 0.5f, 10);
    // This sits on the edge of the range and must not be counted. It is set before the copy is
    // made, so both files hold it, and the four samples that count are the ones changed
    // afterwards: 300, NaN and the two infinities.
    input[400] = -256.0f;  // the mixer holds exactly -256
    std::vector<float> held = input;
    input[100] = 300.0f;
    held[100] = 256.0f;
    input[200] = -INFINITY;
    input[300] = NAN;
    input[350] = INFINITY;
    held[200] = held[300] = held[350] = 0.0f;
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, input);
    write_audio(path("held.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, held);
    const run_result quiet = run({"render", "in.wav", "out.wav", "--tail", "0.5", "-q"}, dir);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err,
              "ombrel: 4 samples of 'in.wav' lie beyond what the host mixer holds (+-256 full "
              "scale), 3 of them NaN or infinite: rendered as +-256, NaN and infinities as 0\n");
    ASSERT_EQ(run({"render", "held.wav", "held-out.wav", "--tail", "0.5", "-q"}, dir).status, 0);
    // Comparing the whole outputs also shows that nothing of a NaN or an infinity stays in the
    // filter's feedback to spoil later samples. A NaN left in the output would fail too, as it
    // equals nothing, not even itself.
    EXPECT_EQ(read_audio(path("out.wav")).frames, read_audio(path("held-out.wav")).frames);
    const run_result told = run({"render", "in.wav", "out.wav", "--tail", "0"}, dir);
    // The summary calls the same four samples overflowed and keeps them apart from clipped ones,
    // which concern the output.
    EXPECT_NE(told.err.find(", 0 clipped, 4 overflowed\n"), std::string::npos) << told.err;

    // A double beyond the float range is finite too: held, not silenced.
    {
        // Written with libsndfile directly because write_audio takes floats, and 1e300 does not
        // fit one. Were the samples turned into floats before the range check, 1e300 would become
        // an infinity and render as 0 instead of 256.
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
        SNDFILE *file = sf_open(path("double.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const double values[] = {0.5, 1e300, -1e300, 0.25};
        sf_writef_double(file, values, 4);
        sf_close(file);
    }
    write_audio(path("double-held.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100,
                {0.5f, 256.0f, -256.0f, 0.25f});
    EXPECT_EQ(run({"render", "double.wav", "double-out.wav", "--float", "-q"}, dir).err,
              "ombrel: 2 samples of 'double.wav' lie beyond what the host mixer holds (+-256 full "
              "scale): rendered as +-256\n");
    ASSERT_EQ(run({"render", "double-held.wav", "double-held-out.wav", "-q"}, dir).status, 0);
    EXPECT_EQ(read_audio(path("double-out.wav")).frames,
              read_audio(path("double-held-out.wav")).frames);

    // Infinities alone, and one alone.
    write_audio(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100,
                {0.5f, INFINITY, -INFINITY});
    // The wording follows what was found: with no finite sample out of range the line speaks of 0
    // only, not of +-256. The file after this one has a single such sample and checks the singular
    // forms.
    EXPECT_EQ(run({"render", "inf.wav", "out.wav", "--tail", "0", "-q"}, dir).err,
              "ombrel: 2 samples of 'inf.wav' lie beyond what the host mixer holds (+-256 full "
              "scale), 2 of them infinite: rendered as 0\n");
    write_audio(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, {0.5f, INFINITY});
    EXPECT_EQ(run({"render", "inf.wav", "out.wav", "--tail", "0", "-q"}, dir).err,
              "ombrel: 1 sample of 'inf.wav' lies beyond what the host mixer holds (+-256 full "
              "scale), an infinity: rendered as 0\n");

    // Every channel counts, to the last frame.
    std::vector<float> stereo = test_signal(3000, 2, 0.5f, 11);
    // Index 2 * frame + 1 is the second channel. 2 * 2999 + 1 = 5999 is the very last value of the
    // 3000 frames, so a scan that reads only the first channel or stops a block early would miss
    // one of the two.
    stereo[2 * 1500 + 1] = NAN;
    stereo[2 * 2999 + 1] = -300.0f;
    write_audio(path("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, stereo);
    EXPECT_EQ(run({"render", "stereo.wav", "out.wav", "--tail", "0", "-q"}, dir).err,
              "ombrel: 2 samples of 'stereo.wav' lie beyond what the host mixer holds (+-256 "
              "full scale), 1 of them NaN: rendered as +-256, NaN as 0\n");
}

// The default tail rings out: the last 10 ms of the output lie at least 60 dB
// below its peak, for a short noise burst at every Reverb Time.
TEST_F(cli_program, TheDefaultTailRingsOut) {
    struct test_case {
        const char *time_ms;
        const char *predelay_ms;
        const char *mix;
        bool float_output;
    };
    // The cases pair the shortest and longest times with and without pre-delay, at partial and
    // full mix. A pre-delay of 250 ms with a 20 ms time matters most: the output is silent for a
    // while before the reverb arrives, and that gap must not be taken for the end.
    const test_case cases[] = {{"0.01", "0", "0.3", false}, {"20", "0", "0.3", false},
                               {"50", "0", "1", false},     {"8000", "0", "0.3", false},
                               {"20", "250", "1", false},   {"20", "0", "0.5", true},
                               {"8000", "40", "1", true}};
    const int rate = 44100;
    // 20 ms of noise at the very end of the input.
    std::vector<float> burst(frames_for(0.3, rate), 0.0f);
    std::mt19937 random(seed());
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    // The noise fills the last 882 of 13230 frames. As it ends with the input, whatever decays
    // after it lies in the tail that the program adds.
    for (size_t i = burst.size() - frames_for(0.02, rate); i < burst.size(); ++i)
        burst[i] = noise(random);
    write_audio(path("burst.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, burst);
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::string(c.time_ms) + " ms, pre-delay " + c.predelay_ms + ", mix " + c.mix +
                     (c.float_output ? ", float" : ", 16-bit"));
        std::vector<std::string> args = {"render",  "burst.wav",  "out.wav",     "--time",
                                         c.time_ms, "--predelay", c.predelay_ms, "--mix",
                                         c.mix,     "-q"};
        if (c.float_output) args.push_back("--float");
        const run_result result = run(args, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const audio_clip out = read_audio(path("out.wav"));
        const size_t last = frames_for(0.01, rate);
        // The output must be longer than the input by more than the 441 frames measured, so that
        // the last 10 ms lie wholly in the tail and hold none of the burst.
        ASSERT_GT(out.frame_count(), burst.size() + last);
        const double peak = peak_of(out.frames, 0, out.frames.size());
        const double end_peak = peak_of(out.frames, out.frames.size() - last, out.frames.size());
        // A factor of 1000 in amplitude is 60 dB, as 20 * log10(1000) = 60.
        EXPECT_LE(end_peak, peak / 1000) << "peak " << peak << ", last 10 ms " << end_peak;
        // For float output the end is defined exactly, by values of 0, so the length can be
        // checked as well. The reference takes its settings from the same strings as the command
        // line and its input from the stored 16-bit file.
        if (c.float_output) {
            const std::vector<float> full =
                direct().render(read_audio(path("burst.wav")).frames, 1, rate,
                                {float(std::atof(c.time_ms)), float(std::atof(c.predelay_ms)),
                                 float(std::atof(c.mix))},
                                frames_for(30, rate), false);
            EXPECT_EQ(out.frame_count(),
                      expected_length(full, 1, burst.size(), std::atof(c.predelay_ms), rate,
                                      [](float value) { return value != 0.0f; }));
        }
    }
}

// The unreadable input stands between two good ones, so the output of 'b.flac' shows that the run
// went on after the failure. The failure still sets the exit status and leaves no file of its own
// in the folder.
TEST_F(cli_program, SeveralInputsRenderIntoAFolderAndAFailureStopsOnlyItsOwn) {
    write_audio(path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                test_signal(2000, 1, 0.5f, 22));
    write_audio(path("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 22050,
                test_signal(3000, 2, 0.5f, 23));
    std::ofstream(path("text.wav")) << "not audio\n";
    fs::create_directory(dir / "out");
    // Exactly one input fails: the run still ends with status 1.
    const run_result result = run(
        {"render", "a.wav", "text.wav", "b.flac", "-o", "out", "--tail", "0", "-q", "--json"}, dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{"a.wav", "b.flac"}));
    EXPECT_EQ(read_audio(path("out/a.wav")).frame_count(), 2000u);
    EXPECT_EQ(read_audio(path("out/b.flac")).channels, 2);
    EXPECT_EQ(result.err,
              "ombrel: cannot read 'text.wav': format not recognised\n"
              "ombrel: 1 of 3 inputs failed\n");
    // With the audio going into files, the JSON is on standard output. Python parses it, which
    // checks its syntax as well as its values: one entry per input in the order given, with the
    // failed one in its place and its error filled in.
    std::ofstream(path("render.json")) << result.out;
    const char *check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert [r['input'] for r in d] == ['a.wav', 'text.wav', 'b.flac'], d\n"
        "assert [r['error'] is None for r in d] == [True, False, True], d\n"
        "assert d[0]['frames'] == 2000 and d[0]['tail_s'] == 0 and d[0]['channels'] == 1, d\n"
        "assert d[2]['output'] == 'out/b.flac' and d[2]['format'] == 'FLAC 16-bit', d\n";
    // With `-c`, Python puts the arguments after the script from sys.argv[1] on. A failed assert
    // ends it with a status other than 0 and prints the whole array.
    const run_result parsed = run({"-c", check, path("render.json")}, dir, python());
    EXPECT_EQ(parsed.status, 0) << parsed.err << result.out;

    // -t names every output's format.
    const run_result typed =
        run({"render", "a.wav", "b.flac", "-o", "out", "-t", "ogg", "-q"}, dir);
    EXPECT_EQ(typed.status, 0) << typed.err;
    // The outputs of the first run are still there: another format gives other names, so nothing
    // was replaced.
    EXPECT_EQ(listing(dir / "out"),
              (std::vector<std::string>{"a.ogg", "a.wav", "b.flac", "b.ogg"}));
    const run_result no_folder = run({"render", "a.wav", "-o", "nowhere"}, dir);
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err, "ombrel: cannot write into 'nowhere': no such file or directory\n");
}

// -j N renders N inputs at once, each in a process of its own: every output,
// the JSON array and the exit status are those of one at a time, and the
// lines said are the same, in the order the inputs finish.
TEST_F(cli_program, ManyInputsAtOnceGiveWhatOneAtATimeGives) {
    write_audio(path("dither.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                test_signal(30000, 2, 0.5f, 35));
    write_audio(path("deep.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000,
                test_signal(20000, 1, 0.5f, 36));
    write_audio(path("lossy.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 48000,
                test_signal(25000, 2, 0.5f, 37));
    std::vector<float> held = test_signal(15000, 1, 0.9f, 38);
    held[100] = NAN;  // a line said by the render
    write_audio(path("float.aiff"), SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 22050, held);
    write_audio(path("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                test_signal(15000, 1, 1.0f, 39));
    std::ofstream(path("text.wav")) << "not audio\n";
    const std::vector<std::string> inputs = {"dither.wav", "deep.flac",  "text.wav",
                                             "lossy.ogg",  "float.aiff", "loud.wav"};
    // Renders all the inputs into a folder named after the job count, such as 'j3', so the results
    // of the runs stand side by side for comparison.
    const auto batch = [&](const std::string &jobs) {
        const fs::path folder = dir / ("j" + jobs);
        fs::create_directory(folder);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"-o", "j" + jobs, "-j", jobs, "--mix", "0.8", "--json"});
        // Not const, because the folder's name in both texts is replaced by 'OUT/' so that runs
        // with different counts can be compared. The match 'j16/' is jobs.size() + 2 = 4
        // characters long, and since the new text never contains it, the loop ends.
        run_result result = run(args, dir);
        // The folder's name aside.
        for (std::string *text : {&result.out, &result.err})
            for (size_t at; (at = text->find("j" + jobs + "/")) != std::string::npos;)
                text->replace(at, jobs.size() + 2, "OUT/");
        return result;
    };
    const run_result one = batch("1");
    ASSERT_EQ(one.status, 1) << one.err;
    // Makes sure that a line from inside a render is among those compared. Without it the check on
    // standard error could pass on the failure messages alone.
    ASSERT_NE(one.err.find("1 sample of 'float.aiff' lies beyond"), std::string::npos) << one.err;
    // Sorts the lines, since with several jobs their order depends on which input finishes first.
    // Repeated lines are kept, so one said twice would still be noticed.
    const auto lines = [](const std::string &text) {
        std::vector<std::string> sorted;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) sorted.push_back(line);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    // Three jobs are fewer than the six inputs, so some have to wait for a free place; sixteen are
    // more than there is work for.
    for (const std::string jobs : {"3", "16"}) {
        SCOPED_TRACE("-j " + jobs);
        const run_result many = batch(jobs);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(lines(many.err), lines(one.err));
        EXPECT_EQ(listing(dir / ("j" + jobs)), listing(dir / "j1"));
        for (const std::string &name : listing(dir / "j1")) {
            const std::string mine = (dir / ("j" + jobs) / name).string();
            const std::string alone = (dir / "j1" / name).string();
            // From run to run libsndfile gives each Ogg stream a random serial
            // number and a float file's PEAK chunk the time: there the samples
            // are compared.
            const int format = read_audio(alone).format;
            // The type mask picks the container out of the format and the submask the sample
            // encoding. Either one can make the bytes vary, so only files that are neither Ogg nor
            // float are compared byte for byte.
            if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ||
                (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
                EXPECT_EQ(count_mismatches(read_audio(mine).frames, read_audio(alone).frames), 0u);
            else
                EXPECT_TRUE(slurp(mine) == slurp(alone)) << name;
        }
    }
    // Six inputs less the one that is not audio. It also keeps the loop above from passing over an
    // empty folder.
    EXPECT_EQ(listing(dir / "j1").size(), 5u);
    // A count out of range is an error in the command itself and ends with status 2, where a
    // failed render ends with 1.
    const run_result zero = run({"render", "loud.wav", "-o", "j1", "-j", "0"}, dir);
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.err, "ombrel: --jobs: 0 is outside 1 to 256 (see ombrel render --help)\n");
}

// Every file under `root` and its bytes (a link as where it leads).
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> files;
    // Folders get an entry as well, so one that a refused run created, even empty, would change
    // the map.
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = slurp(entry.path().string());
        else
            files[name] = "folder";
    }
    return files;
}

// A batch resolves every output before it renders any: an output that is one
// of the inputs, under any name, or two inputs writing one file, refuse the
// whole run, naming the pair, and leave every file as it was.
TEST_F(cli_program, ABatchNeverWritesOverAnInputNorTwiceIntoOneFile) {
    for (const char *folder : {"d1", "d2", "d3", "d4", "out"}) fs::create_directory(dir / folder);
    write_audio(path("d1/a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(800, 1, 0.5f, 24));
    write_audio(path("d2/a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(900, 1, 0.5f, 25));
    write_audio(path("d1/a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(700, 1, 0.5f, 26));
    // FLAC data under a .wav name. Its output in 'd4' is therefore called 'b.wav', the name that
    // the hard link below has there.
    fs::copy_file(dir / "d1" / "a.flac", dir / "d1" / "b.wav");
    // A relative link target is resolved from the link's own folder, so from 'd3' it leads to
    // 'd1/a.wav'.
    fs::create_symlink("../d1/a.wav", dir / "d3" / "a.wav");
    // A hard link: the same file under another name in another folder.
    fs::create_hard_link(dir / "d2" / "a.wav", dir / "d4" / "b.wav");
    struct test_case {
        std::vector<std::string> args;
        std::string message;
    };
    // In the first four cases an output falls on an input: by its plain path, by the extension
    // that -t gives it, through the symbolic link and through the hard link. In the last two only
    // the outputs collide, once from equal names in two folders and once because -t turns 'a.wav'
    // and 'a.flac' both into 'a.ogg'.
    const test_case cases[] = {
        {{"d1/a.wav", "d2/a.wav", "-o", "d2"},
         "the output of 'd1/a.wav', 'd2/a.wav', is the input 'd2/a.wav'"},
        {{"d1/a.flac", "d1/a.wav", "-o", "d1", "-t", "wav"},
         "the output of 'd1/a.flac', 'd1/a.wav', is the input 'd1/a.wav'"},
        {{"d1/a.wav", "-o", "d3"}, "the output of 'd1/a.wav', 'd3/a.wav', is the input 'd1/a.wav'"},
        {{"d1/b.wav", "d2/a.wav", "-o", "d4"},
         "the output of 'd1/b.wav', 'd4/b.wav', is the input 'd2/a.wav'"},
        {{"d1/a.wav", "d2/a.wav", "-o", "out"},
         "'d1/a.wav' and 'd2/a.wav' would both be written to 'out/a.wav'"},
        {{"d1/a.wav", "d1/a.flac", "-o", "out", "-t", "ogg"},
         "'d1/a.wav' and 'd1/a.flac' would both be written to 'out/a.ogg'"},
    };
    // One snapshot serves all the cases, since none may change anything. A case that did would
    // also fail those after it.
    const std::map<std::string, std::string> before = snapshot(dir);
    for (const test_case &c : cases) {
        std::vector<std::string> args = {"render", "--tail", "0", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const run_result result = run(args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ombrel: nothing rendered: " + c.message + "\n");
        // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of every file.
        EXPECT_TRUE(snapshot(dir) == before) << "no file changed";
    }
}

}  // namespace
}  // namespace cli_test
