// The plugin in hosts that no one here wrote: analyseplugin, applyplugin, sox,
// ecasound and ffmpeg load ombrel-ladspa.so from LADSPA_PATH, and what they
// write must equal what the renderers make of the same input.
#include <algorithm>
#include <cmath>

#include "tests/plugin_support/host_harness.h"

namespace {

using namespace host_harness;

class ladspa_hosts : public host_fixture {
   protected:
    ladspa_hosts() : host_fixture(150000) {}  // longer than the filter's scratch buffer

    environment_variables host_environment() const override {
        return {{"LADSPA_PATH", PLUGIN_DIR}};
    }
    fs::path ladspa_folder() const override { return PLUGIN_DIR; }

    // sox with float input and output, no dither, one ladspa effect per
    // element of `chain`.
    std::vector<std::string> sox(const fs::path &input, const fs::path &output,
                                 const std::vector<std::pair<std::string, render_settings>> &chain,
                                 const std::vector<std::string> &global = {}) {
        std::vector<std::string> argv = {SOX_PATH, "-D"};
        argv.insert(argv.end(), global.begin(), global.end());
        for (const std::string &a :
             {input.string(), std::string("-e"), std::string("floating-point"), std::string("-b"),
              std::string("32"), output.string()})
            argv.push_back(a);
        for (const auto &[label, s] : chain)
            for (const std::string &a : {std::string("ladspa"), std::string("ombrel-ladspa.so"),
                                         label, s.time, s.predelay, s.mix})
                argv.push_back(a);
        return argv;
    }
};

TEST_F(ladspa_hosts, AnalysepluginListsThreePluginsWithPortsAndHints) {
    const std::vector<std::string> argv = {ANALYSEPLUGIN_PATH, "ombrel-ladspa.so"};
    const host_outcome o = host(argv);
    ASSERT_TRUE(o.ok()) << describe(argv, o);
    // LADSPA states defaults only as hints: the nearest to 3000 ms on Reverb
    // Time's logarithmic scale is 440, to 0.3 "low" (0.25); 0 ms is the
    // minimum. The names carry the units.
    const char *const time =
        "\"Reverb Time (ms)\" input, control, 0.01 to 8000, default 440, logarithmic";
    const char *const predelay = "\"Reverb PreDelay (ms)\" input, control, 0 to 250, default 0";
    const char *const mix = "\"Reverb Mix\" input, control, 0 to 1, default 0.25";
    struct expected_output {
        const char *label;
        const char *id;
        std::vector<std::string> audio_ports;
    };
    const expected_output plugins[] = {
        {"ombrel_mono", "901", {"\"Input\" input, audio", "\"Output\" output, audio"}},
        {"ombrel_stereo",
         "902",
         {"\"Input (Left)\" input, audio", "\"Input (Right)\" input, audio",
          "\"Output (Left)\" output, audio", "\"Output (Right)\" output, audio"}},
        {"ombrel_mono_to_stereo",
         "903",
         {"\"Input\" input, audio", "\"Output (Left)\" output, audio",
          "\"Output (Right)\" output, audio"}},
    };
    for (size_t k = 0; k < 3; ++k) {
        const size_t start = o.out.find(std::string("Plugin Label: \"") + plugins[k].label + "\"");
        ASSERT_NE(start, std::string::npos) << plugins[k].label << "\n" << o.out;
        const size_t end = o.out.find("Plugin Name:", start);
        const std::string report = o.out.substr(start, end - start);
        EXPECT_NE(report.find(std::string("Unique ID: ") + plugins[k].id), std::string::npos)
            << report;
        for (const char *line : {"Copyright: \"MIT\"", "Environment: Normal or Hard Real-Time"})
            EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
        size_t at = 0;
        for (const std::string &port : std::vector<std::string>{time, predelay, mix}) {
            at = report.find(port, at);
            EXPECT_NE(at, std::string::npos) << port << "\n" << report;
        }
        for (const std::string &port : plugins[k].audio_ports) {
            at = report.find(port, at == std::string::npos ? 0 : at);
            EXPECT_NE(at, std::string::npos) << port << " (in port order)\n" << report;
        }
    }
}

// Settings inside the ranges, and outside them: sox passes them on unchecked
// and the filter clamps them as the renderers' filter does.
const render_settings sox_settings[] = {
    {"1500", "20", "0.4"}, {"3000", "0", "0.3"}, {"12000", "400", "1.5"}, {"0.5", "250", "1"}};

TEST_F(ladspa_hosts, SoxMonoAndStereoEqualTheRenderedFile) {
    for (const render_settings &s : sox_settings) {
        SCOPED_TRACE("time " + s.time + " predelay " + s.predelay + " mix " + s.mix);
        const fs::path mono_out = dir_ / "sox-mono.wav";
        const fs::path stereo_out = dir_ / "sox-stereo.wav";
        ASSERT_NO_FATAL_FAILURE(host_ok(sox(mono_, mono_out, {{"ombrel_mono", s}})));
        ASSERT_NO_FATAL_FAILURE(host_ok(sox(stereo_, stereo_out, {{"ombrel_stereo", s}})));
        const audio_data mono = read_audio(mono_out);
        const audio_data stereo = read_audio(stereo_out);
        for (const std::string &renderer : renderers()) {
            SCOPED_TRACE(renderer);
            const audio_data mono_expected =
                rendered(renderer, mono_, s, false, "expected-mono.wav");
            const audio_data stereo_expected =
                rendered(renderer, stereo_, s, false, "expected-stereo.wav");
            for (const audio_data *a : {&mono_expected, &stereo_expected})
                for (float v : a->values) ASSERT_LT(std::fabs(v), 1.0f) << "sox would clip";
            EXPECT_TRUE(same_audio(mono_expected, mono, 0.0));
            EXPECT_TRUE(same_audio(stereo_expected, stereo, 0.0));
        }
    }
}

// With a buffer of 600,000 samples sox hands the plugin blocks of 300,000
// frames per channel at once, longer than the filter's scratch buffer.
TEST_F(ladspa_hosts, SoxWithLongBlocksEqualsTheRenderedFile) {
    const render_settings s = {"2500", "35", "0.5"};
    const fs::path mono_out = dir_ / "sox-mono.wav";
    const fs::path stereo_out = dir_ / "sox-stereo.wav";
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(mono_, mono_out, {{"ombrel_mono", s}}, {"--buffer", "600000"})));
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(stereo_, stereo_out, {{"ombrel_stereo", s}}, {"--buffer", "600000"})));
    const std::string renderer = renderers().front();
    EXPECT_TRUE(same_audio(rendered(renderer, mono_, s, false, "m.wav"), read_audio(mono_out), 0));
    EXPECT_TRUE(
        same_audio(rendered(renderer, stereo_, s, false, "s.wav"), read_audio(stereo_out), 0));
}

