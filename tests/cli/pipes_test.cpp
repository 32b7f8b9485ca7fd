// Standard input and output: audio through pipes, nothing else beside it.
#include <csignal>
#include <cstring>
#include <fstream>
#include <utility>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
    return value;
}

// The 32-bit size fields of a WAV: RIFF's and the data chunk's.
std::pair<uint32_t, uint32_t> wav_sizes(const std::string &bytes) {
    for (size_t chunk = 12; chunk + 8 <= bytes.size(); chunk += 8 + le32(bytes, chunk + 4))
        if (bytes.compare(chunk, 4, "data") == 0) return {le32(bytes, 4), le32(bytes, chunk + 4)};
    return {le32(bytes, 4), 0};
}

TEST_F(cli_program, StandardInputAndOutputCarryAudioAndNothingElse) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                test_signal(44100, 2, 0.5f, 19));
    const std::string program = OMBREL_PROGRAM_PATH;
    // 6 s of stereo float: more than the program holds back before it sends.
    const run_result file = run({"render", "in.wav", "file.wav", "--tail", "5", "-q"}, dir);
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string file_bytes = slurp(path("file.wav"));

    // Through pipes both ways: the same audio, the lengths stated as unknown.
    const run_result piped =
        run({"-c", "cat in.wav | " + program + " render - -t wav - --tail 5 | cat > piped.wav"},
            dir, shell());
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("ombrel: wrote '-': WAV float, 2 channels"), std::string::npos)
        << "the summary goes to standard error: " << piped.err;
    const std::string piped_bytes = slurp(path("piped.wav"));
    EXPECT_EQ(wav_sizes(piped_bytes), std::make_pair(0xffffffffu, 0xffffffffu));
    EXPECT_EQ(
        count_mismatches(read_audio(path("piped.wav")).frames, read_audio(path("file.wav")).frames),
        0u);
    EXPECT_EQ(piped_bytes.size(), file_bytes.size());

    // A 24-bit stereo input keeps its layout: the extensible WAV streams too.
    write_audio(path("in24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100,
                test_signal(44100, 2, 0.5f, 24));
    const run_result extensible =
        run({"-c", program + " render in24.wav -t wav - --tail 5 -q | cat > piped24.wav"}, dir,
            shell());
    ASSERT_EQ(extensible.status, 0) << extensible.err;
    EXPECT_EQ(wav_sizes(slurp(path("piped24.wav"))), std::make_pair(0xffffffffu, 0xffffffffu));
    EXPECT_EQ(read_audio(path("piped24.wav")).frame_count(), 6u * 44100);

    // An AU of unknown length, piped on: read to its end without a word.
    const run_result au = run({"-c", program + " render in.wav -t au - --tail 5 -q | " + program +
                                         " render - -t wav - --mix 0 --tail 0 -q | cat > au.wav"},
                              dir, shell());
    EXPECT_EQ(au.status, 0);
    EXPECT_EQ(au.err, "");
    EXPECT_EQ(read_audio(path("au.wav")).frame_count(), 6u * 44100);

    // A reader that goes away ends the program by SIGPIPE, as it does cat.
    const run_result cut = run({"-c", "(" + program +
                                          " render in.wav -t wav - --tail 30 -q; echo $? > "
                                          "status) | head -c 100 > /dev/null; cat status"},
                               dir, shell());
    EXPECT_EQ(cut.out, std::to_string(128 + SIGPIPE) + "\n") << cut.err;
    fs::remove(path("status"));

    // A short output fits what is held: it goes whole, with its lengths.
    const run_result short_piped = run(
        {"-c", program + " render in.wav -t wav - --tail 0 -q | cat > short.wav"}, dir, shell());
    ASSERT_EQ(short_piped.status, 0) << short_piped.err;
    const std::string short_bytes = slurp(path("short.wav"));
    EXPECT_EQ(wav_sizes(short_bytes).first, short_bytes.size() - 8);
    EXPECT_EQ(read_audio(path("short.wav")).frame_count(), 44100u);

    // /dev/stdout to a file, and JSON beside audio on standard output: the
    // file is the one a named output gets (but for the time in its PEAK
    // chunk), the JSON on standard error.
    const run_result to_file =
        run({"render", "in.wav", "/dev/stdout", "-t", "wav", "--tail", "5", "--json"}, dir);
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    std::ofstream(path("stdout.wav"), std::ios::binary) << to_file.out;
    EXPECT_EQ(to_file.out.size(), file_bytes.size());
    EXPECT_EQ(wav_sizes(to_file.out), wav_sizes(file_bytes));
    EXPECT_EQ(count_mismatches(read_audio(path("stdout.wav")).frames,
                               read_audio(path("file.wav")).frames),
              0u);
    EXPECT_EQ(to_file.err.rfind("{\"input\": \"in.wav\", \"output\": \"/dev/stdout\"", 0), 0u)
        << to_file.err;

    // The impulse response on standard output, its figures on standard error.
    const run_result impulse = run({"impulse", "-", "-t", "wav", "--rate", "8000"}, dir);
    ASSERT_EQ(impulse.status, 0) << impulse.err;
    EXPECT_EQ(impulse.out.rfind("RIFF", 0), 0u);
    EXPECT_NE(impulse.err.find("T30 "), std::string::npos) << impulse.err;

    // `--` ends the options: a file whose name starts with a dash.
    fs::copy_file(path("in.wav"), path("-dash.wav"));
    const run_result dashed =
        run({"render", "--tail", "0", "-q", "--", "-dash.wav", "-out.wav"}, dir);
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(read_audio(path("-out.wav")).frame_count(), 44100u);

    struct test_case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    };
    const test_case refusals[] = {
        {"no format for standard output",
         {"-c", program + " render in.wav - | cat"},
         "ombrel: no output format for '-': it has no extension; name one with -t"},
        {"a header written last, to a pipe",
         {"-c", program + " render in.wav -t aiff - | cat"},
         "ombrel: cannot write '-': AIFF cannot go to a pipe"},
        {"an unknown -t",
         {"-c", program + " render in.wav -t xyz out.wav"},
         "ombrel: unknown output format 'xyz' (use wav, flac"},
        {"standard input into a folder",
         {"-c", program + " render - -o . < in.wav"},
         "ombrel: '-' has no name to give its output in '.'"},
        {"a CAF from a pipe",
         {"-c", "cat in.caf | " + program + " render - -t wav -"},
         "ombrel: cannot read '-': libsndfile cannot read CAF from a pipe; from a pipe only WAV, "
         "AIFF, AU, Ogg and MP3 can be read\n"},
    };
    ASSERT_EQ(run({"render", "in.wav", "in.caf", "--tail", "0", "-q"}, dir).status, 0);
    const std::vector<std::string> before = listing();
    for (const test_case &c : refusals) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir, shell());
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(listing(), before);
    }
}

