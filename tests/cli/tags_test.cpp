// Tags and pictures beyond libsndfile's ten kinds of tag, through TagLib:
// Vorbis comments and pictures between FLAC, Ogg and Opus, ID3 frames into
// MP3, each named where an output cannot hold it; and the kinds an AIFF
// keeps.
#include <fstream>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// What ffprobe reads: the tags (of the file, or of the stream in Ogg) and
// whether a picture is attached.
std::string probed(const std::string &name, const fs::path &dir) {
    return tool_output(
        "/usr/bin/ffprobe",
        {"-v", "error", "-show_entries",
         "format_tags=title,composer,isrc,tsrc,description,replaygain_track_gain,"
         "comment,session:stream_tags=title,composer,isrc,description,replaygain_track_gain,"
         "comment:stream_disposition=attached_pic",
         "-of", "compact", name},
        dir);
}

void make_picture(const fs::path &dir) {
    tool_output(
        "/usr/bin/ffmpeg",
        {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", "cover.png"},
        dir);
}

TEST_F(cli_program, VorbisFieldsAndPicturesGoBetweenFlacOggOpusAndMp3) {
    write_audio(path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(48000, 2, 0.5f, 51));
    make_picture(dir);
    tool_output("/usr/bin/metaflac",
                {"--set-tag=TITLE=Night", "--set-tag=COMPOSER=Hall", "--set-tag=ISRC=USRC17607839",
                 "--set-tag=DESCRIPTION=Take 3", "--set-tag=REPLAYGAIN_TRACK_GAIN=-3.20 dB",
                 "--import-picture-from=cover.png", "in.flac"},
                dir);
    // ffmpeg names DESCRIPTION the comment.
    const std::string fields =
        "tag:COMPOSER=Hall|tag:comment=Take 3|tag:ISRC=USRC17607839|"
        "tag:REPLAYGAIN_TRACK_GAIN=-3.20 dB|tag:TITLE=Night";
    struct test_case {
        const char *output;
        std::string tags;  // as ffprobe lists them
    };
    const test_case cases[] = {
        {"out.flac", fields},
        {"out.ogg", fields},
        {"out.opus", fields},
        {"out.mp3",
         "tag:composer=Hall|tag:DESCRIPTION=Take 3|tag:TSRC=USRC17607839|tag:"
         "REPLAYGAIN_TRACK_GAIN=-3.20 dB|tag:title=Night"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.output);
        const run_result result = run({"render", "in.flac", c.output, "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string found = probed(c.output, dir);
        EXPECT_NE(found.find(c.tags), std::string::npos) << found;
        EXPECT_NE(found.find("disposition:attached_pic=1"), std::string::npos) << found;
    }
    // The same picture.
    EXPECT_NE(tool_output("/usr/bin/metaflac", {"--list", "--block-type=PICTURE", "out.flac"}, dir)
                  .find("data length: " + std::to_string(fs::file_size(path("cover.png")))),
              std::string::npos);
    // TagLib's edit changes no sample: the same render without tags.
    write_audio(path("bare.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(48000, 2, 0.5f, 51));
    ASSERT_EQ(run({"render", "bare.flac", "bare.ogg", "-q"}, dir).status, 0);
    EXPECT_TRUE(read_audio(path("bare.ogg")).frames == read_audio(path("out.ogg")).frames);

    // A WAV keeps the title, and the line and the JSON name the rest.
    const run_result wav = run({"render", "in.flac", "out.wav", "--json"}, dir);
    ASSERT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(wav.err,
              "ombrel: 'out.wav' cannot hold the tags (composer, description, isrc, "
              "replaygain_track_gain) and picture of 'in.flac': left out\n");
    EXPECT_NE(wav.out.find("\"metadata_left_out\": [\"tags (composer, description, isrc, "
                           "replaygain_track_gain)\", \"picture\"]"),
              std::string::npos)
        << wav.out;
    EXPECT_NE(probed("out.wav", dir).find("tag:title=Night"), std::string::npos);
    // To a pipe nothing can be added once written: named.
    const run_result piped =
        run({"-c", std::string(OMBREL_PROGRAM_PATH) + " render in.flac -t flac - -q | cat >p.flac"},
            dir, shell());
    EXPECT_EQ(piped.err,
              "ombrel: '-' cannot hold the tags (composer, description, isrc, "
              "replaygain_track_gain) and picture of 'in.flac': left out\n");
}

// An MP3's ID3 frames that libsndfile does not read (the comment, the
// composer, TXXX frames, the cover) go into an MP3 and, as Vorbis comments,
// into a FLAC; a WAV takes the comment. From a pipe as from the file.
TEST_F(cli_program, Id3FramesGoIntoMp3AndFlacFromAFileAndFromAPipe) {
    write_audio(path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                test_signal(44100, 2, 0.5f, 52));
    make_picture(dir);
    tool_output("/usr/bin/ffmpeg",
                {"-v",
                 "error",
                 "-i",
                 "tone.wav",
                 "-i",
                 "cover.png",
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-c:v",
                 "copy",
                 "-id3v2_version",
                 "3",
                 "-metadata",
                 "title=Night",
                 "-metadata",
                 "comment=Take 3",
                 "-metadata",
                 "composer=Hall",
                 "-metadata",
                 "session=calm",
                 "in.mp3"},
                dir);
    for (const bool from_pipe : {false, true}) {
        SCOPED_TRACE(from_pipe ? "from a pipe" : "from the file");
        const std::string input = from_pipe ? "-" : "in.mp3";
        const auto render = [&](const std::string &output) {
            const std::string command =
                std::string(OMBREL_PROGRAM_PATH) + " render " + input + " " + output + " -q";
            return run({"-c", from_pipe ? "cat in.mp3 | " + command : command}, dir, shell());
        };
        // The encoder states its own software.
        const run_result mp3 = render("out.mp3");
        ASSERT_EQ(mp3.status, 0) << mp3.err;
        EXPECT_EQ(mp3.err, "ombrel: 'out.mp3' cannot hold the tags (software) of '" + input +
                               "': left out\n");
        std::string found = probed("out.mp3", dir);
        for (const char *tag : {"tag:comment=Take 3", "tag:composer=Hall", "tag:SESSION=calm",
                                "tag:title=Night", "attached_pic=1"})
            EXPECT_NE(found.find(tag), std::string::npos) << tag << " in " << found;
        ASSERT_EQ(render("out.flac").err, "");
        found = tool_output("/usr/bin/metaflac", {"--export-tags-to=-", "out.flac"}, dir);
        for (const char *tag : {"COMMENT=Take 3", "COMPOSER=Hall", "SESSION=calm"})
            EXPECT_NE(found.find(tag), std::string::npos) << tag << " in " << found;
        const run_result wav = render("out.wav");
        EXPECT_EQ(wav.err,
                  "ombrel: 'out.wav' cannot hold the tags (composer, session) and picture of '" +
                      input + "': left out\n");
        EXPECT_NE(probed("out.wav", dir).find("tag:comment=Take 3"), std::string::npos);
    }
}

// AIFF keeps five kinds of tag, the comment among them.
TEST_F(cli_program, AnAiffKeepsTheCommentAndTheTitle) {
    write_audio(path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(4410, 1, 0.5f, 53));
    tool_output(
        "/usr/bin/metaflac",
        {"--set-tag=TITLE=Night", "--set-tag=COMMENT=Take 3", "--set-tag=ARTIST=Ombrel", "in.flac"},
        dir);
    ASSERT_EQ(run({"render", "in.flac", "out.aiff", "-q"}, dir).err, "");
    SF_INFO info{};
    SNDFILE *file = sf_open(path("out.aiff").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    const char *comment = sf_get_string(file, SF_STR_COMMENT);
    EXPECT_STREQ(comment ? comment : "", "Take 3");
    sf_close(file);
    const std::string found = probed("out.aiff", dir);
    for (const char *tag : {"tag:title=Night", "tag:comment=Take 3"})
        EXPECT_NE(found.find(tag), std::string::npos) << tag << " in " << found;
}

}  // namespace
}  // namespace cli_test
