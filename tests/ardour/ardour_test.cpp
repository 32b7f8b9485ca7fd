// The LV2 plugins in Debian's Ardour, run headless: ardour7-lua builds a
// session on Ardour's dummy backend (tracks with their own files and an Ombrel
// plugin each, at settings of their own), ardour7-export exports its master
// bus as float WAV, and every track's channels of that export must equal what
// the renderers make of the track's file at the track's settings.
//
// Ardour passes the audio through untouched with its region fades and
// transport declicks off, except where a panner sits: a mono track with two
// outputs pans its one channel to both with Ardour's -3 dB law, so at the
// centre each side is the track's output times 10^(-3/20), rounded to float.
#include <chrono>
#include <cmath>

#include "tests/plugin_support/host_harness.h"

namespace {

using namespace host_harness;

struct track_case {
    const char *uri;
    int outputs;
    render_settings settings;
    std::vector<int> inputs;  // channels of the test signal the track plays
    bool stereo_path;         // mono in, stereo out
};

// Each track's settings differ from every other's; the two mono tracks differ
// in their outputs (none panned, and panned to the centre of two).
const track_case tracks[] = {
    {"urn:ombrel:mono", 1, {"1500", "20", "0.4"}, {0}, false},
    {"urn:ombrel:mono", 2, {"10", "0", "1"}, {1}, false},
    {"urn:ombrel:stereo", 2, {"4000", "75", "0.25"}, {2, 3}, false},
    {"urn:ombrel:mono-to-stereo", 2, {"800", "120", "0.6"}, {4}, true},
};

// Not a whole number of Ardour's 1,024-frame cycles.
constexpr size_t session_frames = 30011;

class ardour_session : public host_fixture {
   protected:
    ardour_session() : host_fixture(session_frames) {}

    void SetUp() override {
        host_fixture::SetUp();
        link_system_lv2_bundles(dir_ / "system-lv2");
    }

    // The bundle's folder, then the system's LV2 bundles without an
    // installed copy of ours; Ardour's settings, caches and plugin lists in
    // the test's own home.
    environment_variables host_environment() const override {
        return {{"LV2_PATH", std::string(BUNDLE_PARENT) + ":" + (dir_ / "system-lv2").string()},
                {"XDG_CONFIG_HOME", (home() / ".config").string()},
                {"XDG_CACHE_HOME", (home() / ".cache").string()},
                {"XDG_DATA_HOME", (home() / ".local/share").string()}};
    }

    // Each Ardour program in a process group of its own that dies with the
    // test, should the test die first, and is killed after two minutes.
    host_outcome ardour(const std::vector<std::string> &argv, const std::string &log_name) {
        return run(argv, dir_, with_host_environment({}),
                   {log_name, true, std::chrono::seconds(120)});
    }