// Streams whose header states no length, as writers that cannot seek back
// write them: read to their end, and nothing said of it.
TEST_F(cli_program, StreamsOfUnknownLengthAreReadToTheirEndWithoutAWord) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                test_signal(44100, 2, 0.5f, 41));
    const std::string program = OMBREL_PROGRAM_PATH;
    struct test_case {
        const char *writer;
        std::string command;
        size_t frames;
    };
    const test_case cases[] = {
        // More than the MiB the program holds: 0xFFFFFFFF as the lengths.
        {"ombrel", program + " render in.wav -t wav - --tail 5 -q", 6 * 44100},
        {"ffmpeg", "ffmpeg -v error -f lavfi -i sine=d=3:r=44100 -f wav -", 3 * 44100},
        // 0x7FFFF000 in a WAV, 0x7F000000 in an AIFF's SSND chunk.
        {"sox wav", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 3 sine 440 2>/dev/null", 3 * 44100},
        {"sox aiff", "sox -n -r 44100 -c 2 -b 16 -t aiff - synth 3 sine 440 2>/dev/null",
         3 * 44100},
        {"sox au", "sox -n -r 44100 -c 1 -b 16 -t au - synth 3 sine 440 2>/dev/null", 3 * 44100},
    };
    for (const test_case &c : cases) {
        for (const char *option : {"", " --ignore-length"}) {
            SCOPED_TRACE(std::string(c.writer) + option);
            const run_result result =
                run({"-c", c.command + " | " + program + " render - out.wav --tail 0 -q" + option},
                    dir, shell());
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(read_audio(path("out.wav")).frame_count(), c.frames);
        }
    }
}

