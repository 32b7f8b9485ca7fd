// A small renderer for the plugin host tests, used where the command-line program
// is not built: it reverberates a file through the filter with the program's
// scaling (a float share f renders as nearest(f x 2^23), each accumulated value
// goes back as zun32_value_share) and writes 32-bit float WAV, no tail.
//
//   reference_render IN OUT --time MS --predelay MS --mix X [--stereo]
//
// Each channel of IN gets its own reverb instance on the mono path; with
// --stereo a mono IN goes through one instance on the stereo path.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zun32/zun32.h"

namespace {

int fail(const std::string &message) {
    std::fprintf(stderr, "reference_render: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return fail("usage: reference_render IN OUT --time MS --predelay MS --mix X");
    const char *in_path = argv[1];
    const char *out_path = argv[2];
    // The three arrays share the index k, so their order must stay the same. An option that is not
    // given keeps its value from here.
    float settings[3] = {3000.0f, 0.0f, 0.3f};
    const char *const options[3] = {"--time", "--predelay", "--mix"};
    const char *const names[3] = {"Reverb Time", "Reverb PreDelay", "Reverb Mix"};
    bool stereo = false;
    for (int i = 3; i < argc; ++i) {
        bool known = std::strcmp(argv[i], "--stereo") == 0;
        if (known) stereo = true;
        // The loop stops once an option is matched, so the value that ++i has moved to is not
        // tested as an option itself. An option at the end without a value matches nothing and is
        // reported as unknown.
        for (int k = 0; k < 3 && !known; ++k)
            if (std::strcmp(argv[i], options[k]) == 0 && i + 1 < argc) {
                settings[k] = std::strtof(argv[++i], nullptr);
                known = true;
            }
        if (!known) return fail(std::string("unknown argument ") + argv[i]);
    }

    SF_INFO in_info{};
    SNDFILE *in = sf_open(in_path, SFM_READ, &in_info);
    if (!in) return fail(std::string("cannot read ") + in_path);
    const size_t channels = static_cast<size_t>(in_info.channels);
    std::vector<float> frames(static_cast<size_t>(in_info.frames) * channels);
    sf_readf_float(in, frames.data(), in_info.frames);
    sf_close(in);
    if (stereo && channels != 1) return fail("--stereo needs a mono input");

    ZUN_PROVIDER provider;
    if (zun32_load_provider(OMBREL_MODULE_PATH, &provider) != 0) return fail(zun32_load_error());
    ZUN_FILTER_SERVICES filter;
    if (zun32_find_filter_services(provider.handle, &filter) != 0) return fail(zun32_load_error());
    filter.startup();
    // The driver is opened at the file's own rate, since the reverb derives its delay lengths from
    // the rate.
    const uintptr_t host_driver = zun32_open_driver(in_info.samplerate);
    void *driver = filter.open_driver(host_driver, 0, 0);
    if (!driver) return fail("cannot open a driver");

    const size_t frame_count = static_cast<size_t>(in_info.frames);
    const size_t out_channels = stereo ? 2 : channels;
    std::vector<float> output(frame_count * out_channels);
    const size_t block_frames = 1000;
    std::vector<float> channel(block_frames);
    std::vector<int32_t> accum(2 * block_frames);
    for (size_t c = 0; c < (stereo ? 1 : channels); ++c) {
        // The instance stays open across all blocks of its channel, so echoes carry over block
        // borders, and a new one per channel keeps the channels from mixing.
        void *reverb = filter.open_sample(driver, 0);
        if (!reverb) return fail("cannot open a reverb instance");
        for (int k = 0; k < 3; ++k) {
            int32_t token;
            // Tokens are looked up by name, so this program does not depend on their numbers.
            if (zun32_find_token(provider.handle, names[k], ENTRY_PREFERENCE, &token) != 0)
                return fail(std::string("no preference ") + names[k]);
            filter.set_sample_preference(reverb, token, &settings[k]);
        }
        for (size_t done = 0; done < frame_count; done += block_frames) {
            // The last block may be shorter: 2500 frames run as 1000, 1000 and 500.
            const size_t n = frame_count - done < block_frames ? frame_count - done : block_frames;
            for (size_t f = 0; f < n; ++f) channel[f] = frames[(done + f) * channels + c];
            ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, channel.data(), n, 0, 1.0f};
            const size_t values = stereo ? 2 * n : n;
            // The filter adds to the accumulator, so without clearing it each block would also
            // contain the output of the one before.
            std::fill(accum.begin(), accum.end(), 0);
            if (zun32_process_block(&filter, reverb, &sample, accum.data(), values,
                                    stereo ? 1u : 0u) != values)
                return fail("the filter did not process the whole block");
            for (size_t v = 0; v < values; ++v) {
                // Stereo output is already in pairs, so the block starts at done * 2. Otherwise
                // each value goes to its channel's place in the frame: with two channels, c = 1,
                // done = 1000 and v = 3, that is index 2007.
                const size_t index = stereo ? done * 2 + v : (done + v) * channels + c;
                output[index] = zun32_value_share(accum[v]);
            }
        }
        filter.close_sample(reverb);
    }
    // Teardown reverses the setup: the filter's driver goes before the host driver it was opened
    // on, and the module is unloaded last because the filter's functions live in it.
    filter.close_driver(driver);
    zun32_close_driver(host_driver);
    filter.shutdown();
    zun32_unload_provider(&provider);

    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = static_cast<int>(out_channels);
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The output is opened only after the whole render succeeded, so an earlier failure leaves an
    // existing file at that path untouched.
    SNDFILE *out = sf_open(out_path, SFM_WRITE, &out_info);
    if (!out) return fail(std::string("cannot write ") + out_path);
    sf_writef_float(out, output.data(), static_cast<sf_count_t>(frame_count));
    sf_close(out);
    return 0;
}