TEST_F(ladspa_hosts, TwoInstancesInOneSoxChainEqualRenderingTwice) {
    const render_settings first = {"1200", "10", "0.35"};
    const render_settings second = {"400", "60", "0.6"};
    const fs::path mono_out = dir_ / "sox-mono.wav";
    const fs::path stereo_out = dir_ / "sox-stereo.wav";
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(mono_, mono_out, {{"ombrel_mono", first}, {"ombrel_mono", second}})));
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(stereo_, stereo_out, {{"ombrel_stereo", first}, {"ombrel_stereo", second}})));
    for (const std::string &renderer : renderers()) {
        SCOPED_TRACE(renderer);
        for (const auto &[input, output] : {std::pair{mono_, mono_out}, {stereo_, stereo_out}}) {
            rendered(renderer, input, first, false, "once.wav");
            const audio_data twice =
                rendered(renderer, dir_ / "once.wav", second, false, "twice.wav");
            EXPECT_TRUE(same_audio(twice, read_audio(output), 0.0)) << output;
        }
    }
}

// applyplugin writes 16-bit files: its output lies within one step of the
// rendered floats.
TEST_F(ladspa_hosts, ApplypluginRunsAllThreePluginsLikeTheRenderer) {
    const render_settings s = {"1800", "15", "0.45"};
    struct test_case {
        const char *label;
        fs::path input;
        bool stereo;
    };
    const test_case cases[] = {{"ombrel_mono", mono_, false},
                               {"ombrel_stereo", stereo_, false},
                               {"ombrel_mono_to_stereo", mono_, true}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path output = dir_ / "applyplugin.wav";
        ASSERT_NO_FATAL_FAILURE(host_ok({APPLYPLUGIN_PATH, c.input.string(), output.string(),
                                         "ombrel-ladspa.so", c.label, s.time, s.predelay, s.mix}));
        const audio_data actual = read_audio(output);
        for (const std::string &renderer : renderers()) {
            SCOPED_TRACE(renderer);
            const audio_data expected = rendered(renderer, c.input, s, c.stereo, "expected.wav");
            EXPECT_TRUE(same_audio(expected, actual, 1.0 / 32768));
        }
    }
}

