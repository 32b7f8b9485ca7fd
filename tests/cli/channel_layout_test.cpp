// Channel layouts: each channel keeps its speaker between formats that order
// them differently (WAV, FLAC, CAF and AIFF; Vorbis and Opus), and an output
// states its layout, as ffmpeg decodes it.
#include <cmath>
#include <cstring>
#include <map>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

constexpr int rate = 48000;

enum : int {
    l = SF_CHANNEL_MAP_LEFT,
    r = SF_CHANNEL_MAP_RIGHT,
    c = SF_CHANNEL_MAP_CENTER,
    lfe = SF_CHANNEL_MAP_LFE,
    bl = SF_CHANNEL_MAP_REAR_LEFT,
    br = SF_CHANNEL_MAP_REAR_RIGHT,
    bc = SF_CHANNEL_MAP_REAR_CENTER,
    sl = SF_CHANNEL_MAP_SIDE_LEFT,
    sr = SF_CHANNEL_MAP_SIDE_RIGHT,
};

// Each speaker its own tone; the LFE's low, where codecs keep it.
const std::map<int, double> tones = {{l, 250},   {r, 400},   {c, 630},   {lfe, 80}, {bl, 1000},
                                     {br, 1600}, {sl, 2500}, {sr, 4000}, {bc, 6300}};

// One second, a tone per channel by its speaker, in a file stating them.
void write_tones(const std::string &path, const std::vector<int> &speakers,
                 int format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24) {
    const size_t channels = speakers.size();
    std::vector<float> frames(rate * channels);
    for (size_t f = 0; f < rate; ++f)
        for (size_t ch = 0; ch < channels; ++ch)
            frames[f * channels + ch] =
                static_cast<float>(0.25 * std::sin(2 * M_PI * tones.at(speakers[ch]) * f / rate));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels);
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int> map = speakers;
    ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(map.size() * sizeof(int))),
              SF_TRUE);
    sf_writef_float(file, frames.data(), rate);
    sf_close(file);
}

// The tone of each channel as ffmpeg decodes `name` (in the order of its
// layout's speakers, WAV's), and the layout it names.
struct decoded {
    std::string layout;
    std::vector<double> tones;
};

decoded decode(const std::string &name, const fs::path &dir) {
    decoded d;
    const std::string probe =
        tool_output("/usr/bin/ffprobe",
                    {"-v", "error", "-show_entries", "stream=channel_layout,channels", "-of",
                     "default=noprint_wrappers=1", name},
                    dir);
    const size_t count_at = probe.find("channels=");
    const size_t layout_at = probe.find("channel_layout=");
    if (count_at == std::string::npos) return d;
    const size_t channels = std::stoul(probe.substr(count_at + 9));
    if (layout_at != std::string::npos)
        d.layout = probe.substr(layout_at + 15, probe.find('\n', layout_at) - layout_at - 15);
    const std::string raw =
        tool_output("/usr/bin/ffmpeg", {"-v", "error", "-i", name, "-f", "f32le", "-"}, dir);
    std::vector<float> frames(raw.size() / 4);
    std::memcpy(frames.data(), raw.data(), frames.size() * 4);
    const size_t count = frames.size() / channels;
    // The loudest tone of each channel, over its middle half.
    for (size_t ch = 0; ch < channels; ++ch) {
        double best = 0, best_power = -1;
        for (const auto &[speaker, hz] : tones) {
            double re = 0, im = 0;
            for (size_t f = count / 4; f < 3 * count / 4; ++f) {
                const double phase = 2 * M_PI * hz * f / rate;
                re += frames[f * channels + ch] * std::cos(phase);
                im += frames[f * channels + ch] * std::sin(phase);
            }
            if (re * re + im * im > best_power) best = hz, best_power = re * re + im * im;
        }
        d.tones.push_back(best);
    }
    return d;
}

// The speakers in WAV's order, where ffmpeg decodes them: their tones.
std::vector<double> wav_order(std::vector<int> speakers) {
    const std::vector<int> order = {l, r, c, lfe, bl, br, bc, sl, sr};
    std::sort(speakers.begin(), speakers.end(), [&](int a, int b) {
        return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
    });
    std::vector<double> out;
    for (const int s : speakers) out.push_back(tones.at(s));
    return out;
}

