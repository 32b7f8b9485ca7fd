// Metadata: tags, the bext chunk, cue points, loops and the channel layout
// carried over where the output holds them, as other programs read them.
#include <cctype>
#include <cstring>
#include <functional>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// Writes `frames` with metadata set by `describe` before the samples.
void write_described(const std::string &path, int format, int channels,
                     const std::vector<float> &frames,
                     const std::function<void(SNDFILE *)> &describe) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    describe(file);
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

struct described {
    std::string title;
    bool has_broadcast = false;
    SF_BROADCAST_INFO broadcast{};
    SF_CUES cues{};
    bool has_instrument = false;
    SF_INSTRUMENT instrument{};
    std::vector<int> channel_map;
};

described read_described(const std::string &path) {
    described d;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return d;
    }
    if (const char *title = sf_get_string(file, SF_STR_TITLE)) d.title = title;
    d.has_broadcast =
        sf_command(file, SFC_GET_BROADCAST_INFO, &d.broadcast, sizeof d.broadcast) == SF_TRUE;
    sf_command(file, SFC_GET_CUE, &d.cues, sizeof d.cues);
    d.has_instrument =
        sf_command(file, SFC_GET_INSTRUMENT, &d.instrument, sizeof d.instrument) == SF_TRUE;
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        d.channel_map = map;
    sf_close(file);
    return d;
}

