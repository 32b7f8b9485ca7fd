// ombrel-ladspa.so: the reverb as three LADSPA plugins, a thin adapter over the
// plugins' host of the filter (plugin/plugin_host.h). The descriptors are
// constant data, complete before the library's first instruction runs.
#include <ladspa.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "../plugin/plugin_host.h"

namespace {

// ---- Range hints -------------------------------------------------------------

// LADSPA cannot state a default as a number: only the bounds, three fixed
// blends of them and the constants 0, 1, 100 and 440. Hosts compute the blends
// from the stated bounds, so a tiny positive lower bound (Reverb Time's
// 0.01 ms of 8000) makes them ragged (2000.0075); such a bound is stated as 0,
// which the filter clamps like any value outside its range.
constexpr float stated_lower(const reverb_parameter &p) {
    return p.lower > 0.0f && p.lower < p.upper / 1000.0f ? 0.0f : p.lower;
}

// The default hint nearest to a parameter's default. Exact candidates are
// listed first so that they win ties.
constexpr LADSPA_PortRangeHintDescriptor nearest_default_hint(double lower, double upper,
                                                              double default_value) {
    struct candidate {
        LADSPA_PortRangeHintDescriptor hint;
        double value;
    };
    const candidate candidates[] = {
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
    candidate best = candidates[0];
    auto distance = [default_value](double v) {
        return v > default_value ? v - default_value : default_value - v;
    };
    for (const candidate &c : candidates)
        if (distance(c.value) < distance(best.value)) best = c;
    return best.hint;
}

constexpr LADSPA_PortRangeHint control_hint(const reverb_parameter &p) {
    return {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                nearest_default_hint(stated_lower(p), p.upper, p.default_value),
            stated_lower(p), p.upper};
}

// ---- Ports -------------------------------------------------------------------

// The port tables of plugin_layouts[K], in the layout's port order.
template <size_t K>
struct port_tables {
    static constexpr const plugin_layout &layout = plugin_layouts[K];
    static constexpr size_t count = plugin_port_count(layout);

    static constexpr std::array<LADSPA_PortDescriptor, count> descriptors = [] {
        std::array<LADSPA_PortDescriptor, count> d{};
        for (size_t i = 0; i < count; ++i)
            d[i] = (i < plugin_first_output_port(layout) ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT) |
                   (i < plugin_control_count ? LADSPA_PORT_CONTROL : LADSPA_PORT_AUDIO);
        return d;
    }();

    static constexpr std::array<const char *, count> names = [] {
        std::array<const char *, count> n{};
        for (size_t i = 0; i < plugin_control_count; ++i) n[i] = reverb_parameters[i].name;
        for (size_t c = 0; c < layout.inputs; ++c)
            n[plugin_first_input_port + c] = layout.input_names[c];
        for (size_t c = 0; c < layout.outputs; ++c)
            n[plugin_first_output_port(layout) + c] = layout.output_names[c];
        return n;
    }();

    static constexpr std::array<LADSPA_PortRangeHint, count> hints = [] {
        std::array<LADSPA_PortRangeHint, count> h{};  // audio ports: no hint
        for (size_t i = 0; i < plugin_control_count; ++i) h[i] = control_hint(reverb_parameters[i]);
        return h;
    }();
};

// ---- The plugin functions ------------------------------------------------------

constexpr const char *reporter = "ombrel-ladspa";

LADSPA_Handle instantiate(const LADSPA_Descriptor *descriptor, unsigned long rate_hz) {
    return plugin_open(static_cast<const plugin_layout *>(descriptor->ImplementationData),
                       static_cast<double>(rate_hz), reporter);
}

void connect_port(LADSPA_Handle handle, unsigned long port, LADSPA_Data *location) {
    if (port <= UINT32_MAX)  // larger numbers lie beyond every layout: ignored
        plugin_connect(static_cast<plugin_instance *>(handle), static_cast<uint32_t>(port),
                       location);
}

void activate(LADSPA_Handle handle) { plugin_activate(static_cast<plugin_instance *>(handle)); }

void run(LADSPA_Handle handle, unsigned long frames) {
    plugin_run(static_cast<plugin_instance *>(handle), frames);
}

void cleanup(LADSPA_Handle handle) { plugin_close(static_cast<plugin_instance *>(handle)); }

// ---- Descriptors ---------------------------------------------------------------

template <size_t K>
constexpr LADSPA_Descriptor descriptor() {
    using ports = port_tables<K>;
    const plugin_layout &layout = plugin_layouts[K];
    LADSPA_Descriptor d{};
    d.UniqueID = layout.ladspa_id;
    d.Label = layout.ladspa_label;
    d.Properties = 0;  // run takes a lock: not hard real-time capable
    d.Name = layout.name;
    d.Maker = "Ombrel";
    d.Copyright = "None";
    d.PortCount = ports::count;
    d.PortDescriptors = ports::descriptors.data();
    d.PortNames = ports::names.data();
    d.PortRangeHints = ports::hints.data();
    d.ImplementationData = const_cast<plugin_layout *>(&layout);
    d.instantiate = instantiate;
    d.connect_port = connect_port;
    d.activate = activate;
    d.run = run;
    d.cleanup = cleanup;
    return d;
}

static_assert(plugin_layout_count == 3);
constinit const LADSPA_Descriptor descriptors[] = {descriptor<0>(), descriptor<1>(),
                                                   descriptor<2>()};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(
    unsigned long index) {
    return index < plugin_layout_count ? &descriptors[index] : nullptr;
}
