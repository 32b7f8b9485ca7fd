/*
 * Loads a filter module and drives its services from opening to closing. A filter_module must
 * outlive every reverberator built on it, since the reverberator keeps a reference and calls the
 * services until its own destruction. The reverberator opens the host driver, then the filter's
 * driver on top of it, then the instances, and release() closes them in the reverse order.
 * host_samples holds the input block that the instances read unless the caller passes its own
 * channel pointers.
 */
#include "engine/filter_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "engine/errors.h"
#include "reverb/reverb_parameters.h"

filter_module::filter_module(const std::string &path) : path_(path) {
    // dlopen searches the library path for a name without a slash; the module
    // named on the command line is a file, so keep it one.
    const std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
    struct stat info;
    // Checked before loading so that a missing file is reported with the system's own text.
    if (stat(load_path.c_str(), &info) != 0)
        throw failure("filter module " + quote(path) + ": " + system_text(errno));
    if (zun32_load_provider(load_path.c_str(), &provider_) != 0)
        throw failure("filter module " + quote(path) + " is not usable: " + zun32_load_error());
    if (zun32_find_filter_services(provider_.handle, &services_) != 0) {
        // The reason is copied before the unload call, so it tells of the failed lookup. The
        // provider is unloaded here because a constructor that throws does not run its destructor.
        const std::string reason = zun32_load_error();
        zun32_unload_provider(&provider_);
        throw failure("filter module " + quote(path) + " is not a filter: " + reason);
    }
    // 0, or 2 when something in this process started it already: usable either way.
    started_ = services_.startup() == 0;
}

// Shutdown answers only a startup that returned 0 here, and comes before the unload because the
// services belong to the module.
filter_module::~filter_module() {
    if (started_) services_.shutdown();
    zun32_unload_provider(&provider_);
}

int32_t filter_module::token(const char *entry_name, uint32_t entry_type) const {
    int32_t value = 0;
    if (zun32_find_token(provider_.handle, entry_name, entry_type, &value) != 0)
        throw failure("filter module " + quote(path_) + " has no " +
                      (entry_type == ENTRY_PREFERENCE ? "preference" : "attribute") + " \"" +
                      entry_name + "\"");
    return value;
}

// Only the vector for the chosen format gets storage, so floats() and shorts() must be used to
// match format().
host_samples::host_samples(int32_t format, int32_t channels, size_t block_frames)
    : format_(format), channels_(channels), block_frames_(block_frames) {
    const size_t values = static_cast<size_t>(channels) * block_frames;
    if (format == ZUN_FORMAT_INT16)
        shorts_.resize(values);
    else
        floats_.resize(values);
}

const void *host_samples::frames(int32_t channel) const {
    if (format_ == ZUN_FORMAT_INT16) return shorts_.data() + offset(channel);
    return floats_.data() + offset(channel);
}

// Needs no test of the format: the unused vector is empty.
void host_samples::clear() {
    std::fill(floats_.begin(), floats_.end(), 0.0f);
    std::fill(shorts_.begin(), shorts_.end(), int16_t{0});
}

reverberator::reverberator(const filter_module &module, int32_t rate_hz, int32_t input_channels,
                           bool stereo, const reverb_settings &settings, int32_t sample_format)
    : module_(module),
      rate_hz_(rate_hz),
      input_channels_(input_channels),
      stereo_(stereo),
      input_(sample_format, input_channels, block_frames),
      accum_(block_frames * 2, 0) {
    const ZUN_FILTER_SERVICES &filter = module.services();
    host_driver_ = zun32_open_driver(rate_hz);
    driver_ = filter.open_driver(host_driver_, 0, 0);
    // The error text is read before anything is closed, and the host driver is closed by hand
    // because the destructor will not run.
    if (!driver_) {
        const char *reason = filter.error();
        zun32_close_driver(host_driver_);
        throw failure("the filter cannot open a driver at " + std::to_string(rate_hz) +
                      " Hz: " + (reason ? reason : "Out of memory"));
    }
    // The stereo path has one instance, fed from channel 0, whose output is a pair of values a
    // frame; accum_ has room for that.
    const int32_t instance_count = stereo ? 1 : input_channels;
    for (int32_t i = 0; i < instance_count; ++i) {
        void *instance = filter.open_sample(driver_, static_cast<uintptr_t>(i));
        if (!instance) {
            const char *reason = filter.error();
            // Closes the instances opened so far and both drivers.
            release();
            throw failure("the filter cannot open a reverb at " + std::to_string(rate_hz) +
                          " Hz: " + (reason ? reason : "Out of memory"));
        }
        instances_.push_back(instance);
    }

    // In the order of the parameter table: time, pre-delay, mix.
    const double asked[] = {settings.time_ms, settings.predelay_ms, settings.mix};
    // A parameter added to the table without a value here stops the build.
    static_assert(std::size(asked) == reverb_parameter_count);
    // The list must be filled before the calls to set(), which looks tokens up in it and throws
    // for one it lacks.
    for (const reverb_parameter &parameter : reverb_parameters)
        parameters_.push_back({parameter.token, parameter.name, 0.0f, 0.0f});
    for (int i = 0; i < reverb_parameter_count; ++i)
        set(reverb_parameters[i].token, static_cast<float>(asked[i]));
}

float reverberator::set(int32_t token, float value) {
    for (parameter_value &parameter : parameters_) {
        if (parameter.token != token) continue;
        const ZUN_FILTER_SERVICES &filter = module_.services();
        // Both entries are looked up before any instance is touched, so a missing one throws with
        // the old values still in place.
        const int32_t preference = module_.token(parameter.name, ENTRY_PREFERENCE);
        const int32_t attribute = module_.token(parameter.name, ENTRY_ATTRIBUTE);
        uint32_t bits = 0;
        for (void *instance : instances_) {
            filter.set_sample_preference(instance, preference, &value);
            // The last instance's reading stands for all of them, as each was given the same
            // value.
            bits = filter.sample_attribute(instance, attribute);
        }
        parameter.asked = value;
        // The attribute arrives as the float's bit pattern, not as a number: 0x3F800000 means 1.0.
        parameter.stored = std::bit_cast<float>(bits);
        return parameter.stored;
    }
    throw std::logic_error("no reverb parameter with token " + std::to_string(token));
}

reverberator::~reverberator() { release(); }

// Serves the destructor and the constructor's failure path. Handles are cleared as they are
// closed, so a second call closes nothing twice.
void reverberator::release() {
    const ZUN_FILTER_SERVICES &filter = module_.services();
    for (void *instance : instances_) filter.close_sample(instance);
    instances_.clear();
    if (driver_) filter.close_driver(driver_);
    driver_ = nullptr;
    if (host_driver_) zun32_close_driver(host_driver_);
    host_driver_ = 0;
}

float reverberator::stored(int32_t token) const {
    for (const parameter_value &parameter : parameters_)
        if (parameter.token == token) return parameter.stored;
    throw std::logic_error("no reverb parameter with token " + std::to_string(token));
}

// process() calls this before take, so a block the filter cut short is not handed on.
void reverberator::not_processed(size_t moved, size_t values) {
    throw failure("the filter processed " + std::to_string(moved) + " of " +
                  std::to_string(values) + " values");
}
