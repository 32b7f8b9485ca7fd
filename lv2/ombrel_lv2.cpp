// The binary of ombrel.lv2: the reverb as three LV2 plugins, a thin adapter
// over the plugins' host of the filter (plugin/plugin_host.h). The bundle's
// Turtle files, written at build time from the same tables, describe the
// ports in the same order.
#include <lv2/core/lv2.h>

#include <cstddef>
#include <cstdint>

#include "plugin/plugin_host.h"

namespace {

constexpr const char *reporter = "ombrel-lv2";

// The plugin takes no host feature and needs nothing from its bundle.
template <size_t index>
LV2_Handle instantiate(const LV2_Descriptor *, double rate_hz, const char *,
                       const LV2_Feature *const *) {
    return plugin_open(&plugin_layouts[index], rate_hz, reporter);
}

void connect_port(LV2_Handle handle, uint32_t port, void *location) {
    plugin_connect(static_cast<plugin_instance *>(handle), port, static_cast<float *>(location));
}

void activate(LV2_Handle handle) { plugin_activate(static_cast<plugin_instance *>(handle)); }

void run(LV2_Handle handle, uint32_t frames) {
    plugin_run(static_cast<plugin_instance *>(handle), frames);
}

// Nothing to do: activate starts the instance anew.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { plugin_close(static_cast<plugin_instance *>(handle)); }

template <size_t index>
constexpr LV2_Descriptor descriptor() {
    return {plugin_layouts[index].lv2_uri,
            instantiate<index>,
            connect_port,
            activate,
            run,
            deactivate,
            cleanup,
            nullptr};
}

static_assert(plugin_layout_count == 3);
constinit const LV2_Descriptor descriptors[] = {descriptor<0>(), descriptor<1>(), descriptor<2>()};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < plugin_layout_count ? &descriptors[index] : nullptr;
}
