// ombrel-ladspa.so: the reverb as three LADSPA plugins. The plugin is a host
// of the filter like the command-line program: it loads ombrel.so through the
// host stand-in, finds every service by name, opens one driver per plugin
// instance at the rate instantiate gives and one filter instance per channel
// it reverberates, and lets the host mixer render each input block at the
// program's scaling (a float share f becomes nearest(f x 2^23)); the
// accumulation goes back as floats through zun32_value_share, unclipped.
//
// Calls into the filter must never overlap (one scratch buffer serves every
// instance), while LADSPA hosts may run instances on several threads: every
// call into the filter or the stand-in is made under one process-wide lock,
// which is never held while waiting for anything else.
#include <dlfcn.h>
#include <ladspa.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "../reverb/reverb_parameters.h"
#include "zun32.h"

namespace {

// ---- Ports and descriptors -------------------------------------------------

// The control ports come first, in the order of the parameter table, so that
// hosts taking control values in port order (sox, applyplugin) read them as
// time, pre-delay, mix.
constexpr unsigned long control_port_count = 3;
static_assert(reverb_parameter_count == control_port_count);

// The default hint nearest to a parameter's default. LADSPA cannot state a
// default as a number: only the bounds, three fixed blends of them and the
// constants 0, 1, 100 and 440. Exact candidates are listed first so that they
// win ties.
constexpr LADSPA_PortRangeHintDescriptor nearest_default_hint(double lower, double upper,
                                                              double default_value) {
    struct Candidate {
        LADSPA_PortRangeHintDescriptor hint;
        double value;
    };
    const Candidate candidates[] = {
        {LADSPA_HINT_DEFAULT_MINIMUM, lower},
        {LADSPA_HINT_DEFAULT_MAXIMUM, upper},
        {LADSPA_HINT_DEFAULT_0, 0.0},
        {LADSPA_HINT_DEFAULT_1, 1.0},
        {LADSPA_HINT_DEFAULT_100, 100.0},
        {LADSPA_HINT_DEFAULT_440, 440.0},
        {LADSPA_HINT_DEFAULT_LOW, lower * 0.75 + upper * 0.25},
        {LADSPA_HINT_DEFAULT_MIDDLE, lower * 0.5 + upper * 0.5},
        {LADSPA_HINT_DEFAULT_HIGH, lower * 0.25 + upper * 0.75},
    };
    Candidate best = candidates[0];
    auto distance = [default_value](double v) {
        return v > default_value ? v - default_value : default_value - v;
    };
    for (const Candidate &c : candidates)
        if (distance(c.value) < distance(best.value)) best = c;
    return best.hint;
}

constexpr LADSPA_PortRangeHint control_hint(const REVERB_PARAMETER &p) {
    return {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                nearest_default_hint(p.lower, p.upper, p.default_value),
            p.lower, p.upper};
}

constexpr LADSPA_PortDescriptor control_in = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor audio_in = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor audio_out = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortRangeHint audio_hint = {0, 0.0f, 0.0f};

// What distinguishes the three plugins.
struct PLUGIN_KIND {
    unsigned long inputs;   // audio inputs
    unsigned long outputs;  // audio outputs
    unsigned long reverbs;  // filter instances: one per input
    uint32_t flags;         // operation flags of each processing call (bit 0: stereo)
};

constexpr PLUGIN_KIND mono_kind = {1, 1, 1, 0};
constexpr PLUGIN_KIND stereo_kind = {2, 2, 2, 0};
constexpr PLUGIN_KIND mono_to_stereo_kind = {1, 2, 1, 1};

// Audio ports follow the controls: inputs, then outputs.
constexpr unsigned long first_input_port = control_port_count;
constexpr unsigned long first_output_port(const PLUGIN_KIND &kind) {
    return first_input_port + kind.inputs;
}

const char *const mono_port_names[] = {reverb_parameters[0].name, reverb_parameters[1].name,
                                       reverb_parameters[2].name, "Input", "Output"};
const char *const stereo_port_names[] = {
    reverb_parameters[0].name, reverb_parameters[1].name, reverb_parameters[2].name, "Input (Left)",
    "Input (Right)",           "Output (Left)",           "Output (Right)"};
const char *const mono_to_stereo_port_names[] = {
    reverb_parameters[0].name, reverb_parameters[1].name, reverb_parameters[2].name, "Input",
    "Output (Left)",           "Output (Right)"};

const LADSPA_PortDescriptor mono_ports[] = {control_in, control_in, control_in, audio_in,
                                            audio_out};
const LADSPA_PortDescriptor stereo_ports[] = {control_in, control_in, control_in, audio_in,
                                              audio_in,   audio_out,  audio_out};
const LADSPA_PortDescriptor mono_to_stereo_ports[] = {control_in, control_in, control_in,
                                                      audio_in,   audio_out,  audio_out};

constexpr LADSPA_PortRangeHint time_hint = control_hint(reverb_parameters[0]);
constexpr LADSPA_PortRangeHint predelay_hint = control_hint(reverb_parameters[1]);
constexpr LADSPA_PortRangeHint mix_hint = control_hint(reverb_parameters[2]);

const LADSPA_PortRangeHint mono_hints[] = {time_hint, predelay_hint, mix_hint, audio_hint,
                                           audio_hint};
const LADSPA_PortRangeHint stereo_hints[] = {time_hint,  predelay_hint, mix_hint,  audio_hint,
                                             audio_hint, audio_hint,    audio_hint};
const LADSPA_PortRangeHint mono_to_stereo_hints[] = {time_hint,  predelay_hint, mix_hint,
                                                     audio_hint, audio_hint,    audio_hint};

// ---- The filter, loaded once per process -------------------------------------

// The host mixer renders into the filter's scratch buffer of 512,000 bytes:
// one processing call covers at most this many 32-bit values.
constexpr size_t scratch_values = 128000;

struct FILTER_HOST {
    std::mutex lock;  // held around every call into the filter or the stand-in
    bool loaded = false;
    ZUN_PROVIDER provider{};
    ZUN_FILTER_SERVICES services{};
    int32_t tokens[control_port_count]{};
    size_t open_instances = 0;