// A WAV stream past 4 GiB, of which its placeholder of 0xFFFFFFFF bytes
// would leave the last frames out: generated as it is read, never stored.
// 536,870,930 mono double frames, the last 30 a ramp, read to their end, as
// ffmpeg reads them.
TEST_F(cli_program, AWavStreamOfUnknownLengthIsReadPastFourGiB) {
    std::ofstream(path("stream.py")) << R"(import struct, sys
out = sys.stdout.buffer
fmt = struct.pack('<HHIIHH', 3, 1, 8000, 64000, 8, 64)
out.write(b'RIFF' + struct.pack('<I', 0xffffffff) + b'WAVE' + b'fmt ' + struct.pack('<I', 16)
          + fmt + b'data' + struct.pack('<I', 0xffffffff))
zeros = bytes(1 << 20)
left = 536870900 * 8
while left:
    n = min(left, len(zeros))
    out.write(zeros[:n])
    left -= n
out.write(struct.pack('<30d', *[(i + 1) / 64 for i in range(30)]))
)";
    const std::string stream = "/usr/bin/python3 stream.py | ";
    const run_result rendered =
        run({"-c", stream + OMBREL_PROGRAM_PATH +
                       " render - -t au - --tail 0 --mix 0 --json 2>summary.json | tail -c 240 "
                       ">ombrel.raw"},
            dir, shell());
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const std::string summary = slurp(path("summary.json"));
    EXPECT_NE(summary.find("\"frames\": 536870930,"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("truncated"), std::string::npos) << summary;
    std::string ramp;
    for (int i = 1; i <= 30; ++i) {
        const double value = i / 64.0;
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        for (int b = 7; b >= 0; --b) ramp += static_cast<char>(bits >> (8 * b) & 0xff);
    }
    EXPECT_EQ(slurp(path("ombrel.raw")), ramp);
    const run_result ffmpeg = run(
        {"-c", stream + "ffmpeg -v error -f wav -i - -af atrim=start_sample=536870900 -f f64be - "
                        ">ffmpeg.raw"},
        dir, shell());
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    EXPECT_EQ(slurp(path("ffmpeg.raw")), ramp);
}

// Standard output appended to a file (`>>`), or not at the file's start:
// the bytes go as to a pipe, after what the file held, and a format whose
// header is written last is refused there.
TEST_F(cli_program, AnOutputAppendedToAFileIsWrittenAsAStream) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                test_signal(4410, 2, 0.5f, 42));
    const std::string render = std::string(OMBREL_PROGRAM_PATH) + " render in.wav - -t wav -q";
    // Held whole (its true lengths), and longer than what is held (unknown).
    for (const char *tail : {"0", "10"}) {
        SCOPED_TRACE(tail);
        const std::string options = std::string(" --tail ") + tail;
        ASSERT_EQ(run({"-c", render + options + " | cat >piped.wav"}, dir, shell()).status, 0);
        const std::string piped = slurp(path("piped.wav"));
        for (const std::string before : {"", "take 1\n"}) {
            std::ofstream(path("out.wav"), std::ios::binary) << before;
            const run_result appended = run({"-c", render + options + " >>out.wav"}, dir, shell());
            ASSERT_EQ(appended.status, 0) << appended.err;
            EXPECT_TRUE(slurp(path("out.wav")) == before + piped);
            if (before.empty()) continue;
            // Not at its start, without appending.
            const run_result after =
                run({"-c", "{ printf '" + before + "'; " + render + options + "; } >next.wav"}, dir,
                    shell());
            ASSERT_EQ(after.status, 0) << after.err;
            EXPECT_TRUE(slurp(path("next.wav")) == before + piped);
        }
        EXPECT_EQ(read_audio(path("piped.wav")).frame_count(),
                  std::string(tail) == "0" ? 4410u : 4410u + 10 * 44100);
    }
    // A new file appended to is a WAV that other programs read.
    fs::remove(path("out.wav"));
    ASSERT_EQ(run({"-c", render + " --tail 0 >>out.wav"}, dir, shell()).status, 0);
    run_options ffprobe;
    ffprobe.program = "/usr/bin/ffprobe";
    EXPECT_EQ(run({"-v", "error", "-show_entries", "stream=duration_ts", "-of",
                   "default=noprint_wrappers=1", "out.wav"},
                  dir, ffprobe)
                  .out,
              "duration_ts=4410\n");
    const std::string before = slurp(path("out.wav"));
    const run_result aiff =
        run({"-c", std::string(OMBREL_PROGRAM_PATH) + " render in.wav - -t aiff >>out.wav"}, dir,
            shell());
    EXPECT_EQ(aiff.status, 1);
    EXPECT_EQ(aiff.err.rfind("ombrel: cannot write '-': AIFF cannot be appended to a file", 0), 0u)
        << aiff.err;
    EXPECT_TRUE(slurp(path("out.wav")) == before);
}