// Vorbis comments with their field names in upper case, which readers take
// in any case and libsndfile writes in lower case.
std::string upper_keys(std::string comments) {
    bool key = true;
    for (char &c : comments) {
        if (c == '=') key = false;
        if (c == '\n') key = true;
        if (key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return comments;
}

// A Broadcast WAV with tags, a time reference, cue points and a loop, in 5.1
// (mask 0x60F): everything a WAV output holds is carried over, and an output
// that cannot hold some of it says what it left out.
TEST_F(cli_program, MetadataAndTheChannelLayoutAreCarriedOverWhereTheOutputHoldsThem) {
    const std::vector<int> side_5_1 = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                       SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                       SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    write_described(path("in.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6,
                    test_signal(4800, 6, 0.5f, 31), [&](SNDFILE *file) {
                        sf_set_string(file, SF_STR_TITLE, "Take 7");
                        SF_BROADCAST_INFO broadcast{};
                        std::strcpy(broadcast.description, "Scene 12");
                        broadcast.time_reference_low = 1728000000u;  // 10 h at 48 kHz
                        broadcast.time_reference_high = 0;
                        sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
                        SF_CUES cues{};
                        cues.cue_count = 2;
                        for (uint32_t i = 0; i < 2; ++i) {
                            cues.cue_points[i].indx = static_cast<int32_t>(i + 1);
                            cues.cue_points[i].position = 1000 * (i + 1);
                            cues.cue_points[i].fcc_chunk = 0x61746164;  // "data"
                            cues.cue_points[i].sample_offset = 1000 * (i + 1);
                        }
                        sf_command(file, SFC_SET_CUE, &cues, sizeof cues);
                        SF_INSTRUMENT instrument{};
                        instrument.basenote = 57;
                        instrument.key_hi = instrument.velocity_hi = 127;
                        instrument.loop_count = 1;
                        instrument.loops[0] = {SF_LOOP_FORWARD, 1200, 3600, 0};
                        sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
                        sf_command(file, SFC_SET_CHANNEL_MAP_INFO,
                                   const_cast<int *>(side_5_1.data()),
                                   static_cast<int>(side_5_1.size() * sizeof(int)));
                    });
    const run_result result = run({"render", "in.wav", "out.wav", "--tail", "0", "-q"}, dir);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const described in = read_described(path("in.wav"));
    const described out = read_described(path("out.wav"));
    EXPECT_EQ(out.title, "Take 7");
    ASSERT_TRUE(out.has_broadcast);
    EXPECT_STREQ(out.broadcast.description, "Scene 12");
    EXPECT_EQ(out.broadcast.time_reference_low, 1728000000u);
    ASSERT_EQ(out.cues.cue_count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.cues.cue_points[i].position, in.cues.cue_points[i].position);
        EXPECT_EQ(out.cues.cue_points[i].sample_offset, 1000 * (i + 1));
    }
    ASSERT_TRUE(out.has_instrument);
    EXPECT_EQ(out.instrument.basenote, 57);
    ASSERT_EQ(out.instrument.loop_count, 1);
    EXPECT_EQ(out.instrument.loops[0].start, in.instrument.loops[0].start);
    EXPECT_EQ(out.instrument.loops[0].end, in.instrument.loops[0].end);
    EXPECT_EQ(out.channel_map, side_5_1);
    // As other programs read it.
    const std::string info = tool_output("/usr/bin/sndfile-info", {"out.wav"}, dir);
    for (const char *line :
         {"Channel Mask  : 0x60F", "INAM : Take 7", "bext : ", "Count : 2", "Loop Count   : 1"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;
    EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                          {"-v", "error", "-show_entries",
                           "stream=channel_layout:format_tags=title,time_reference", "-of",
                           "default=noprint_wrappers=1", "out.wav"},
                          dir),
              "channel_layout=5.1(side)\nTAG:title=Take 7\nTAG:time_reference=1728000000\n");

    // What FLAC holds (tags, and 5.1 in its own order) goes over; the rest
    // is named in one line.
    const run_result flac = run({"render", "in.wav", "out.flac", "--tail", "0", "-q"}, dir);
    ASSERT_EQ(flac.status, 0);
    EXPECT_EQ(flac.err,
              "ombrel: 'out.flac' cannot hold the bext chunk, cue points and loops of 'in.wav': "
              "left out\n");
    EXPECT_EQ(upper_keys(tool_output("/usr/bin/metaflac", {"--show-tag=TITLE", "out.flac"}, dir)),
              "TITLE=Take 7\n");
    EXPECT_EQ(run({"render", "in.wav", "out.au", "--tail", "0", "-q"}, dir).err,
              "ombrel: 'out.au' cannot hold the tags, bext chunk, cue points, loops and channel "
              "layout of 'in.wav': left out\n");
}

TEST_F(cli_program, FlacTagsAndStereoLayoutsAreCarriedAndTheStereoPathStatesOne) {
    // Tags set by metaflac reach a FLAC and a WAV output.
    write_audio(path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(4410, 1, 0.5f, 32));
    tool_output("/usr/bin/metaflac",
                {"--set-tag=TITLE=Night", "--set-tag=ARTIST=Ombrel", "--set-tag=DATE=2026",
                 "--set-tag=ALBUM=Rooms", "in.flac"},
                dir);
    ASSERT_EQ(run({"render", "in.flac", "out.flac", "-q"}, dir).err, "");
    EXPECT_EQ(upper_keys(tool_output("/usr/bin/metaflac",
                                     {"--show-tag=TITLE", "--show-tag=ARTIST", "out.flac"}, dir)),
              "TITLE=Night\nARTIST=Ombrel\n");
    ASSERT_EQ(run({"render", "in.flac", "out.wav", "-q"}, dir).err, "");
    EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                          {"-v", "error", "-show_entries", "format_tags=title,artist", "-of",
                           "default=noprint_wrappers=1", "out.wav"},
                          dir),
              "TAG:title=Night\nTAG:artist=Ombrel\n");
    EXPECT_EQ(run({"render", "in.flac", "out.w64", "-q"}, dir).err,
              "ombrel: 'out.w64' cannot hold the tags of 'in.flac': left out\n");
    // MP3, where this libsndfile writes it, keeps them as ID3 tags.
    const run_result mp3 = run({"render", "in.flac", "out.mp3", "-q"}, dir);
    if (mp3.status == 0) {
        EXPECT_EQ(mp3.err, "");
        EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                              {"-v", "error", "-show_entries", "format_tags=title,artist,album",
                               "-of", "default=noprint_wrappers=1", "out.mp3"},
                              dir),
                  "TAG:title=Night\nTAG:artist=Ombrel\nTAG:album=Rooms\n");
    }
    // AIFF keeps five kinds of tag.
    EXPECT_EQ(run({"render", "in.flac", "out.aiff", "-q"}, dir).err,
              "ombrel: 'out.aiff' cannot hold the tags (date, album) of 'in.flac': left out\n");
    EXPECT_EQ(read_described(path("out.aiff")).title, "Night");

    // A stereo 24-bit WAV keeps its mask; the stereo path of a mono input
    // states one; a plain WAV stays plain.
    write_described(path("stereo.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2,
                    test_signal(4800, 2, 0.5f, 33), [](SNDFILE *file) {
                        int map[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
                        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
                    });
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000,
                test_signal(4800, 1, 0.5f, 34));
    ASSERT_EQ(run({"render", "stereo.wav", "stereo-out.wav", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "mono.wav", "wide.wav", "--stereo", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "mono.wav", "mono-out.wav", "-q"}, dir).status, 0);
    for (const char *name : {"stereo-out.wav", "wide.wav"}) {
        EXPECT_NE(
            tool_output("/usr/bin/sndfile-info", {name}, dir).find("Channel Mask  : 0x3 (L, R)"),
            std::string::npos)
            << name;
        EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                              {"-v", "error", "-show_entries", "stream=channel_layout", "-of",
                               "default=noprint_wrappers=1", name},
                              dir),
                  "channel_layout=stereo\n")
            << name;
    }
    EXPECT_EQ(slurp(path("mono-out.wav")).substr(20, 2), std::string("\x01\x00", 2));  // PCM
    // The extensible form goes to a pipe as the plain one does.
    run_options shell;
    shell.program = "/bin/sh";
    ASSERT_EQ(run({"-c", "\"$0\" render mono.wav - -t wav --stereo -q | cat >piped-wide.wav",
                   OMBREL_PROGRAM_PATH},
                  dir, shell)
                  .status,
              0);
    EXPECT_EQ(read_audio(path("piped-wide.wav")).frames, read_audio(path("wide.wav")).frames);
    EXPECT_EQ(read_described(path("piped-wide.wav")).channel_map,
              (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}));
    // A FLAC's own stereo needs no statement: no comment, the same file as
    // from a stereo input without a layout.
    ASSERT_EQ(run({"render", "mono.wav", "wide.flac", "--stereo", "-q"}, dir).err, "");
    EXPECT_EQ(tool_output("/usr/bin/metaflac", {"--export-tags-to=-", "wide.flac"}, dir)
                  .find("WAVEFORMATEXTENSIBLE_CHANNEL_MASK"),
              std::string::npos);
    // The AIFF and CAF outputs of the stereo path state it too.
    for (const char *name : {"wide.aiff", "wide.caf"}) {
        ASSERT_EQ(run({"render", "mono.wav", name, "--stereo", "-q"}, dir).status, 0);
        EXPECT_EQ(read_described(path(name)).channel_map,
                  (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}))
            << name;
    }
}

// --ignore-length reads the samples through a view of the file, which holds
// no metadata: what the header says is read first, and goes over.
TEST_F(cli_program, MetadataGoesOverWhenTheInputIsReadToItsEnd) {
    write_described(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                    test_signal(4800, 1, 0.5f, 35),
                    [](SNDFILE *file) { sf_set_string(file, SF_STR_TITLE, "Take 8"); });
    const run_result result =
        run({"render", "in.wav", "out.wav", "--tail", "0", "--ignore-length", "-q"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_described(path("out.wav")).title, "Take 8");
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 4800u);
}

}  // namespace
}  // namespace cli_test
