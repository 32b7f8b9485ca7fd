/*
 * Loads a filter module and runs audio through it by way of the host's zun32 calls. A FilterModule
 * holds the loaded provider and its service table; a Reverberator opens a driver and its instances
 * from that table, sets the parameters on them and then processes blocks. The Reverberator keeps
 * only a reference to the module and needs its services to close what it opened, so the module
 * must outlive it. Samples go in as floats, are summed by the filter in an integer buffer and come
 * out as floats again.
 */
#include "filter_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "errors.h"
#include "reverb/reverb_parameters.h"

FilterModule::FilterModule(const std::string &path) : path_(path) {
    // dlopen searches the library path for a name without a slash; the module
    // named on the command line is a file, so keep it one.
    const std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
    struct stat info;
    // Checked ahead of the load so that a missing file is reported with the system's own reason.
    if (stat(load_path.c_str(), &info) != 0)
        throw Failure("filter module " + quoted(path) + ": " + std::strerror(errno));
    if (zun32_load_provider(load_path.c_str(), &provider_) != 0)
        throw Failure("filter module " + quoted(path) + " is not usable: " + zun32_load_error());
    if (zun32_find_filter_services(provider_.handle, &services_) != 0) {
        // The reason is copied before the unload, so the message does not depend on what that call
        // does to the error text. The unload has to happen here because a constructor that throws
        // never reaches its destructor.
        const std::string reason = zun32_load_error();
        zun32_unload_provider(&provider_);
        throw Failure("filter module " + quoted(path) + " is not a filter: " + reason);
    }
    // 0, or 2 when something in this process started it already: usable either way.
    started_ = services_.startup() == 0;
}

FilterModule::~FilterModule() {
    // Only a startup that returned 0 is paired with a shutdown; after a 2, whoever started the
    // filter first still relies on it. This must precede the unload, since the function called
    // lives in the module.
    if (started_) services_.shutdown();
    zun32_unload_provider(&provider_);
}

int32_t FilterModule::token(const char *entry_name, uint32_t entry_type) const {
    int32_t value = 0;
    if (zun32_find_token(provider_.handle, entry_name, entry_type, &value) != 0)
        throw Failure("filter module " + quoted(path_) + " has no " +
                      (entry_type == ENTRY_PREFERENCE ? "preference" : "attribute") + " \"" +
                      entry_name + "\"");
    return value;
}

namespace {

// Attributes are read back as the raw bits of a float in an integer, so they are copied and not
// converted: 0x3F800000 becomes 1.0. memcpy does this without breaking the aliasing rules.
float bits_to_float(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

Reverberator::Reverberator(const FilterModule &module, int32_t rate_hz, int32_t input_channels,
                           bool stereo, const ReverbSettings &settings)
    : module_(module), input_channels_(input_channels), stereo_(stereo) {
    const ZUN_FILTER_SERVICES &filter = module.services();
    host_driver_ = zun32_open_driver(rate_hz);
    driver_ = filter.open_driver(host_driver_, 0, 0);
    if (!driver_) {
        const char *reason = filter.error();
        zun32_close_driver(host_driver_);
        throw Failure("the filter cannot open a driver at " + std::to_string(rate_hz) +
                      " Hz: " + (reason ? reason : "Out of memory"));
    }
    // The stereo path has a single instance whatever input_channels says, and process then reads
    // only the first input channel.
    const int32_t instance_count = stereo ? 1 : input_channels;
    for (int32_t i = 0; i < instance_count; ++i) {
        void *instance = filter.open_sample(driver_, static_cast<uintptr_t>(i));
        if (!instance) {
            const char *reason = filter.error();
            release();
            throw Failure("the filter cannot open a reverb at " + std::to_string(rate_hz) +
                          " Hz: " + (reason ? reason : "Out of memory"));
        }
        instances_.push_back(instance);
    }

    // In the order of the parameter table: time, pre-delay, mix.
    const double asked[] = {settings.time_ms, settings.predelay_ms, settings.mix};
    // Catches a changed number of parameters but not a changed order, which would pair values with
    // the wrong names.
    static_assert(std::size(asked) == reverb_parameter_count);
    for (int i = 0; i < reverb_parameter_count; ++i) {
        const char *name = reverb_parameters[i].name;
        const int32_t preference = module.token(name, ENTRY_PREFERENCE);
        const int32_t attribute = module.token(name, ENTRY_ATTRIBUTE);
        const float value = static_cast<float>(asked[i]);
        uint32_t bits = 0;
        // Each instance gets the same value, so keeping the last one's answer is enough.
        for (void *instance : instances_) {
            filter.set_sample_preference(instance, preference, &value);
            bits = filter.sample_attribute(instance, attribute);
        }
        parameters_.push_back({name, value, bits_to_float(bits)});
    }

    // Room for the largest block: 4096 mono input values, and 8192 accumulated ones for two
    // outputs. process relies on these sizes and does not grow them.
    channel_.resize(block_frames);
    accum_.resize(block_frames * 2);
}

Reverberator::~Reverberator() { release(); }

// Closes in the reverse order of opening: instances, the filter's driver, then the host's driver
// beneath it. Each field is cleared, so a second call does nothing.
void Reverberator::release() {
    const ZUN_FILTER_SERVICES &filter = module_.services();
    for (void *instance : instances_) filter.close_sample(instance);
    instances_.clear();
    if (driver_) filter.close_driver(driver_);
    driver_ = nullptr;
    if (host_driver_) zun32_close_driver(host_driver_);
    host_driver_ = 0;
}

// Compares names by their text. An unknown name gives 0, which looks the same as a parameter
// stored as 0.
float Reverberator::stored(const char *name) const {
    for (const ParameterValue &parameter : parameters_)
        if (std::strcmp(parameter.name, name) == 0) return parameter.stored;
    return 0.0f;
}

void Reverberator::process(const float *input, size_t frames, float *output) {
    const ZUN_FILTER_SERVICES &filter = module_.services();
    const size_t in_channels = static_cast<size_t>(input_channels_);
    const size_t out_channels = static_cast<size_t>(output_channels());
    const uint32_t flags = stereo_ ? 1u : 0u;
    // Guards the fixed sizes of channel_ and accum_ before either is written.
    if (frames > block_frames) throw Failure("block too long");
    const size_t values = frames * (stereo_ ? 2 : 1);

    for (size_t c = 0; c < instances_.size(); ++c) {
        // Picks one channel out of the interleaved input: with two channels, c = 1 reads values 1,
        // 3, 5. Silence is still run through the filter, which lets the reverberation ring on
        // after the input ends.
        for (size_t f = 0; f < frames; ++f) channel_[f] = input ? input[f * in_channels + c] : 0.0f;
        ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, channel_.data(), frames, 0, 1.0f};
        // The filter adds to this buffer, so without the clearing the previous channel or block
        // would be heard again.
        std::fill(accum_.begin(), accum_.begin() + static_cast<std::ptrdiff_t>(values), 0);
        const size_t moved =
            zun32_process_block(&filter, instances_[c], &sample, accum_.data(), values, flags);
        if (moved != values)
            throw Failure("the filter processed " + std::to_string(moved) + " of " +
                          std::to_string(values) + " values");
        if (stereo_) {
            // The single instance has already filled both outputs in order, so the values go
            // straight across.
            for (size_t v = 0; v < values; ++v) output[v] = zun32_value_share(accum_[v]);
        } else {
            // Puts the channel back in its interleaved place: with two channels, c = 1 fills
            // outputs 1, 3, 5.
            for (size_t f = 0; f < frames; ++f)
                output[f * out_channels + c] = zun32_value_share(accum_[f]);
        }
    }
}
