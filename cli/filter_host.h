// The program as a host of the filter: it loads the module through the host
// stand-in, finds every service and parameter entry by name, opens one driver
// at the audio's rate and reverberates blocks of float frames through the
// host mixer. Nothing here knows the filter's code or records.
#ifndef OMBREL_CLI_FILTER_HOST_H
#define OMBREL_CLI_FILTER_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "filter_location.h"
#include "zun32.h"

// A loaded filter module with its services found by name. Throws Failure,
// naming the path tried, when the module is missing or is not a filter.
class FilterModule {
   public:
    explicit FilterModule(const std::string &path);
    ~FilterModule();
    FilterModule(const FilterModule &) = delete;
    FilterModule &operator=(const FilterModule &) = delete;

    const std::string &path() const { return path_; }
    uintptr_t provider() const { return provider_.handle; }
    const ZUN_FILTER_SERVICES &services() const { return services_; }

    // The token of a parameter entry; throws Failure when the module has none.
    int32_t token(const char *entry_name, uint32_t entry_type) const;

   private:
    std::string path_;
    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
    bool started_ = false;
};

// The three reverb parameters as the program asks for them.
struct ReverbSettings {
    double time_ms;
    double predelay_ms;
    double mix;
};

// One parameter as asked for and as the filter stored it.
struct ParameterValue {
    const char *name;
    float asked;
    float stored;
};

// One driver at `rate_hz` and its reverb instances: one per input channel on
// the mono path, or one for a mono input on the stereo path (two outputs).
class Reverberator {
   public:
    static constexpr size_t block_frames = 4096;

    Reverberator(const FilterModule &module, int32_t rate_hz, int32_t input_channels, bool stereo,
                 const ReverbSettings &settings);
    ~Reverberator();
    Reverberator(const Reverberator &) = delete;
    Reverberator &operator=(const Reverberator &) = delete;

    int32_t input_channels() const { return input_channels_; }
    int32_t output_channels() const { return stereo_ ? 2 : input_channels_; }

    // What the filter stored for each parameter, read back through the
    // attribute entries (the same for every instance).
    const std::vector<ParameterValue> &parameters() const { return parameters_; }
    float stored(const char *name) const;

    // Reverberates `frames` (at most block_frames) interleaved input frames, or
    // as many frames of silence when `input` is null, into interleaved output
    // frames: exactly what the filter adds to a zeroed accumulation buffer,
    // each value written back as its share of full scale.
    void process(const float *input, size_t frames, float *output);

   private:
    void release();

    const FilterModule &module_;
    int32_t input_channels_;
    bool stereo_;
    uintptr_t host_driver_ = 0;
    void *driver_ = nullptr;
    std::vector<void *> instances_;
    std::vector<ParameterValue> parameters_;
    std::vector<float> channel_;
    std::vector<int32_t> accum_;
};

#endif
