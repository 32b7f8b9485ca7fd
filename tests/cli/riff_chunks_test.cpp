// RIFF chunks that libsndfile neither reads nor writes (iXML, cue labels, a
// bext chunk over 10 KiB) and what RF64 leaves to WAV (cue points, loops):
// carried as they are into WAV and RF64, named where an output cannot hold
// them, and found after the audio of a WAV stream.
#include <cstring>
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}

std::string chunk(const std::string &id, const std::string &bytes) {
    return id + le(bytes.size(), 4) + bytes + (bytes.size() % 2 ? std::string(1, '\0') : "");
}

// The chunks of a RIFF or RF64 file, by identifier (the data chunk's size
// taken from ds64 in RF64).
std::vector<std::pair<std::string, std::string>> chunks_of(const std::string &file) {
    std::vector<std::pair<std::string, std::string>> found;
    uint64_t rf64_data = 0;
    for (size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        uint64_t size = 0;
        for (int b = 3; b >= 0; --b)
            size = size << 8 | static_cast<unsigned char>(file[at + 4 + b]);
        if (id == "ds64")
            for (int b = 7; b >= 0; --b)
                rf64_data = rf64_data << 8 | static_cast<unsigned char>(file[at + 16 + b]);
        if (id == "data" && size == 0xffffffff) size = rf64_data;
        found.emplace_back(id, file.substr(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return found;
}

std::string chunk_in(const std::string &file, const std::string &id, const std::string &kind = "") {
    for (const auto &[name, bytes] : chunks_of(file))
        if (name == id && bytes.compare(0, kind.size(), kind) == 0) return bytes;
    return "";
}

const std::string ixml =
    "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Rooms</PROJECT>"
    "</BWFXML>";

// A 16-bit mono WAV: a bext chunk whose coding history passes libsndfile's
// 10 KiB and an iXML chunk before the audio; cue points with a label, and
// a loop, after it.
std::string described_wav() {
    const std::string format =
        le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
    std::string samples;
    for (int i = 0; i < 4800; ++i)
        samples += le(static_cast<uint16_t>((i * 37) % 20000 - 10000), 2);
    std::string history;
    for (int i = 0; i < 900; ++i) history += "A=PCM,F=48000\r\n";
    std::string bext = "Scene 12";
    bext.resize(256, '\0');
    bext += std::string(32 + 32, '\0') + "2026-01-0112:00:00" + le(1728000000, 4) + le(0, 4) +
            le(1, 2) + std::string(64 + 190, '\0') + history;
    std::string cue = le(2, 4);
    for (uint32_t i = 1; i <= 2; ++i)
        cue += le(i, 4) + le(1000 * i, 4) + "data" + le(0, 4) + le(0, 4) + le(1000 * i, 4);
    const std::string adtl = "adtl" + chunk("labl", le(1, 4) + std::string("Verse\0", 6));
    const std::string smpl = le(0, 4) + le(0, 4) + le(20833, 4) + le(60, 4) + le(0, 4) + le(0, 4) +
                             le(0, 4) + le(1, 4) + le(0, 4) + le(0, 4) + le(0, 4) + le(1200, 4) +
                             le(3599, 4) + le(0, 4) + le(0, 4);
    const std::string body = "WAVE" + chunk("fmt ", format) + chunk("bext", bext) +
                             chunk("iXML", ixml) + chunk("data", samples) + chunk("cue ", cue) +
                             chunk("LIST", adtl) + chunk("smpl", smpl);
    return "RIFF" + le(body.size(), 4) + body;
}

// What ffmpeg reads of the cue points and their labels: chapters.
std::string chapters(const std::string &name, const fs::path &dir) {
    return tool_output("/usr/bin/ffprobe",
                       {"-v", "error", "-show_entries", "chapter=start:chapter_tags=title", "-of",
                        "compact", name},
                       dir);
}

TEST_F(cli_program, RiffChunksGoIntoWavAndRf64AndAreNamedWhereTheyCannot) {
    const std::string in = described_wav();
    std::ofstream(path("in.wav"), std::ios::binary) << in;
    const std::string two_chapters = "chapter|start=1000|tag:title=Verse\nchapter|start=2000\n";
    ASSERT_EQ(chapters("in.wav", dir), two_chapters);
    run_options limited;
    limited.environment = {"OMBREL_TEST_SIZE_LIMIT=100000"};
    struct test_case {
        const char *output;
        bool limited;  // written as RF64, which turns back into a WAV
        const char *header;
    };
    for (const test_case &c : {test_case{"out.wav", false, "RIFF"},
                               {"out.rf64", false, "RF64"},
                               {"grown.wav", true, "RIFF"}}) {
        SCOPED_TRACE(c.output);
        const run_result result =
            run({"render", "in.wav", c.output, "-q"}, dir, c.limited ? limited : run_options{});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string out = slurp(path(c.output));
        EXPECT_EQ(out.substr(0, 4), c.header);
        EXPECT_EQ(chunk_in(out, "iXML"), ixml);
        EXPECT_EQ(chunk_in(out, "LIST", "adtl"), chunk_in(in, "LIST", "adtl"));
        EXPECT_EQ(chunk_in(out, "bext").size(), chunk_in(in, "bext").size());
        EXPECT_EQ(chunk_in(out, "cue "), chunk_in(in, "cue "));
        EXPECT_EQ(chunk_in(out, "smpl").substr(28), chunk_in(in, "smpl").substr(28));
        EXPECT_EQ(chapters(c.output, dir), two_chapters);
    }
    // libsndfile reads the cue points and the loop of the one that became a
    // WAV, and sees the audio end where it did.
    const std::string info = tool_output("/usr/bin/sndfile-info", {"grown.wav"}, dir);
    for (const char *line : {"Count : 2", "Loop Count   : 1", "iXML : "})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;
    EXPECT_EQ(read_audio(path("grown.wav")).frames, read_audio(path("out.wav")).frames);

    // Named where they cannot go, in the line and the JSON.
    const std::string pieces = "cue points, loops, bext chunk, iXML chunk and cue labels";
    for (const char *output : {"out.flac", "out.w64", "out.aiff"}) {
        SCOPED_TRACE(output);
        const run_result result = run({"render", "in.wav", output, "--json"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "ombrel: '" + std::string(output) + "' cannot hold the " + pieces +
                                  " of 'in.wav': left out\n");
        EXPECT_NE(result.out.find("\"metadata_left_out\": [\"cue points\", \"loops\", \"bext "
                                  "chunk\", \"iXML chunk\", \"cue labels\"]"),
                  std::string::npos)
            << result.out;
    }
}

// From a pipe, libsndfile reads the header to the audio and stops: what
// follows the audio is read on and carried; what it passed over before the
// audio is named.
TEST_F(cli_program, ChunksAfterTheAudioOfAWavStreamGoOver) {
    std::ofstream(path("in.wav"), std::ios::binary) << described_wav();
    const run_result piped = run(
        {"-c", "cat in.wav | " + std::string(OMBREL_PROGRAM_PATH) + " render - out.wav -q --json"},
        dir, shell());
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err,
              "ombrel: 'out.wav' cannot hold the iXML chunk (unread before a pipe's audio) and "
              "bext chunk (unread before a pipe's audio) of '-': left out\n");
    const std::string out = slurp(path("out.wav"));
    EXPECT_EQ(chunk_in(out, "cue "), chunk_in(slurp(path("in.wav")), "cue "));
    EXPECT_EQ(chapters("out.wav", dir), "chapter|start=1000|tag:title=Verse\nchapter|start=2000\n");
    EXPECT_NE(tool_output("/usr/bin/sndfile-info", {"out.wav"}, dir).find("Loop Count   : 1"),
              std::string::npos);
    // Into a FLAC, named.
    const run_result flac =
        run({"-c", "cat in.wav | " + std::string(OMBREL_PROGRAM_PATH) + " render - out.flac -q"},
            dir, shell());
    EXPECT_EQ(flac.err,
              "ombrel: 'out.flac' cannot hold the iXML chunk (unread before a pipe's audio), bext "
              "chunk (unread before a pipe's audio), cue points, cue labels and loops of '-': "
              "left out\n");
}

// The 16-bit mono audio and format of the files below.
const std::string short_format =
    le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
std::string short_samples() {
    std::string samples;
    for (int i = 0; i < 4800; ++i)
        samples += le(static_cast<uint16_t>((i * 37) % 20000 - 10000), 2);
    return samples;
}
// An even length, which every reader pads alike.
const std::string short_ixml = "<BWFXML><PROJECT>Rooms</PROJECT></BWFXML>\n";

// A W64 with an iXML chunk after its audio that states `ixml_size` bytes
// with its header (its true size where 0).
std::string w64_with_ixml(uint64_t ixml_size) {
    const std::string tail("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
    const auto w64_chunk = [&tail](const std::string &id, const std::string &bytes, uint64_t size) {
        std::string c = id + tail + le(size ? size : 24 + bytes.size(), 8) + bytes;
        return c + std::string((8 - c.size() % 8) % 8, '\0');
    };
    const std::string body = "wave" + tail + w64_chunk("fmt ", short_format, 0) +
                             w64_chunk("data", short_samples(), 0) +
                             w64_chunk("iXML", short_ixml, ixml_size);
    return "riff" + std::string("\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 12) +
           le(24 + body.size(), 8) + body;
}

// An RF64 with an iXML chunk before its audio, whose ds64 chunk states
// `data_size` bytes of audio (the true size where 0).
std::string rf64_with_ixml(uint64_t data_size) {
    const std::string samples = short_samples();
    const std::string rest = chunk("fmt ", short_format) + chunk("iXML", short_ixml) + "data" +
                             le(0xffffffff, 4) + samples;
    const std::string ds64 = le(4 + 36 + rest.size(), 8) +
                             le(data_size ? data_size : samples.size(), 8) + le(4800, 8) + le(0, 4);
    return "RF64" + le(0xffffffff, 4) + "WAVE" + chunk("ds64", ds64) + rest;
}

// A chunk that states more than the file holds ends the walk over the
// chunks, as libsndfile's reading ends there too; a size of 2^63 or more is
// no exception.
TEST_F(cli_program, ChunksStatingMoreThanTheFileHoldsAreNotCarried) {
    struct test_case {
        const char *name;
        std::string file;
        bool carried;
    };
    for (const test_case &c : {test_case{"in.w64", w64_with_ixml(0), true},
                               {"too_long.w64", w64_with_ixml(1 << 20), false},
                               {"top_bit.w64", w64_with_ixml(uint64_t{1} << 63), false},
                               {"all_bits.w64", w64_with_ixml(~uint64_t{7}), false},
                               {"in.rf64", rf64_with_ixml(0), true},
                               {"top_bit.rf64", rf64_with_ixml(uint64_t{1} << 63), true}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(path(c.name), std::ios::binary) << c.file;
        const run_result result = run({"render", c.name, "out.wav", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(chunk_in(slurp(path("out.wav")), "iXML"), c.carried ? short_ixml : "");
    }
}

// Whether the program runs under a sanitizer, whose shadow memory takes
// more address space than any limit below leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif
#else
constexpr bool under_sanitizer = false;
#endif

// An input whose chunk cannot be held in the memory the program may have
// fails alone, as any other failure of one input does, one at a time and in
// workers alike: said as out of memory, in the JSON too.
TEST_F(cli_program, AnInputThatRunsOutOfMemoryFailsAloneInABatch) {
    if (under_sanitizer) GTEST_SKIP() << "a sanitizer's shadow memory passes the limit";
    // An iXML chunk of 8 GiB, held by a sparse file, with the program limited
    // to 4 GiB of address space.
    const uint64_t ixml_bytes = uint64_t{8} << 30;
    std::ofstream(path("big.w64"), std::ios::binary) << w64_with_ixml(24 + ixml_bytes);
    fs::resize_file(path("big.w64"), fs::file_size(path("big.w64")) + ixml_bytes);
    std::ofstream(path("in.w64"), std::ios::binary) << w64_with_ixml(0);
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string folder = std::string("j") + jobs;
        fs::create_directory(dir / folder);
        const run_result result = run(
            {"-c", "ulimit -v 4194304 && exec " + std::string(OMBREL_PROGRAM_PATH) +
                       " render big.w64 in.w64 -o " + folder + " -t wav -j " + jobs + " -q --json"},
            dir, shell());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ombrel: out of memory\nombrel: 1 of 2 inputs failed\n");
        EXPECT_EQ(listing(dir / folder), std::vector<std::string>{"in.wav"});
        EXPECT_NE(result.out.find("\"error\": \"out of memory\""), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace cli_test