// An MP3 whose ID3v2 tag holds a cover larger than libsndfile skips in a
// pipe: read from one as from its file. And libmpg123's own notes on an MP3
// whose Xing header states another length stay off standard error.
TEST_F(cli_program, AnMp3WithACoverIsReadFromAPipeAndLibmpg123KeepsItsNotes) {
    write_audio(path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                test_signal(44100, 2, 0.5f, 43));
    const run_result made =
        run({"-c",
             "ffmpeg -v error -f lavfi -i testsrc=size=3000x3000 -frames:v 1 cover.png && "
             "ffmpeg -v error -i tone.wav -i cover.png -map 0 -map 1 -c:v copy -id3v2_version 3 "
             "-metadata title=Take cover.mp3"},
            dir, shell());
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_GT(fs::file_size(path("cover.png")), 100000u);
    const run_result piped = run({"-c", "cat cover.mp3 | " + std::string(OMBREL_PROGRAM_PATH) +
                                            " render - piped.wav --tail 0 --mix 0 -q"},
                                 dir, shell());
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Its tag read too: the title goes over, the cover is named.
    EXPECT_EQ(piped.err, "ombrel: 'piped.wav' cannot hold the picture of '-': left out\n");
    ASSERT_EQ(run({"render", "cover.mp3", "file.wav", "--tail", "0", "--mix", "0", "-q"}, dir).err,
              "ombrel: 'file.wav' cannot hold the picture of 'cover.mp3': left out\n");
    const audio_clip from_pipe = read_audio(path("piped.wav"));
    EXPECT_GE(from_pipe.frame_count(), 44100u);
    EXPECT_TRUE(from_pipe.frames == read_audio(path("file.wav")).frames);
    EXPECT_TRUE(slurp(path("piped.wav")) == slurp(path("file.wav")));

    // Cut, and twice over: libmpg123 finds the Xing header's length off, and
    // only the program's own line is said.
    const std::string mp3 = slurp(path("cover.mp3"));
    std::ofstream(path("cut.mp3"), std::ios::binary) << mp3.substr(0, mp3.size() - 8000);
    std::ofstream(path("twice.mp3"), std::ios::binary) << mp3 << mp3;
    const run_result cut = run({"render", "cut.mp3", "out.wav", "-q"}, dir);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err.rfind("ombrel: 'cut.mp3' is truncated or damaged (it ends early)", 0), 0u)
        << cut.err;
    EXPECT_EQ(cut.err.find("Xing"), std::string::npos) << cut.err;
    const run_result twice = run({"render", "twice.mp3", "out.wav", "-q"}, dir);
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(twice.err, "ombrel: 'out.wav' cannot hold the picture of 'twice.mp3': left out\n");
}

}  // namespace
}  // namespace cli_test