// ecasound sets the control ports in order; ffmpeg names them c0, c1, c2.
// Both run a mono plugin on a stereo file as one instance per channel.
TEST_F(ladspa_hosts, EcasoundAndFfmpegEqualTheRenderedFile) {
    const render_settings s = {"1500", "20", "0.4"};
    struct test_case {
        const char *label;
        fs::path input;
        bool stereo_path;  // mono in, stereo out
        int output_channels;
    };
    const test_case cases[] = {{"ombrel_mono", mono_, false, 1},
                               {"ombrel_mono", stereo_, false, 2},
                               {"ombrel_stereo", stereo_, false, 2},
                               {"ombrel_mono_to_stereo", mono_, true, 2}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::string(c.label) + " on " + c.input.filename().string());
        const fs::path ecasound_out = dir_ / "ecasound.wav";
        const fs::path ffmpeg_out = dir_ / "ffmpeg.wav";
        fs::remove(ecasound_out);  // ecasound would update an existing file
        ASSERT_NO_FATAL_FAILURE(host_ok(
            {ECASOUND_PATH, "-q", "-f:f32_le," + std::to_string(c.output_channels) + ",44100", "-i",
             c.input.string(), "-o", ecasound_out.string(),
             std::string("-el:") + c.label + "," + s.time + "," + s.predelay + "," + s.mix}));
        ASSERT_NO_FATAL_FAILURE(
            host_ok({FFMPEG_PATH, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                     c.input.string(), "-af",
                     std::string("ladspa=f=ombrel-ladspa:p=") + c.label + ":c=c0=" + s.time +
                         "|c1=" + s.predelay + "|c2=" + s.mix,
                     "-c:a", "pcm_f32le", ffmpeg_out.string()}));
        for (const std::string &renderer : renderers()) {
            SCOPED_TRACE(renderer);
            const audio_data expected =
                rendered(renderer, c.input, s, c.stereo_path, "expected.wav");
            EXPECT_TRUE(same_audio(expected, read_audio(ecasound_out))) << "ecasound";
            EXPECT_TRUE(same_audio(expected, read_audio(ffmpeg_out))) << "ffmpeg";
        }
    }
}

// The peak, in dB of full scale, of what lies above 4 kHz: the signal through
// an eighth-order Butterworth high-pass (four biquads), leaving out the first
// and the last 100 ms (where the input starts, and where a host may end it).
double high_frequency_peak_db(const audio_data &audio) {
    const double pi = 3.14159265358979323846;
    const double w = 2.0 * pi * 4000.0 / audio.rate;
    std::vector<float> x(audio.frames());
    for (size_t i = 0; i < x.size(); ++i) x[i] = audio.values[i * audio.channels];
    std::vector<double> y(x.begin(), x.end());
    for (double q : {0.50980, 0.60134, 0.89998, 2.56292}) {
        const double alpha = std::sin(w) / (2.0 * q), c = std::cos(w), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : y) {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
        }
    }
    double peak = 1e-30;
    const size_t margin = static_cast<size_t>(audio.rate) / 10;
    for (size_t i = margin; i + margin < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
    return 20.0 * std::log10(peak);
}

