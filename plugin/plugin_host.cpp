// The plugins' host of the filter: see plugin_host.h.
#include "plugin_host.h"

#include <dlfcn.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "../provider/services.h"
#include "zun32.h"

namespace {

// The host mixer renders into the filter's scratch buffer: one processing call
// covers at most this many 32-bit values.
constexpr size_t scratch_values = mix_scratch_bytes / sizeof(int32_t);

struct shared_filter {
    std::mutex lock;  // held around every call into the filter or the stand-in
    bool loaded = false;
    ZUN_PROVIDER provider{};
    ZUN_FILTER_SERVICES services{};
    int32_t tokens[plugin_control_count]{};
    size_t open_instances = 0;

    ~shared_filter();
};

shared_filter filter_host;

void report(const char *reporter, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", reporter, message.c_str());
}

// The module to load: $OMBREL_FILTER when set and not empty, else ombrel.so in
// the folder this library was loaded from. That folder is <build>/bin in the
// build tree and <prefix>/lib/ombrel when installed: both plugin formats find
// the filter the same way wherever their own files lie.
std::string filter_path() {
    const char *chosen = std::getenv("OMBREL_FILTER");
    if (chosen && *chosen) return chosen;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&filter_path), &info) && info.dli_fname) {
        const std::string self = info.dli_fname;
        const size_t slash = self.rfind('/');
        if (slash != std::string::npos) return self.substr(0, slash + 1) + "ombrel.so";
    }
    return "ombrel.so";
}

// Loads the filter and finds its services and parameter tokens, unless that
// has been done already. Called with the lock held; on failure fills `error`.
bool load_filter(std::string &error) {
    shared_filter &h = filter_host;
    if (h.loaded) return true;
    const std::string path = filter_path();
    if (zun32_load_provider(path.c_str(), &h.provider) != 0) {
        error = std::string("cannot load the filter (") + path + "): " + zun32_load_error();
        return false;
    }
    bool found = zun32_find_filter_services(h.provider.handle, &h.services) == 0;
    if (!found) error = std::string("the filter ") + path + " is incomplete: " + zun32_load_error();
    for (uint32_t i = 0; found && i < plugin_control_count; ++i) {
        found = zun32_find_token(h.provider.handle, reverb_parameters[i].name, ENTRY_PREFERENCE,
                                 &h.tokens[i]) == 0;
        if (!found)
            error = std::string("the filter ") + path + " has no preference \"" +
                    reverb_parameters[i].name + "\"";
    }
    if (!found) {
        zun32_unload_provider(&h.provider);
        return false;
    }
    h.services.startup();
    h.loaded = true;
    return true;
}

// Once no plugin instance is left, the filter is unloaded with this library:
// when the last plugin library is closed, or at exit before the stand-in's own
// static data is destroyed (this library depends on the stand-in, so its data
// is constructed after the stand-in's). An instance that a host never closed
// keeps the filter loaded.
shared_filter::~shared_filter() {
    const std::lock_guard<std::mutex> guard(lock);
    if (!loaded || open_instances != 0) return;
    services.shutdown();
    zun32_unload_provider(&provider);
    loaded = false;
}

}  // namespace

struct plugin_instance {
    const plugin_layout *layout;
    const char *reporter;
    uintptr_t host_driver;
    void *driver;      // the filter's driver record
    void *reverbs[2];  // the filter's instances; null after a failed reopen
    const float *controls[plugin_control_count];
    const float *inputs[2];
    float *outputs[2];
    uint32_t applied[plugin_control_count];  // bit patterns last set in the filter
    bool applied_valid;                      // false: set every control at the next run
    bool fresh;                              // nothing processed since the instances were opened
    int32_t *accum;                          // scratch_values values of accumulation
};

namespace {

// Opens the instance's filter instances; with the lock held. On failure
// closes what it opened and fills `error`.
bool open_reverbs(plugin_instance *p, std::string &error) {
    const ZUN_FILTER_SERVICES &s = filter_host.services;
    for (uint32_t c = 0; c < p->layout->inputs; ++c) {
        p->reverbs[c] = s.open_sample(p->driver, 0);
        if (!p->reverbs[c]) {
            const char *reason = s.error();
            error = std::string("cannot open a reverb instance: ") +
                    (reason ? reason : "no reason given");
            for (uint32_t k = 0; k < c; ++k) {
                s.close_sample(p->reverbs[k]);
                p->reverbs[k] = nullptr;
            }
            return false;
        }
    }
    p->applied_valid = false;
    p->fresh = true;
    return true;
}

void close_reverbs(plugin_instance *p) {
    for (void *&reverb : p->reverbs) {
        if (reverb) filter_host.services.close_sample(reverb);
        reverb = nullptr;
    }
}

// Opens the driver and the filter instances; with the lock held.
bool open_filter(plugin_instance *p, int32_t rate_hz, std::string &error) {
    if (!load_filter(error)) return false;
    const ZUN_FILTER_SERVICES &s = filter_host.services;
    p->host_driver = zun32_open_driver(rate_hz);
    p->driver = s.open_driver(p->host_driver, 0, 0);
    if (!p->driver) {
        const char *reason = s.error();
        error = "cannot open a filter driver at " + std::to_string(rate_hz) +
                " Hz: " + (reason ? reason : "no reason given");
        zun32_close_driver(p->host_driver);
        return false;
    }
    if (!open_reverbs(p, error)) {
        s.close_driver(p->driver);
        zun32_close_driver(p->host_driver);
        return false;
    }
    ++filter_host.open_instances;
    return true;
}

// Sets every control value that changed since the last run (all of them after
// an open), bit for bit, so that a NaN is passed on once.
void apply_controls(plugin_instance *p) {
    float values[plugin_control_count];
    bool changed[plugin_control_count];
    bool any = false;
    for (uint32_t i = 0; i < plugin_control_count; ++i) {
        values[i] = p->controls[i] ? *p->controls[i] : reverb_parameters[i].default_value;
        changed[i] = !p->applied_valid || std::bit_cast<uint32_t>(values[i]) != p->applied[i];
        any = any || changed[i];
    }
    if (!any) return;
    {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        for (uint32_t i = 0; i < plugin_control_count; ++i)
            for (uint32_t c = 0; changed[i] && c < p->layout->inputs; ++c)
                if (p->reverbs[c])
                    filter_host.services.set_sample_preference(p->reverbs[c], filter_host.tokens[i],
                                                               &values[i]);
    }
    for (uint32_t i = 0; i < plugin_control_count; ++i)
        p->applied[i] = std::bit_cast<uint32_t>(values[i]);
    p->applied_valid = true;
}

// One processing call: the host mixer renders `frames` input floats as one
// channel into accum[0 .. values - 1]; the filter adds its output there.
void process(void *reverb, const float *input, size_t frames, int32_t *accum, size_t values,
             uint32_t flags) {
    ZUN_SAMPLE sample = {ZUN_FORMAT_FLOAT32, 1, input, frames, 0, 1.0f};
    zun32_process_block(&filter_host.services, reverb, &sample, accum, values, flags);
}

}  // namespace

