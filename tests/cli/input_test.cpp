// Inputs: truncated and damaged files, headers that lie, and a FIFO that
// has no writer yet.
#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

void truncate_to(const std::string &path, size_t bytes) { fs::resize_file(path, bytes); }

void damage_middle(const std::string &path) {
    std::string bytes = slurp(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 200; ++i) bytes[i] ^= 0x5a;
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(cli_program, TruncatedAndDamagedInputsAreReportedAndWhatWasReadIsRendered) {
    struct test_case {
        const char *name;
        int format;
        void (*spoil)(const std::string &);
        std::string reason;
        bool knows_expected;
    };
    const test_case cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         [](const std::string &p) { truncate_to(p, 44 + 2 * 2 * 10000 + 2); },
         "its header promises more data than the file holds", true},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
         [](const std::string &p) { truncate_to(p, fs::file_size(p) / 2); },
         "its header promises more data than the file holds", true},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         [](const std::string &p) { truncate_to(p, fs::file_size(p) / 2); }, "", true},
        {"bad.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, damage_middle, "the FLAC decoder reports",
         true},
        {"bad.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, damage_middle,
         "the Ogg stream has damaged pages", false},

    };
    const int rate = 44100;
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_audio(path(c.name), c.format, 2, rate, test_signal(44100, 2, 0.5f, 11));
        c.spoil(path(c.name));
        const run_result result =
            run({"render", c.name, "out.wav", "--tail", "0", "--mix", "0", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string head = "ombrel: '" + std::string(c.name) + "' is truncated or damaged (";
        ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        const size_t written = read_audio(path("out.wav")).frame_count();
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, 44100u);
        const std::string figures =
            c.knows_expected ? "): 44100 frames expected, " + std::to_string(written) + " read"
                             : std::to_string(written) + " read";
        EXPECT_NE(result.err.find(figures + "; rendering what was read\n"), std::string::npos)
            << result.err;
    }
    // A cut Ogg file has no page that ends its stream; a whole one whose
    // only page of audio ends it (as ffmpeg writes short ones) is whole.
    write_audio(path("cut.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, rate,
                test_signal(44100, 2, 0.5f, 13));
    truncate_to(path("cut.ogg"), fs::file_size(path("cut.ogg")) * 3 / 4);
    EXPECT_EQ(run({"render", "cut.ogg", "out.wav", "-q"}, dir)
                  .err.rfind("ombrel: 'cut.ogg' is truncated or damaged (the Ogg stream ends "
                             "before its last page)",
                             0),
              0u);
    write_audio(path("six.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, rate,
                test_signal(4410, 6, 0.5f, 14));
    run_options ffmpeg;
    ffmpeg.program = "/usr/bin/ffmpeg";
    ASSERT_EQ(run({"-v", "error", "-i", "six.wav", "six.ogg"}, dir, ffmpeg).status, 0);
    EXPECT_EQ(run({"render", "six.ogg", "out.wav", "-q"}, dir).err, "");
    // A whole file says nothing, and neither does a WAV written to a pipe,
    // whose header states no length (a placeholder of 0xFFFFFFFF).
    write_audio(path("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, rate,
                test_signal(5000, 1, 0.5f, 12));
    EXPECT_EQ(run({"render", "whole.flac", "out.wav", "-q"}, dir).err, "");
    write_audio(path("piped.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate,
                test_signal(5000, 1, 0.5f, 12));
    std::string piped = slurp(path("piped.wav"));
    ASSERT_EQ(piped.substr(36, 4), "data");
    for (const size_t field : {size_t{4}, size_t{40}}) piped.replace(field, 4, "\xff\xff\xff\xff");
    std::ofstream(path("piped.wav"), std::ios::binary) << piped;
    const run_result streamed = run({"render", "piped.wav", "out.wav", "--tail", "0", "-q"}, dir);
    EXPECT_EQ(streamed.err, "");
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 5000u);
}

// Headers written byte by byte, saying what a damaged or hostile file says.
std::string little_endian(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}

std::string big_endian(uint64_t value, int bytes) {
    std::string out = little_endian(value, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

// `frames` frames of a 16-bit mono ramp, in either byte order.
std::string ramp_bytes(size_t frames, bool big) {
    std::string out;
    for (size_t i = 0; i < frames; ++i)
        out += big ? big_endian(i * 97, 2) : little_endian(i * 97, 2);
    return out;
}

// A mono WAV whose format chunk and data length say what is given.
std::string wav_bytes(uint32_t rate_hz, uint16_t tag, uint16_t bits, uint32_t stated_bytes,
                      size_t frames) {
    const std::string format = little_endian(tag, 2) + little_endian(1, 2) +
                               little_endian(rate_hz, 4) + little_endian(rate_hz * 2ull, 4) +
                               little_endian(2, 2) + little_endian(bits, 2);
    const std::string body = "WAVEfmt " + little_endian(format.size(), 4) + format + "data" +
                             little_endian(stated_bytes, 4) + ramp_bytes(frames, false);
    return "RIFF" + little_endian(body.size(), 4) + body;
}

// A 16-bit mono WAV at 48000 Hz of `samples`, stating `stated_bytes` of
// them, with `after` following the data chunk.
std::string mono_wav(uint32_t stated_bytes, const std::string &samples,
                     const std::string &after = "") {
    const std::string format = little_endian(1, 2) + little_endian(1, 2) + little_endian(48000, 4) +
                               little_endian(96000, 4) + little_endian(2, 2) + little_endian(16, 2);
    const std::string body = "WAVEfmt " + little_endian(format.size(), 4) + format + "data" +
                             little_endian(stated_bytes, 4) + samples + after;
    return "RIFF" + little_endian(body.size(), 4) + body;
}

// 4800 frames of digital silence, then 1000 of a ramp: audio whose first
// bytes after a stated end of 0 or 1000 bytes read as no chunk only by
// their values' accident of being zero.
std::string silence_then_ramp() { return std::string(2 * 4800, '\0') + ramp_bytes(1000, false); }

std::string honest_wav(size_t frames) {
    return wav_bytes(48000, 1, 16, static_cast<uint32_t>(2 * frames), frames);
}

// A mono 16-bit AIFF of 100 frames whose rate is the 80-bit number given.
std::string aiff_bytes(const std::string &rate) {
    const std::string comm = big_endian(1, 2) + big_endian(100, 4) + big_endian(16, 2) + rate;
    const std::string ssnd = big_endian(0, 8) + ramp_bytes(100, true);
    const std::string body =
        "AIFFCOMM" + big_endian(comm.size(), 4) + comm + "SSND" + big_endian(ssnd.size(), 4) + ssnd;
    return "FORM" + big_endian(body.size(), 4) + body;
}

// A 16-bit AU at 8000 Hz holding 100 mono frames, whatever its header says.
std::string au_bytes(uint32_t offset, uint32_t stated_bytes, uint32_t channels) {
    return ".snd" + big_endian(offset, 4) + big_endian(stated_bytes, 4) + big_endian(3, 4) +
           big_endian(8000, 4) + big_endian(channels, 4) + ramp_bytes(100, true);
}

// A mono 16-bit AIFF at 44100 Hz of 100 frames of silence and 100 of a
// ramp, whose SSND chunk states `stated_bytes` of them.
std::string short_aiff(uint32_t stated_bytes) {
    const std::string comm = big_endian(1, 2) + big_endian(stated_bytes / 2, 4) +
                             big_endian(16, 2) + "\x40\x0e\xac\x44" + std::string(6, '\0');
    const std::string ssnd = big_endian(0, 8) + std::string(200, '\0') + ramp_bytes(100, true);
    const std::string body = "AIFFCOMM" + big_endian(comm.size(), 4) + comm + "SSND" +
                             big_endian(8 + stated_bytes, 4) + ssnd;
    return "FORM" + big_endian(body.size(), 4) + body;
}

TEST_F(cli_program, HeadersThatLieAboutRateSizeOrChannelsAreRefusedOrReported) {
    const std::string range = " Hz (the program takes 1 to 1000000 Hz)\n";
    const std::string zero_rate(10, '\0');
    const std::string negative_rate = "\xc0\x0e\xac\x44" + std::string(6, '\0');  // -44100
    const std::string rate_44100 = "\x40\x0e\xac\x44" + std::string(6, '\0');
    struct test_case {
        const char *name;
        std::string bytes;
        int status;
        std::string message;  // after "ombrel: 'NAME' " or "ombrel: cannot read 'NAME': "
    };
    const test_case cases[] = {
        {"300M.wav", wav_bytes(300000000, 1, 16, 200, 100), 1,
         "its header states a sample rate of 300000000" + range},
        {"max.wav", wav_bytes(2147483647, 1, 16, 200, 100), 1,
         "its header states a sample rate of 2147483647" + range},
        {"ffffffff.wav", wav_bytes(0xffffffff, 1, 16, 200, 100), 1,
         "its header states a sample rate of 4294967295" + range},
        {"0.wav", wav_bytes(0, 1, 16, 200, 100), 1, "its header states a sample rate of 0" + range},
        {"1000001.wav", wav_bytes(1000001, 1, 16, 200, 100), 1,
         "its header states a sample rate of 1000001" + range},
        {"1000000.wav", wav_bytes(1000000, 1, 16, 200, 100), 0, ""},
        {"1.wav", wav_bytes(1, 1, 16, 200, 100), 0, ""},
        {"0.aiff", aiff_bytes(zero_rate), 1, "its header states a sample rate of 0" + range},
        {"negative.aiff", aiff_bytes(negative_rate), 1,
         "its header states a sample rate of -44100" + range},
        {"44100.aiff", aiff_bytes(rate_44100), 0, ""},
        {"float16.wav", wav_bytes(48000, 3, 16, 200, 100), 1,
         "its header states float samples of 16 bits (float samples have 32 or 64)\n"},
        {"channels.au", au_bytes(24, 200, 0xffffffff), 1,
         "its header states 4294967295 channels\n"},
        {"fffffffe.au", au_bytes(24, 0xfffffffe, 1), 0,
         "has a damaged header (it states 4294967294 bytes of audio, the file holds 200): 100 "
         "frames in the file, 0 read; rendering what was read (--ignore-length reads to the "
         "end)\n"},
        {"offset.au", au_bytes(100000, 200, 1), 0,
         "is truncated or damaged (its header's data offset lies past the end of the file): 100 "
         "frames expected, 0 read; rendering what was read\n"},
        {"unknown-size.au", au_bytes(24, 0xffffffff, 1), 0, ""},
        {"data0.wav", wav_bytes(48000, 1, 16, 0, 1000), 0,
         "has a damaged header (it states 0 bytes of audio, the file holds 2000): 1000 frames in "
         "the file, 0 read; rendering what was read (--ignore-length reads to the end)\n"},
        {"short.wav", wav_bytes(48000, 1, 16, 100, 1000), 0,
         "has a damaged header (it states 100 bytes of audio, the file holds 2000): 1000 frames "
         "in the file, 50 read; rendering what was read (--ignore-length reads to the end)\n"},
        {"header-only.wav", wav_bytes(48000, 1, 16, 0, 0), 0, "holds no audio\n"},
        // Told from the file's size and what follows the stated end, not
        // from the samples: silence there is audio as well.
        {"silent0.wav", mono_wav(0, silence_then_ramp()), 0,
         "has a damaged header (it states 0 bytes of audio, the file holds 11600): 5800 frames "
         "in the file, 0 read; rendering what was read (--ignore-length reads to the end)\n"},
        {"silent1000.wav", mono_wav(1000, silence_then_ramp()), 0,
         "has a damaged header (it states 1000 bytes of audio, the file holds 11600): 5800 "
         "frames in the file, 500 read; rendering what was read (--ignore-length reads to the "
         "end)\n"},
        // Chunks after the audio are no audio, whatever their bytes.
        {"chunks-after.wav",
         mono_wav(9600, silence_then_ramp().substr(0, 9600),
                  "LIST" + little_endian(4, 4) + "INFO" + "junk" + little_endian(3, 4) +
                      std::string(4, '\0')),
         0, ""},
        {"short.aiff", short_aiff(100), 0,
         "has a damaged header (it states 100 bytes of audio, the file holds 400): 200 frames "
         "in the file, 50 read; rendering what was read (--ignore-length reads to the end)\n"},
        {"short.au", au_bytes(24, 100, 1), 0,
         "has a damaged header (it states 100 bytes of audio, the file holds 200): 100 frames "
         "in the file, 50 read; rendering what was read (--ignore-length reads to the end)\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        const run_result result =
            run({"render", c.name, "out.wav", "--tail", "0", "--mix", "0", "-q"}, dir);
        EXPECT_EQ(result.status, c.status) << result.err;
        const std::string name = "'" + std::string(c.name) + "'";
        const std::string said = c.message.empty() ? ""
                                 : c.status ? "ombrel: cannot read " + name + ": " + c.message
                                            : "ombrel: " + name + " " + c.message;
        EXPECT_EQ(result.err, said);
        EXPECT_EQ(fs::exists(path("out.wav")), c.status == 0);
        fs::remove(path("out.wav"));
    }

    // --ignore-length reads what the header leaves out, as from a true one.
    std::ofstream(path("true.wav"), std::ios::binary) << honest_wav(1000);
    std::ofstream(path("true.au"), std::ios::binary) << au_bytes(24, 200, 1);
    ASSERT_EQ(run({"render", "true.wav", "true-out.wav", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "true.au", "true-out.au", "-q"}, dir).status, 0);
    std::ofstream(path("true-silent.wav"), std::ios::binary)
        << mono_wav(11600, silence_then_ramp());
    ASSERT_EQ(run({"render", "true-silent.wav", "true-silent-out.wav", "-q"}, dir).status, 0);
    for (const auto &[lying, honest] : {std::pair{"data0.wav", "true-out.wav"},
                                        {"short.wav", "true-out.wav"},
                                        {"silent0.wav", "true-silent-out.wav"},
                                        {"fffffffe.au", "true-out.au"}}) {
        SCOPED_TRACE(lying);
        const std::string out = std::string("read-") + lying;
        const run_result result = run({"render", lying, out, "-q", "--ignore-length"}, dir);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(slurp(path(out)), slurp(path(honest)));
    }
    // --json gives the frames stated and read of a truncated input and of
    // one holding more than stated, null for a whole one.
    write_audio(path("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000,
                test_signal(1000, 1, 0.5f, 15));
    std::ofstream(path("cut.wav"), std::ios::binary)
        << slurp(path("whole.wav")).substr(0, 44 + 1200);
    for (const auto &[name, damage] :
         {std::pair{"cut.wav", "{\"frames_stated\": 1000, \"frames_read\": 600}"},
          {"short.wav", "{\"frames_stated\": 50, \"frames_read\": 50}"},
          {"whole.wav", "null"}}) {
        SCOPED_TRACE(name);
        const run_result result =
            run({"render", name, "out.wav", "--tail", "0", "-q", "--json"}, dir);
        EXPECT_NE(result.out.find(std::string("\"damage\": ") + damage + "}"), std::string::npos)
            << result.out;
    }
    // A true file reads the same with it.
    ASSERT_EQ(run({"render", "true.wav", "again.wav", "-q", "--ignore-length"}, dir).status, 0);
    EXPECT_EQ(slurp(path("again.wav")), slurp(path("true-out.wav")));
}

// A FIFO with no writer yet: the program says what it waits for, then reads
// what comes.
TEST_F(cli_program, AFifoWithoutAWriterIsWaitedForAndSaidSo) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::ofstream(path("in.wav"), std::ios::binary) << honest_wav(1000);
    // The writer comes once the program has spoken (or after 30 s, and the
    // test fails).
    const std::string script =
        "\"$0\" render fifo out.wav --tail 0 -q 2>err.txt & "
        "for i in $(seq 300); do grep -q waiting err.txt && break; sleep 0.1; done; "
        "cat in.wav >fifo; wait $!";
    run_options shell;
    shell.program = "/bin/sh";
    const run_result result = run({"-c", script, OMBREL_PROGRAM_PATH}, dir, shell);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(slurp(path("err.txt")), "ombrel: waiting for data on 'fifo'\n");
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 1000u);
}

}  // namespace
}  // namespace cli_test