// Automation does not click: a 440 Hz sine at -6 dBFS through ecasound with
// Reverb PreDelay swept from 0 to 250 ms, and with Reverb Mix and Reverb Time
// moving at 4 Hz, against the same run with the setting held. Faded in, the
// held run leaves nothing above 4 kHz but rounding (about -135 dBFS); each step
// of a setting applied at once puts clicks there at -25 to -40 dBFS; gliding
// keeps them below -70 dBFS. Not faded in, the onset's click rings on in the
// reverb's tail, and the automated run stays within 6 dB of the held one.
TEST_F(ladspa_hosts, AutomationInEcasoundAddsNoHighFrequencies) {
    const int rate = 48000;
    const double pi = 3.14159265358979323846;
    auto sine_file = [&](bool faded_in) {
        audio_data sine{rate, 1, std::vector<float>(static_cast<size_t>(rate) * 34 / 10)};
        const size_t fade_in = faded_in ? rate / 10 : 0;
        for (size_t i = 0; i < sine.values.size(); ++i) {
            const double t = static_cast<double>(i);
            const double gain = i < fade_in ? 0.5 - 0.5 * std::cos(pi * t / fade_in) : 1.0;
            sine.values[i] = static_cast<float>(0.5 * gain * std::sin(2.0 * pi * 440.0 * t / rate));
        }
        const fs::path input = dir_ / (faded_in ? "faded.wav" : "sine.wav");
        write_float_wav(input, sine);
        return input;
    };
    auto ecasound = [&](const fs::path &input, const std::string &settings,
                        const std::string &controller) {
        const fs::path output = dir_ / "automated.wav";
        fs::remove(output);
        std::vector<std::string> argv = {
            ECASOUND_PATH,  "-q", "-f:f32_le,1,48000", "-i",
            input.string(), "-o", output.string(),     "-el:ombrel_mono," + settings};
        if (!controller.empty()) argv.push_back(controller);
        const host_outcome o = host(argv);
        EXPECT_TRUE(o.ok()) << describe(argv, o);
        const audio_data rendered = read_audio(output);
        // The sine comes through (at Mix 0.5 its direct part alone peaks at
        // 0.25), so that quiet above 4 kHz says something of the plugin.
        float peak = 0;
        for (float v : rendered.values) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.2f) << describe(argv, o);
        return high_frequency_peak_db(rendered);
    };
    const fs::path faded = sine_file(true), abrupt = sine_file(false);
    struct test_case {
        const fs::path &input;
        const char *settings;
        const char *controller;
    };
    const test_case cases[] = {{faded, "2000,0,0.5", "-kl:2,0,250,4"},
                               {faded, "2000,20,0.5", "-kos:3,0,1,4,0"},
                               {faded, "2000,20,0.5", "-kos:1,200,4000,4,0"},
                               {abrupt, "2000,0,0.5", "-kl:2,0,250,4"},
                               {abrupt, "2000,20,0.5", "-kos:3,0,1,4,0"},
                               {abrupt, "2000,20,0.5", "-kos:1,200,4000,4,0"}};
    for (const test_case &c : cases) {
        const std::string name =
            c.input.filename().string() + " " + c.settings + " " + c.controller;
        SCOPED_TRACE(name);
        const double fixed = ecasound(c.input, c.settings, "");
        const double automated = ecasound(c.input, c.settings, c.controller);
        std::printf("%s: above 4 kHz %.1f dBFS held, %.1f dBFS automated\n", name.c_str(), fixed,
                    automated);
        if (&c.input == &faded) {
            EXPECT_LT(fixed, -120.0);
            EXPECT_LT(automated, -70.0);
        } else {
            EXPECT_LT(automated, fixed + 6.0);
        }
    }
}

// A rate above 1,000,000 Hz fails instantiate with the reason, and sox says
// the effect could not start.
TEST_F(ladspa_hosts, RateAboveOneMegahertzMakesSoxFailWithAMessage) {
    const fs::path fast = dir_ / "fast.wav";
    write_float_wav(fast, {2000000, 1, std::vector<float>(64, 0.25f)});
    const std::vector<std::string> argv =
        sox(fast, dir_ / "out.wav", {{"ombrel_mono", {"1500", "20", "0.4"}}});
    const host_outcome o = host(argv);
    EXPECT_TRUE(o.exited) << describe(argv, o);
    EXPECT_NE(o.status, 0) << describe(argv, o);
    EXPECT_NE(o.err.find("ombrel-ladspa: sample rate 2000000 Hz is not a whole number from 1 to "
                         "1000000"),
              std::string::npos)
        << o.err;
}

}  // namespace
