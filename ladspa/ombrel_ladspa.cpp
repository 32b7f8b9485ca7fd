// ombrel-ladspa.so: the reverb as three LADSPA plugins, a thin adapter over the
// plugins' host of the filter (plugin/plugin_host.h). The descriptors are
// constant data, complete before the library's first instruction runs.
#include <ladspa.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugin/plugin_host.h"

namespace {

// ---- Range hints -------------------------------------------------------------

// LADSPA cannot state a default as a number: only the bounds, three fixed
// blends of them (geometric on a logarithmic port) and the constants 0, 1, 100
// and 440; hosts compute the blends from the stated bounds.
// x^(1/4) for x > 0, by Newton's method from above.
constexpr double fourth_root(double x) {
    double r = x > 1.0 ? x : 1.0;
    for (int i = 0; i < 200; ++i) r -= (r * r * r * r - x) / (4.0 * r * r * r);
    return r;
}

// The default hint nearest to a parameter's default. Exact candidates are
// listed first so that they win ties.
constexpr LADSPA_PortRangeHintDescriptor nearest_default_hint(double lower, double upper,
                                                              double default_value,
                                                              bool logarithmic) {
    // exp(log(a) * (1 - t) + log(b) * t) for the three blends of a
    // logarithmic port, without a logarithm (not constexpr): the candidates
    // are compared, never used, so an approximation serves.
    auto blend = [&](double t) {
        if (!logarithmic) return lower * (1.0 - t) + upper * t;
        double value = lower;
        const double quarter = fourth_root(upper / lower);
        for (int step = 0; step < 4 * t; ++step) value *= quarter;
        return value;
    };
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
        {LADSPA_HINT_DEFAULT_LOW, blend(0.25)},
        {LADSPA_HINT_DEFAULT_MIDDLE, blend(0.5)},
        {LADSPA_HINT_DEFAULT_HIGH, blend(0.75)},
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
    const bool logarithmic = plugin_control_logarithmic(p);
    return {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                (logarithmic ? LADSPA_HINT_LOGARITHMIC : 0) |
                nearest_default_hint(p.lower, p.upper, p.default_value, logarithmic),
            p.lower, p.upper};
}

// A control port's name says its unit, which LADSPA has no field for:
// "Reverb Time (ms)".
constexpr size_t longest_port_name = 48;
constexpr std::array<std::array<char, longest_port_name>, plugin_control_count> control_port_names =
    [] {
        std::array<std::array<char, longest_port_name>, plugin_control_count> names{};
        for (size_t i = 0; i < plugin_control_count; ++i) {
            size_t n = 0;
            auto append = [&](const char *text) {
                for (; *text && n + 1 < longest_port_name; ++text) names[i][n++] = *text;
            };
            append(reverb_parameters[i].name);
            if (*reverb_parameters[i].unit) {
                append(" (");
                append(reverb_parameters[i].unit);
                append(")");
            }
        }
        return names;
    }();

// ---- Ports -------------------------------------------------------------------

// The port tables of plugin_layouts[K], in the layout's port order.
template <size_t index>
struct port_tables {
    static constexpr const plugin_layout &layout = plugin_layouts[index];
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
        for (size_t i = 0; i < plugin_control_count; ++i) n[i] = control_port_names[i].data();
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

template <size_t index>
constexpr LADSPA_Descriptor descriptor() {
    using ports = port_tables<index>;
    const plugin_layout &layout = plugin_layouts[index];
    LADSPA_Descriptor d{};
    d.UniqueID = layout.ladspa_id;
    d.Label = layout.ladspa_label;
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;  // run waits for nothing
    d.Name = layout.name;
    d.Maker = plugin_maker;
    d.Copyright = plugin_licence;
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
