// Output formats: presets, -b and --compression, and outputs past what
// their format's header can state.
#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// A file name's extension, without its dot.
std::string extension_of_name(const std::string &name) {
    // The last dot decides, so 'a.b.wav' gives 'wav'. A name without a dot gives an empty string,
    // and so does one that ends in a dot, since substr may start at the very end.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The runs share one folder and one half-second input, 11025 frames at 22050 Hz, and later blocks
// read files that earlier ones wrote: b24.wav from the -b loop is compared with the float render
// further down. Keep the order and the names when adding a case.
TEST_F(cli_program, PresetsBitsAndCompressionShapeTheOutput) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                test_signal(11025, 1, 0.5f, 21));
    // A preset is its three values; an option given beside it wins.
    struct preset_case {
        // The arguments as a user would type them. The preset's name must stay second, because the
        // loop takes it from there for its trace.
        std::vector<std::string> preset;
        std::vector<std::string> values;
    };
    // The last row checks that a later preset replaces all of an earlier one: hall's 2400 and 22
    // give way to slapback's 120 and 90, and the mix given last, 0.5, wins over 0.9.
    const preset_case presets[] = {
        {{"--preset", "hall"}, {"--time", "2400", "--predelay", "22", "--mix", "0.3"}},
        {{"--preset", "slapback", "--mix", "0.5"},
         {"--time", "120", "--predelay", "90", "--mix", "0.5"}},
        // A preset's own mix, which is not the default.
        {{"--preset", "cathedral"}, {"--time", "7000", "--predelay", "45", "--mix", "0.4"}},
        // An option given again takes its last value, as in sox and ffmpeg.
        {{"--preset", "hall", "--mix", "0.9", "--preset", "slapback", "--mix", "0.5"},
         {"--time", "120", "--predelay", "90", "--mix", "0.5"}},
    };
    for (const preset_case &c : presets) {
        SCOPED_TRACE(c.preset[1]);
        std::vector<std::string> with = {"render", "in.wav", "preset.wav", "-q"};
        with.insert(with.end(), c.preset.begin(), c.preset.end());
        std::vector<std::string> without = {"render", "in.wav", "values.wav", "-q"};
        without.insert(without.end(), c.values.begin(), c.values.end());
        // Both output names are used again by the next case, so a failed run must end the test
        // here. Otherwise the comparison below could read the files of the case before.
        ASSERT_EQ(run(with, dir).status, 0);
        ASSERT_EQ(run(without, dir).status, 0);
        // Whole files are compared, header and samples. The 16-bit output is dithered, so this
        // also needs the dither to repeat from run to run.
        EXPECT_EQ(slurp(path("preset.wav")), slurp(path("values.wav")));
    }
    // A bad option value exits with 2, while a request that is well formed but cannot be carried
    // out exits with 1. The refusals at the end of this test keep the same split.
    const run_result unknown = run({"render", "in.wav", "x.wav", "--preset", "attic"}, dir);
    EXPECT_EQ(unknown.status, 2);
    // rfind from position 0 can match only at the start, so this is a prefix test. The list of
    // presets goes on after 'hall,' and may grow without breaking it.
    EXPECT_EQ(unknown.err.rfind("ombrel: --preset: 'attic' is not a preset (small-room, hall,", 0),
              0u)
        << unknown.err;
    const run_result info = run({"info"}, dir);
    EXPECT_NE(info.out.find("  cathedral     Cathedral"), std::string::npos) << info.out;

    // -b picks the integer samples, whatever the input's.
    struct bits_case {
        const char *output;
        const char *bits;
        int subtype;
    };
    // None of these depths is the input's 16 bits, so an ignored -b would show. Eight bits are
    // unsigned in WAV but signed in AIFF, which is why the two 8-bit rows expect different
    // subtypes.
    const bits_case bits[] = {{"b8.wav", "8", SF_FORMAT_PCM_U8},
                              {"b24.wav", "24", SF_FORMAT_PCM_24},
                              {"b32.wav", "32", SF_FORMAT_PCM_32},
                              {"b8.aiff", "8", SF_FORMAT_PCM_S8},
                              {"b24.flac", "24", SF_FORMAT_PCM_24}};
    for (const bits_case &c : bits) {
        SCOPED_TRACE(c.output);
        const run_result result = run({"render", "in.wav", c.output, "-b", c.bits, "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        // The mask drops the container's bits from the format and leaves the sample type alone.
        EXPECT_EQ(read_audio(path(c.output)).format & SF_FORMAT_SUBMASK, c.subtype);
    }
    // From a 24-bit input too, whose own depth -b must not keep: the
    // samples and the header say 16 bits, as ffprobe reads them.
    write_audio(path("in24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 22050,
                test_signal(11025, 1, 0.5f, 22));
    for (const char *output : {"b16.wav", "b16.flac", "b16.aiff"}) {
        SCOPED_TRACE(output);
        const run_result result = run({"render", "in24.wav", output, "-b", "16", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_audio(path(output)).format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        // Each value a whole 16-bit step (libsndfile's int view: s x 2^16).
        size_t off_step = 0;
        // A 16-bit sample read as int fills the high half and leaves the low 16 bits zero. A
        // 24-bit sample such as 0x123456 reads as 0x12345600, whose low half 0x5600 is not zero,
        // so samples kept at 24 bits under a 16-bit header are counted here.
        for (const int32_t value : read_ints(path(output))) off_step += (value & 0xffff) != 0;
        EXPECT_EQ(off_step, 0u);
        run_options ffprobe;
        // The same helper runs ffprobe in place of its default program, for a reading of the
        // header that does not come from libsndfile.
        ffprobe.program = "/usr/bin/ffprobe";
        const run_result probed =
            run({"-v", "error", "-show_entries", "stream=bits_per_sample,bits_per_raw_sample",
                 "-of", "default=noprint_wrappers=1", output},
                dir, ffprobe);
        // The depth may stand in either of the two fields, depending on the format, so one of them
        // saying 16 is enough, while neither may say 24.
        EXPECT_NE(probed.out.find("=16\n"), std::string::npos) << probed.out;
        EXPECT_EQ(probed.out.find("=24\n"), std::string::npos) << probed.out;
    }

    // 24 bits hold every host value: the float render, to the bit.
    ASSERT_EQ(run({"render", "in.wav", "float.wav", "--float", "-q"}, dir).status, 0);
    // b24.wav is left from the -b loop above. Dither or rounding applied at 24 bits would show as
    // mismatches.
    EXPECT_EQ(
        count_mismatches(read_audio(path("b24.wav")).frames, read_audio(path("float.wav")).frames),
        0u);

    // The compression level changes the file, not the samples.
    ASSERT_EQ(run({"render", "in.wav", "c0.flac", "--compression", "0", "-q"}, dir).status, 0);
    // Level 0 compresses least and 1 most. FLAC is lossless, so the two files must decode to the
    // same samples although their sizes differ.
    ASSERT_EQ(run({"render", "in.wav", "c1.flac", "--compression", "1", "-q"}, dir).status, 0);
    EXPECT_LT(fs::file_size(path("c1.flac")), fs::file_size(path("c0.flac")));
    EXPECT_EQ(
        count_mismatches(read_audio(path("c0.flac")).frames, read_audio(path("c1.flac")).frames),
        0u);

    // MP3 where this libsndfile writes it.
    SF_INFO mp3{};
    // sf_format_check looks at the rate and the channels as well as the format, so the probe
    // describes the same output that the render below will ask for.
    mp3.samplerate = 22050;
    mp3.channels = 1;
    mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    // Run before the branch, since both outcomes are tested: a good file where the library can
    // write MP3, a clear refusal where it cannot.
    const run_result mp3_render = run({"render", "in.wav", "out.mp3", "-q"}, dir);
    if (sf_format_check(&mp3)) {
        ASSERT_EQ(mp3_render.status, 0) << mp3_render.err;
        // Only a lower bound, the input's own length: the reverberation's tail and the encoder's
        // padding both lengthen the file.
        EXPECT_GE(read_audio(path("out.mp3")).frame_count(), 11025u);
        // The whole documented range, 1 too.
        for (const char *level : {"0", "1"}) {
            const run_result compressed =
                run({"render", "in.wav", std::string("c") + level + ".mp3", "--compression", level},
                    dir);
            EXPECT_EQ(compressed.status, 0) << compressed.err;
        }
        EXPECT_LT(fs::file_size(path("c1.mp3")), fs::file_size(path("c0.mp3")));
        write_audio(path("six.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 22050,
                    test_signal(1000, 6, 0.5f, 27));
        const run_result six = run({"render", "six.wav", "six.mp3"}, dir);
        EXPECT_EQ(six.status, 1);
        EXPECT_EQ(six.err,
                  "ombrel: cannot write 'six.mp3': MP3 holds one or two channels, not 6\n");
        // The refusal must come without leaving an empty or partial file behind.
        EXPECT_FALSE(fs::exists(path("six.mp3")));
    } else {
        EXPECT_EQ(mp3_render.status, 1);
        EXPECT_EQ(mp3_render.err.rfind("ombrel: this libsndfile cannot write '.mp3' files", 0), 0u);
    }

    struct test_case {
        const char *name;
        // The third argument must be the output's name, as the loop builds the path it checks from
        // that argument's extension.
        std::vector<std::string> args;
        int status;
        // Compared with the whole of stderr, line end included, so an extra warning fails the case
        // too.
        std::string message;
    };
    write_audio(path("ten.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10, 22050,
                test_signal(500, 10, 0.5f, 28));
    // Status 2 is for options that are wrong whatever the file, such as 12 bits or a level of 2.
    // Status 1 is for good options that the chosen format cannot honour: 32 is one of the four
    // depths, but FLAC does not hold it.
    const test_case refusals[] = {
        {"bits beside float",
         {"render", "in.wav", "x.wav", "-b", "16", "--float"},
         2,
         "ombrel: --bits and --float exclude each other (see ombrel render --help)\n"},
        {"bits outside the four",
         {"render", "in.wav", "x.wav", "-b", "12"},
         2,
         "ombrel: --bits: '12' is not 8, 16, 24 or 32 (see ombrel render --help)\n"},
        {"bits of a lossy codec",
         {"render", "in.wav", "x.ogg", "-b", "16"},
         1,
         "ombrel: --bits: '.ogg' files hold no integer samples\n"},
        {"bits the container lacks",
         {"render", "in.wav", "x.flac", "-b", "32"},
         1,
         "ombrel: --bits 32: '.flac' files hold no 32-bit samples\n"},
        {"compression of an uncompressed format",
         {"render", "in.wav", "x.wav", "--compression", "0.5"},
         1,
         "ombrel: --compression: WAV 16-bit is not compressed (use .flac, .ogg, .opus or .mp3)\n"},
        {"more channels than the container holds",
         {"render", "ten.wav", "x.flac"},
         1,
         "ombrel: cannot write 'x.flac': FLAC holds 1 to 8 channels, not 10\n"},
        {"compression out of range",
         {"render", "in.wav", "x.flac", "--compression", "2"},
         2,
         "ombrel: --compression: 2 is outside 0 to 1 (see ombrel render --help)\n"},
    };
    for (const test_case &c : refusals) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.message);
        // Each row writes to x with some extension, and three of them share x.flac, so a file left
        // by one refusal would fail the later rows as well.
        EXPECT_FALSE(fs::exists(path(std::string("x.") + extension_of_name(c.args[2]))));
    }
}

// A WAV that may pass what RIFF can state is written as RF64, which stays a
// WAV while small; AIFF and AU fail, before writing when the length is known
// to pass, else when it does. OMBREL_TEST_SIZE_LIMIT stands in for 4 GiB.
TEST_F(cli_program, OutputsPastWhatTheirFormatCanStateAreWrittenAsRf64OrRefused) {
    write_audio(path("hi.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 192000,
                test_signal(192000, 2, 0.5f, 21));
    for (const char *name : {"huge.aiff", "huge.au"}) {
        SCOPED_TRACE(name);
        // A given tail makes the length known in advance: 1 s of input and 3600 s of tail, 3601 x
        // 192000 frames x 2 channels x 4 bytes = 5531136000, past the 4294967296 of 4 GiB.
        const run_result result = run({"render", "hi.wav", name, "--tail", "3600", "-q"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string("ombrel: cannot write '") + name +
                                  "': its 5531136000 bytes of audio pass the 4 GiB an " +
                                  (std::string(name).ends_with(".aiff") ? "AIFF" : "AU") +
                                  " file can state; use .w64, .rf64 or .caf\n");
        // With only the input in the folder, the refusal left no partial output.
        EXPECT_EQ(listing(), std::vector<std::string>{"hi.wav"});
    }

    // One second of 16-bit mono: 88200 bytes, then the tail.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(44100, 1, 0.5f, 22));
    ASSERT_EQ(run({"render", "in.wav", "plain.wav", "-q"}, dir).status, 0);
    // The first 12 bytes are RIFF, the size and WAVE, so the first chunk's name stands at offset
    // 12. Without the limit it is the format chunk, with no room kept before it.
    EXPECT_EQ(slurp(path("plain.wav")).substr(12, 4), "fmt ");
    run_options limited;
    // Above the 88200 bytes of the input but below input and tail together, so the length cannot
    // be ruled out or refused at the start.
    limited.environment = {"OMBREL_TEST_SIZE_LIMIT=100000"};
    ASSERT_EQ(run({"render", "in.wav", "grown.wav", "-q"}, dir, limited).status, 0);
    // RF64 turned back into a WAV: the room for its 64-bit sizes stays, as JUNK.
    EXPECT_EQ(slurp(path("grown.wav")).substr(0, 4), "RIFF");
    // This is the sign that the file began as RF64, since its first four bytes are by now the same
    // as a plain WAV's.
    EXPECT_EQ(slurp(path("grown.wav")).substr(12, 4), "JUNK");
    const audio_clip grown = read_audio(path("grown.wav"));
    EXPECT_EQ(grown.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(grown.frames, read_audio(path("plain.wav")).frames);

    // The input alone fits in 100000 bytes, so writing starts and fails once the tail passes the
    // limit. That is why the message says 'would pass' and gives no total.
    const run_result aiff = run({"render", "in.wav", "grown.aiff", "-q"}, dir, limited);
    EXPECT_EQ(aiff.status, 1);
    EXPECT_EQ(aiff.err,
              "ombrel: cannot write 'grown.aiff': its audio would pass the 100000 bytes an AIFF "
              "file can state; use .w64, .rf64 or .caf\n");
    // Now the input's 88200 bytes are past the limit by themselves, so the refusal can come before
    // writing and can state that figure.
    limited.environment = {"OMBREL_TEST_SIZE_LIMIT=50000"};
    EXPECT_EQ(run({"render", "in.wav", "grown.au", "-q"}, dir, limited).err,
              "ombrel: cannot write 'grown.au': its 88200 bytes of audio pass the 50000 bytes an "
              "AU file can state; use .w64, .rf64 or .caf\n");
    // Neither grown.aiff, given up midway, nor grown.au may remain. The check must stand before
    // the loop below, which adds more files.
    EXPECT_EQ(listing(), (std::vector<std::string>{"grown.wav", "hi.wav", "in.wav", "plain.wav"}));
    // Formats with 64-bit sizes, or none, have no such bound.
    for (const char *name : {"grown.w64", "grown.caf", "grown.flac"})
        EXPECT_EQ(run({"render", "in.wav", name, "-q"}, dir, limited).status, 0) << name;

    // The summary names the container the header shows, asked for or not.
    struct written_case {
        // The output's name comes first, as the checks below read it from there; options may
        // follow it.
        std::vector<std::string> args;
        // Runs under the limit as last set above, 50000 bytes. The input passes it, so these
        // outputs start as RF64 and must still be named WAV once the header has turned back.
        bool limited;
        const char *header;
        const char *named;
    };
    const written_case written[] = {
        {{"told.rf64"}, false, "RF64", "RF64 16-bit"},
        {{"typed.wav", "-t", "rf64"}, false, "RF64", "RF64 16-bit"},
        {{"small.wav"}, true, "RIFF", "WAV 16-bit"},
        {{"small-stereo.wav", "--stereo"}, true, "RIFF", "WAV 16-bit"},
    };
    for (const written_case &c : written) {
        SCOPED_TRACE(c.args[0]);
        // No -q here, because the summary line on stderr is what is being tested.
        std::vector<std::string> args = {"render", "in.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result result = run(args, dir, c.limited ? limited : run_options{});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(slurp(path(c.args[0])).substr(0, 4), c.header);
        // Only the start is compared; the figures after 'dithered, ' differ between the rows.
        EXPECT_TRUE(
            result.err.starts_with("ombrel: wrote '" + c.args[0] + "': " + c.named + " dithered, "))
            << result.err;
    }
}

}  // namespace
}  // namespace cli_test
