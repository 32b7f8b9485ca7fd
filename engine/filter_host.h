// A host of the filter, as the program and the page are: it loads the module
// through the host stand-in, finds every service and parameter entry by name,
// opens one driver at the audio's rate and reverberates blocks of host samples
// through the host mixer. Nothing here knows the filter's code or records.
// The Python package loads no module (it runs the reverb core itself): it
// takes the settings and the host samples from here.
#ifndef OMBREL_ENGINE_FILTER_HOST_H
#define OMBREL_ENGINE_FILTER_HOST_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "zun32/zun32.h"

// A loaded filter module with its services found by name. Throws failure,
// naming the path tried, when the module is missing or is not a filter.
class filter_module {
   public:
    explicit filter_module(const std::string &path);
    ~filter_module();
    filter_module(const filter_module &) = delete;
    filter_module &operator=(const filter_module &) = delete;

    const std::string &path() const { return path_; }
    uintptr_t provider() const { return provider_.handle; }
    const ZUN_FILTER_SERVICES &services() const { return services_; }

    // The token of a parameter entry; throws failure when the module has none.
    int32_t token(const char *entry_name, uint32_t entry_type) const;

   private:
    std::string path_;
    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
    bool started_ = false;
};

// The three reverb parameters as the program asks for them.
struct reverb_settings {
    double time_ms;
    double predelay_ms;
    double mix;
};

// One parameter as asked for and as the filter stored it.
struct parameter_value {
    int32_t token;  // TOKEN_REVERB_*
    const char *name;
    float asked;
    float stored;
};

// A double sample as the float the host mixer renders: a finite value beyond
// the float range stays finite (held at +-256 by the mixer) rather than
// becoming an infinity, which the mixer renders as 0.
inline float float_sample(double value) {
    return std::isinf(value) ? static_cast<float>(value)
                             : static_cast<float>(std::clamp<double>(value, -FLT_MAX, FLT_MAX));
}

// One block of host samples, channel after channel: what the host mixer
// renders for each reverb instance. 16-bit samples (ZUN_FORMAT_INT16) serve
// inputs of up to 16 bits, 32-bit floats everything else; the mixer renders
// both as value x 2^23.
class host_samples {
   public:
    host_samples(int32_t format, int32_t channels, size_t block_frames);

    int32_t format() const { return format_; }
    int32_t channels() const { return channels_; }
    float *floats(int32_t channel) { return floats_.data() + offset(channel); }
    int16_t *shorts(int32_t channel) { return shorts_.data() + offset(channel); }
    const void *frames(int32_t channel) const;

    // Silence in every channel, for the blocks after the input.
    void clear();

   private:
    size_t offset(int32_t channel) const { return static_cast<size_t>(channel) * block_frames_; }

    int32_t format_;
    int32_t channels_;
    size_t block_frames_;
    std::vector<float> floats_;
    std::vector<int16_t> shorts_;
};

// One driver at `rate_hz` and its reverb instances: one per input channel on
// the mono path, or one for a mono input on the stereo path (two outputs).
class reverberator {
   public:
    // Frames per processing call: a stereo call of this many pairs fits the
    // filter's scratch buffer (128,000 values).
    static constexpr size_t block_frames = 16384;

    reverberator(const filter_module &module, int32_t rate_hz, int32_t input_channels, bool stereo,
                 const reverb_settings &settings, int32_t sample_format = ZUN_FORMAT_FLOAT32);
    ~reverberator();
    reverberator(const reverberator &) = delete;
    reverberator &operator=(const reverberator &) = delete;

    int32_t rate_hz() const { return rate_hz_; }
    int32_t input_channels() const { return input_channels_; }
    int32_t output_channels() const { return stereo_ ? 2 : input_channels_; }

    // What the filter stored for each parameter, read back through the
    // attribute entries (the same for every instance).
    const std::vector<parameter_value> &parameters() const { return parameters_; }
    float stored(int32_t token) const;

    // Sets one parameter (TOKEN_REVERB_*) on every instance, taking effect
    // from the next block, and returns what the filter stored.
    float set(int32_t token, float value);

    // Where the next block's input goes.
    host_samples &input() { return input_; }

    // Runs `frames` (at most block_frames) frames of input() through the
    // filter. For each instance `take(values, frames, first_channel,
    // value_channels)` receives what the filter added to zeroed
    // accumulation values: one value a frame for output channel
    // first_channel, or on the stereo path a pair a frame for output
    // channels 0 and 1. `take` leaves the values at zero for the next call.
    template <class take_function>
    void process(size_t frames, take_function &&take) {
        process(frames, nullptr, take);
    }

    // The same with the input's channels where they lie: channel c's `frames`
    // frames, of input()'s format, at channel_frames[c].
    template <class take_function>
    void process(size_t frames, const void *const *channel_frames, take_function &&take) {
        const size_t per_frame = stereo_ ? 2 : 1;
        const size_t values = frames * per_frame;
        for (size_t c = 0; c < instances_.size(); ++c) {
            const int32_t channel = static_cast<int32_t>(c);
            const void *source = channel_frames ? channel_frames[c] : input_.frames(channel);
            ZUN_SAMPLE sample{input_.format(), 1, source, frames, 0, 1.0f};
            const size_t moved = zun32_process_block(&module_.services(), instances_[c], &sample,
                                                     accum_.data(), values, stereo_ ? 1u : 0u);
            if (moved != values) not_processed(moved, values);
            take(accum_.data(), frames, channel, static_cast<int>(per_frame));
        }
    }

   private:
    [[noreturn]] static void not_processed(size_t moved, size_t values);
    void release();

    const filter_module &module_;
    int32_t rate_hz_;
    int32_t input_channels_;
    bool stereo_;
    uintptr_t host_driver_ = 0;
    void *driver_ = nullptr;
    std::vector<void *> instances_;
    std::vector<parameter_value> parameters_;
    host_samples input_;
    std::vector<int32_t> accum_;
};

#endif