    // Channel `c` of `audio` as a mono file.
    static audio_data channel(const audio_data &audio, int c) {
        audio_data mono{audio.rate, 1, {}};
        for (size_t f = 0; f < audio.frames(); ++f)
            mono.values.push_back(
                audio.values[f * static_cast<size_t>(audio.channels) + static_cast<size_t>(c)]);
        return mono;
    }
};

// Ardour 7.3's ardour7-export has faults of its own, with or without any
// plugin in the session: over 190 exports of this session 72 to 76% aborted on
// a corrupted heap after writing their file, and 46% wrote wrong values at
// every 2,048th frame of one channel. Under glibc's malloc.perturb those values
// are the fill of freed memory: Ardour mixes from memory it has freed. What
// Ardour writes is taken to be what two exports write alike; with 54% of them
// right, max_exports tries find two in all but about one run in 12,000 (ten
// tries: one in 185).
constexpr int max_exports = 16;
TEST_F(ardour_session, EachTrackOfTheExportEqualsTheRenderedFile) {
    const audio_data signal = test_signal(5);
    // Ardour names the session's audio folder after the session's folder.
    const std::string name = "ombrel";
    const fs::path session = dir_ / name;

    std::vector<std::string> build = {ARDOUR7_LUA_PATH,
                                      SESSION_SCRIPT,
                                      session.string(),
                                      name,
                                      std::to_string(signal.rate),
                                      std::to_string(session_frames)};
    for (size_t k = 0; k < std::size(tracks); ++k) {
        const track_case &t = tracks[k];
        std::string text = std::string(t.uri) + "," + std::to_string(t.outputs) + "," +
                           t.settings.time + "," + t.settings.predelay + "," + t.settings.mix;
        for (int c : t.inputs) text += ",input" + std::to_string(c) + ".wav";
        build.push_back(text);
    }
    const host_outcome built = ardour(build, "build");
    ASSERT_TRUE(built.ok()) << describe(build, built);
    std::printf("%s", built.out.c_str());
    const fs::path audio_folder = session / "interchange" / name / "audiofiles";
    ASSERT_TRUE(fs::is_directory(audio_folder)) << describe(build, built);
    for (int c = 0; c < signal.channels; ++c)
        write_float_wav(audio_folder / ("input" + std::to_string(c) + ".wav"), channel(signal, c));

    int master_channels = 0;
    for (const track_case &t : tracks) master_channels += t.outputs;
    std::vector<audio_data> exports;
    const audio_data *agreed = nullptr;
    std::string attempts;
    for (int attempt = 1; attempt <= max_exports && !agreed; ++attempt) {
        const fs::path output = dir_ / ("export" + std::to_string(attempt) + ".wav");
        const std::vector<std::string> argv = {ARDOUR7_EXPORT_PATH, "-b", "float", "-o", output,
                                               session.string(),    name};
        const host_outcome o = ardour(argv, "export" + std::to_string(attempt));
        attempts += "export " + std::to_string(attempt) + ": " +
                    (o.exited ? "exit status " : "signal ") + std::to_string(o.status) + "\n";
        audio_data audio = read_audio(output);
        if (audio.channels != master_channels || audio.frames() != session_frames) continue;
        for (const audio_data &earlier : exports)
            if (std::memcmp(earlier.values.data(), audio.values.data(),
                            audio.values.size() * sizeof(float)) == 0)
                agreed = &earlier;
        if (!agreed) exports.push_back(std::move(audio));
    }
    std::printf("%s", attempts.c_str());
    ASSERT_NE(agreed, nullptr) << "no two exports alike\n" << attempts;
    const audio_data &exported = *agreed;

    const float centre_gain = static_cast<float>(std::pow(10.0, -3.0 / 20.0));
    for (const std::string &renderer : renderers()) {
        SCOPED_TRACE(renderer);
        int first_channel = 0;
        for (size_t k = 0; k < std::size(tracks); ++k) {
            const track_case &t = tracks[k];
            SCOPED_TRACE("track " + std::to_string(k + 1) + ": " + t.uri);
            audio_data input{signal.rate, static_cast<int>(t.inputs.size()), {}};
            for (size_t f = 0; f < signal.frames(); ++f)
                for (int c : t.inputs)
                    input.values.push_back(signal.values[f * static_cast<size_t>(signal.channels) +
                                                         static_cast<size_t>(c)]);
            const fs::path input_path = dir_ / ("track" + std::to_string(k + 1) + ".wav");
            write_float_wav(input_path, input);
            const audio_data rendered_track =
                this->rendered(renderer, input_path, t.settings, t.stereo_path, "expected.wav");
            for (int c = 0; c < t.outputs; ++c) {
                SCOPED_TRACE("output " + std::to_string(c + 1));
                audio_data expected = channel(rendered_track, rendered_track.channels == 1 ? 0 : c);
                if (rendered_track.channels == 1 && t.outputs == 2)
                    for (float &v : expected.values) v *= centre_gain;
                EXPECT_TRUE(same_audio(expected, channel(exported, first_channel + c)));
            }
            first_channel += t.outputs;
        }
    }
}

}  // namespace