    ~FILTER_HOST();
};

FILTER_HOST filter_host;

// The module to load: $OMBREL_FILTER when set and not empty, else ombrel.so
// in the folder this plugin library was loaded from.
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
    FILTER_HOST &h = filter_host;
    if (h.loaded) return true;
    const std::string path = filter_path();
    if (zun32_load_provider(path.c_str(), &h.provider) != 0) {
        error = std::string("cannot load the filter (") + path + "): " + zun32_load_error();
        return false;
    }
    bool found = zun32_find_filter_services(h.provider.handle, &h.services) == 0;
    if (!found) error = std::string("the filter ") + path + " is incomplete: " + zun32_load_error();
    for (int32_t i = 0; found && i < reverb_parameter_count; ++i) {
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
// at dlclose, or at exit before the stand-in's own static data is destroyed
// (this object is constructed after the stand-in's). An instance that a host
// never cleaned up keeps it loaded.
FILTER_HOST::~FILTER_HOST() {
    const std::lock_guard<std::mutex> guard(lock);
    if (!loaded || open_instances != 0) return;
    services.shutdown();
    zun32_unload_provider(&provider);
    loaded = false;
}

void report(const std::string &message) {
    std::fprintf(stderr, "ombrel-ladspa: %s\n", message.c_str());
}

// ---- Plugin instances --------------------------------------------------------

struct PLUGIN_INSTANCE {
    const PLUGIN_KIND *kind;
    uintptr_t host_driver;
    void *driver;      // the filter's driver record
    void *reverbs[2];  // the filter's instances; null after a failed reopen
    const LADSPA_Data *controls[control_port_count];
    const LADSPA_Data *inputs[2];
    LADSPA_Data *outputs[2];
    LADSPA_Data applied[control_port_count];  // the control values last set in the filter
    bool applied_valid;                       // false: set every control at the next run
    bool fresh;                               // nothing processed since the instances were opened
    int32_t *accum;                           // scratch_values values of accumulation
};

// Opens the instance's filter instances; with the lock held. On failure
// closes what it opened and fills `error`.
bool open_reverbs(PLUGIN_INSTANCE *p, std::string &error) {
    const ZUN_FILTER_SERVICES &s = filter_host.services;
    for (unsigned long c = 0; c < p->kind->reverbs; ++c) {
        p->reverbs[c] = s.open_sample(p->driver, 0);
        if (!p->reverbs[c]) {
            const char *reason = s.error();
            error = std::string("cannot open a reverb instance: ") +
                    (reason ? reason : "no reason given");
            for (unsigned long k = 0; k < c; ++k) {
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

void close_reverbs(PLUGIN_INSTANCE *p) {
    for (void *&reverb : p->reverbs) {
        if (reverb) filter_host.services.close_sample(reverb);
        reverb = nullptr;
    }
}

LADSPA_Handle instantiate(const LADSPA_Descriptor *descriptor, unsigned long rate_hz) {
    auto *p = new (std::nothrow) PLUGIN_INSTANCE{};
    int32_t *accum = new (std::nothrow) int32_t[scratch_values];
    if (!p || !accum) {
        delete p;
        delete[] accum;
        report("out of memory");
        return nullptr;
    }
    p->kind = static_cast<const PLUGIN_KIND *>(descriptor->ImplementationData);
    p->accum = accum;

    std::string error;
    bool opened = false;
    {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        if (rate_hz > static_cast<unsigned long>(INT32_MAX)) {
            error = "sample rate " + std::to_string(rate_hz) + " Hz is out of range";
        } else if (load_filter(error)) {
            const ZUN_FILTER_SERVICES &s = filter_host.services;
            p->host_driver = zun32_open_driver(static_cast<int32_t>(rate_hz));
            p->driver = s.open_driver(p->host_driver, 0, 0);
            if (!p->driver) {
                const char *reason = s.error();
                error = "cannot open a filter driver at " + std::to_string(rate_hz) +
                        " Hz: " + (reason ? reason : "no reason given");
            } else {
                opened = open_reverbs(p, error);
                if (!opened) s.close_driver(p->driver);
            }
            if (!opened) zun32_close_driver(p->host_driver);
        }
        if (opened) ++filter_host.open_instances;
    }
    if (!opened) {
        report(error);
        delete[] p->accum;
        delete p;
        return nullptr;
    }
    return p;
}

void connect_port(LADSPA_Handle handle, unsigned long port, LADSPA_Data *location) {
    auto *p = static_cast<PLUGIN_INSTANCE *>(handle);
    const unsigned long first_output = first_output_port(*p->kind);
    if (port < control_port_count)
        p->controls[port] = location;
    else if (port < first_output)
        p->inputs[port - first_input_port] = location;
    else if (port < first_output + p->kind->outputs)
        p->outputs[port - first_output] = location;
}

// Every filter instance starts silent: instances that have processed sound are
// closed and opened anew. Should the new open fail, the plugin stays silent.
void activate(LADSPA_Handle handle) {
    auto *p = static_cast<PLUGIN_INSTANCE *>(handle);
    if (p->fresh) return;
    std::string error;
    bool opened;
    {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        close_reverbs(p);
        opened = open_reverbs(p, error);
    }
    if (!opened) report(error + "; the plugin outputs silence");
}

// Sets every control value that changed since the last run (all of them after
// an open), bit for bit, so that a NaN is passed on once. A port left
// unconnected counts as the parameter's default.
void apply_controls(PLUGIN_INSTANCE *p) {
    LADSPA_Data values[control_port_count];
    bool changed[control_port_count];
    bool any = false;
    for (unsigned long i = 0; i < control_port_count; ++i) {
        values[i] = p->controls[i] ? *p->controls[i] : reverb_parameters[i].default_value;
        changed[i] = !p->applied_valid || std::memcmp(&values[i], &p->applied[i], sizeof(float));
        any = any || changed[i];
    }
    if (!any) return;
    {
        const std::lock_guard<std::mutex> guard(filter_host.lock);
        for (unsigned long i = 0; i < control_port_count; ++i)
            for (unsigned long c = 0; changed[i] && c < p->kind->reverbs; ++c)
                if (p->reverbs[c])
                    filter_host.services.set_sample_preference(p->reverbs[c], filter_host.tokens[i],
                                                               &values[i]);
    }
    std::memcpy(p->applied, values, sizeof values);
    p->applied_valid = true;
}

// One processing call: the host mixer renders `frames` input floats as one
// channel into accum[0 .. values - 1]; the filter adds its output there.
void process(void *reverb, const LADSPA_Data *input, size_t frames, int32_t *accum, size_t values,
             uint32_t flags) {
    ZUN_SAMPLE sample = {ZUN_FORMAT_FLOAT32, 1, input, frames, 0, 1.0f};
    zun32_process_block(&filter_host.services, reverb, &sample, accum, values, flags);
}

void run(LADSPA_Handle handle, unsigned long frame_count) {
    auto *p = static_cast<PLUGIN_INSTANCE *>(handle);
    if (frame_count == 0) return;
    const PLUGIN_KIND &kind = *p->kind;
    for (unsigned long c = 0; c < kind.inputs; ++c)
        if (!p->inputs[c]) return;
    for (unsigned long c = 0; c < kind.outputs; ++c)
        if (!p->outputs[c]) return;
    apply_controls(p);
    p->fresh = false;

    // Each piece fills at most the scratch buffer in one call: a mono channel
    // takes one value per frame, a stereo output two; the stereo plugin's two
    // channels share the accumulation buffer, one half each.
    const size_t values_per_frame = kind.outputs;
    const size_t piece_frames = scratch_values / values_per_frame;
    int32_t *const accum = p->accum;
    for (size_t done = 0; done < frame_count;) {
        const size_t frames = frame_count - done < piece_frames ? frame_count - done : piece_frames;
        std::memset(accum, 0, frames * values_per_frame * sizeof(int32_t));
        {
            const std::lock_guard<std::mutex> guard(filter_host.lock);
            if (kind.flags & 1u) {
                if (p->reverbs[0])
                    process(p->reverbs[0], p->inputs[0] + done, frames, accum, 2 * frames, 1);
            } else {
                for (unsigned long c = 0; c < kind.inputs; ++c)
                    if (p->reverbs[c])
                        process(p->reverbs[c], p->inputs[c] + done, frames, accum + c * frames,
                                frames, 0);
            }
        }
        // Every input of the piece has been read: outputs may share the inputs'
        // buffers.
        if (kind.flags & 1u) {
            for (size_t f = 0; f < frames; ++f) {
                p->outputs[0][done + f] = zun32_value_share(accum[2 * f]);
                p->outputs[1][done + f] = zun32_value_share(accum[2 * f + 1]);
            }
        } else {
            for (unsigned long c = 0; c < kind.outputs; ++c)
                for (size_t f = 0; f < frames; ++f)
                    p->outputs[c][done + f] = zun32_value_share(accum[c * frames + f]);
        }
        done += frames;
    }
}

// Closes what instantiate opened: the filter instances, then the driver.
void cleanup(LADSPA_Handle handle) {
    auto *p = static_cast<PLUGIN_INSTANCE *>(handle);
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

// Unique IDs 901 to 903 lie in the range 1 to 1000 that LADSPA leaves for
// private use.
LADSPA_Descriptor make_descriptor(unsigned long id, const char *label, const char *name,
                                  const PLUGIN_KIND &kind, const LADSPA_PortDescriptor *ports,
                                  const char *const *port_names,
                                  const LADSPA_PortRangeHint *hints) {
    LADSPA_Descriptor d{};
    d.UniqueID = id;
    d.Label = label;
    d.Properties = 0;  // run takes a lock: not hard real-time capable
    d.Name = name;
    d.Maker = "Ombrel";
    d.Copyright = "None";
    d.PortCount = control_port_count + kind.inputs + kind.outputs;
    d.PortDescriptors = ports;
    d.PortNames = port_names;
    d.PortRangeHints = hints;
    d.ImplementationData = const_cast<PLUGIN_KIND *>(&kind);
    d.instantiate = instantiate;
    d.connect_port = connect_port;
    d.activate = activate;
    d.run = run;
    d.cleanup = cleanup;
    return d;
}

const LADSPA_Descriptor descriptors[] = {
    make_descriptor(901, "ombrel_mono", "Ombrel Reverb (Mono)", mono_kind, mono_ports,
                    mono_port_names, mono_hints),
    make_descriptor(902, "ombrel_stereo", "Ombrel Reverb (Stereo)", stereo_kind, stereo_ports,
                    stereo_port_names, stereo_hints),
    make_descriptor(903, "ombrel_mono_to_stereo", "Ombrel Reverb (Mono to Stereo)",
                    mono_to_stereo_kind, mono_to_stereo_ports, mono_to_stereo_port_names,
                    mono_to_stereo_hints),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(
    unsigned long index) {
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : nullptr;
}