TEST_F(cli_program, SurroundChannelsKeepTheirSpeakersInEveryOutputFormat) {
    struct test_case {
        const char *name;
        std::vector<int> speakers;
        const char *output;
        const char *layout;  // as ffmpeg names it; "" when the output cannot state it
    };
    const std::vector<int> back_5_1 = {l, r, c, lfe, bl, br}, side_5_1 = {l, r, c, lfe, sl, sr},
                           side_7_1 = {l, r, c, lfe, bl, br, sl, sr}, quad = {l, r, bl, br},
                           side_quad = {l, r, sl, sr}, front_3_0 = {l, r, c},
                           back_5_0 = {l, r, c, bl, br}, back_6_1 = {l, r, c, lfe, bc, sl, sr};
    const test_case cases[] = {
        {"5.1", back_5_1, "ogg", "5.1"},
        {"5.1", back_5_1, "opus", "5.1"},
        {"5.1", back_5_1, "flac", "5.1(side)"},
        {"5.1", back_5_1, "caf", "5.1(side)"},
        {"5.1", back_5_1, "aiff", "5.1(side)"},
        {"5.1(side)", side_5_1, "ogg", "5.1"},
        {"5.1(side)", side_5_1, "opus", "5.1"},
        {"5.1(side)", side_5_1, "flac", "5.1(side)"},
        {"5.1(side)", side_5_1, "caf", ""},
        {"7.1", side_7_1, "ogg", "7.1"},
        {"7.1", side_7_1, "opus", "7.1"},
        {"7.1", side_7_1, "flac", "7.1"},
        {"quad", quad, "ogg", "quad"},
        {"quad", quad, "flac", "quad"},
        {"3.0", front_3_0, "ogg", "3.0"},
        {"3.0", front_3_0, "opus", "3.0"},
        {"5.0", back_5_0, "ogg", "5.0"},
        {"6.1", back_6_1, "ogg", "6.1"},
        {"6.1", back_6_1, "flac", "6.1"},
        // Not FLAC's own for four channels: stated in a comment.
        {"quad(side)", side_quad, "flac", "quad(side)"},
    };
    for (const test_case &t : cases) {
        SCOPED_TRACE(std::string(t.name) + " to " + t.output);
        write_tones(path("in.wav"), t.speakers);
        const std::string out = std::string("out.") + t.output;
        const run_result result =
            run({"render", "in.wav", out, "--mix", "0", "--tail", "0", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const decoded d = decode(out, dir);
        if (*t.layout) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(d.layout, t.layout);
            EXPECT_EQ(d.tones, wav_order(t.speakers));
        } else {
            EXPECT_EQ(result.err, "ombrel: '" + out +
                                      "' cannot hold the channel layout of 'in.wav': left out\n");
        }
    }
}

// Inputs in Vorbis's order, made by ffmpeg (which orders them so), a FLAC
// whose layout is not FLAC's own, and a CAF in Vorbis's order: a WAV output
// takes WAV's order and states the layout in its channel mask, a FLAC
// output FLAC's order.
TEST_F(cli_program, SurroundInputsInVorbisOrderComeOutInTheOutputsOrder) {
    struct test_case {
        const char *name;
        std::vector<int> speakers;
        const char *input;
        const char *output;
        const char *layout;
    };
    const std::vector<int> back_5_1 = {l, r, c, lfe, bl, br},
                           side_7_1 = {l, r, c, lfe, bl, br, sl, sr}, front_3_0 = {l, r, c};
    const test_case cases[] = {
        {"5.1", back_5_1, "ogg", "wav", "5.1"},
        {"5.1", back_5_1, "opus", "wav", "5.1"},
        {"5.1", back_5_1, "ogg", "flac", "5.1(side)"},
        {"7.1", side_7_1, "opus", "wav", "7.1"},
        {"3.0", front_3_0, "ogg", "wav", "3.0"},
        {"3.0", front_3_0, "flac", "ogg", "3.0"},
        // ffmpeg states it in a FLAC's WAVEFORMATEXTENSIBLE_CHANNEL_MASK.
        {"quad(side)", {l, r, sl, sr}, "flac", "wav", "quad(side)"},
    };
    for (const test_case &t : cases) {
        SCOPED_TRACE(std::string(t.name) + " from " + t.input + " to " + t.output);
        write_tones(path("tones.wav"), t.speakers);
        const std::string in = std::string("in.") + t.input, out = std::string("out.") + t.output;
        tool_output("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", "tones.wav", in}, dir);
        const run_result result = run({"render", in, out, "--mix", "0", "--tail", "0", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const decoded d = decode(out, dir);
        EXPECT_EQ(d.layout, t.layout);
        EXPECT_EQ(d.tones, wav_order(t.speakers));
    }
    // A CAF that states Vorbis's order of 5.1.
    write_tones(path("vorbis.caf"), {l, c, r, bl, br, lfe}, SF_FORMAT_CAF | SF_FORMAT_PCM_24);
    ASSERT_EQ(run({"render", "vorbis.caf", "out.wav", "--mix", "0", "--tail", "0", "-q"}, dir).err,
              "");
    const decoded d = decode("out.wav", dir);
    EXPECT_EQ(d.layout, "5.1");
    EXPECT_EQ(d.tones, wav_order(back_5_1));
    EXPECT_NE(tool_output("/usr/bin/sndfile-info", {"out.wav"}, dir)
                  .find("Channel Mask  : 0x3F (L, R, C, LFE, Ls, Rs)"),
              std::string::npos);
}

}  // namespace
}  // namespace cli_test