extern "C" {

plugin_instance *plugin_open(const plugin_layout *layout, double rate_hz, const char *reporter) {
    auto *p = new (std::nothrow) plugin_instance{};
    int32_t *accum = new (std::nothrow) int32_t[scratch_values];
    if (!p || !accum) {
        delete p;
        delete[] accum;
        report(reporter, "out of memory");
        return nullptr;
    }
    p->layout = layout;
    p->reporter = reporter;
    p->accum = accum;

    std::string error;
    bool opened = false;
    if (!(rate_hz >= 1.0 && rate_hz <= INT32_MAX) || rate_hz != static_cast<int32_t>(rate_hz)) {
        error = "sample rate " + std::to_string(rate_hz) + " Hz is not a whole number from 1 to " +
                std::to_string(INT32_MAX);
    } else {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        opened = open_filter(p, static_cast<int32_t>(rate_hz), error);
    }
    if (!opened) {
        report(reporter, error);
        delete[] p->accum;
        delete p;
        return nullptr;
    }
    return p;
}

void plugin_connect(plugin_instance *p, uint32_t port, float *location) {
    const uint32_t first_output = plugin_first_output_port(*p->layout);
    if (port < plugin_control_count)
        p->controls[port] = location;
    else if (port < first_output)
        p->inputs[port - plugin_first_input_port] = location;
    else if (port < first_output + p->layout->outputs)
        p->outputs[port - first_output] = location;
}

void plugin_activate(plugin_instance *p) {
    if (p->fresh) return;
    std::string error;
    bool opened;
    {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        close_reverbs(p);
        opened = open_reverbs(p, error);
    }
    if (!opened) report(p->reporter, error + "; the plugin outputs silence");
}

void plugin_run(plugin_instance *p, size_t frame_count) {
    if (frame_count == 0) return;
    const plugin_layout &layout = *p->layout;
    for (uint32_t c = 0; c < layout.inputs; ++c)
        if (!p->inputs[c]) return;
    for (uint32_t c = 0; c < layout.outputs; ++c)
        if (!p->outputs[c]) return;
    apply_controls(p);
    p->fresh = false;

    // Each piece fills at most the scratch buffer in one call: a mono channel
    // takes one value per frame, a stereo output two; the stereo plugin's two
    // channels share the accumulation buffer, one half each.
    const bool stereo_path = layout.flags & 1u;
    const size_t values_per_frame = layout.outputs;
    const size_t piece_frames = scratch_values / values_per_frame;
    int32_t *const accum = p->accum;
    for (size_t done = 0; done < frame_count;) {
        const size_t frames = frame_count - done < piece_frames ? frame_count - done : piece_frames;
        std::memset(accum, 0, frames * values_per_frame * sizeof(int32_t));
        {
            const std::lock_guard<std::mutex> guard(filter_host.lock);
            if (stereo_path) {
                if (p->reverbs[0])
                    process(p->reverbs[0], p->inputs[0] + done, frames, accum, 2 * frames, 1);
            } else {
                for (uint32_t c = 0; c < layout.inputs; ++c)
                    if (p->reverbs[c])
                        process(p->reverbs[c], p->inputs[c] + done, frames, accum + c * frames,
                                frames, 0);
            }
        }
        // Every input of the piece has been read: outputs may share the inputs'
        // buffers. A stereo path's output interleaves the two channels.
        for (uint32_t c = 0; c < layout.outputs; ++c) {
            const int32_t *values = stereo_path ? accum + c : accum + c * frames;
            zun32_value_shares(values, stereo_path ? 2 : 1, p->outputs[c] + done, 1, frames);
        }
        done += frames;
    }
}

void plugin_close(plugin_instance *p) {
    {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        close_reverbs(p);
        filter_host.services.close_driver(p->driver);
        zun32_close_driver(p->host_driver);
        --filter_host.open_instances;
    }
    delete[] p->accum;
    delete p;
}
}
