/*
 * Opens or copies an instance_reverb and turns a shortage of memory into out_of_memory. Two
 * exceptions can report it: failure from the reverb's own opening, and std::bad_alloc from the
 * object and its vectors.
 */
#include "python/reverb_opening.h"

#include <cstdio>
#include <new>

#include "engine/errors.h"
#include "engine/reverb_instance.h"
#include "python/exceptions.h"

namespace {

// Builds its text from plain C++ values because it can run with the GIL released, as it does under
// render().
[[noreturn]] void no_memory(int32_t rate_hz, int32_t instances) {
    throw out_of_memory(
        "no memory for the reverb's delay lines at " + std::to_string(rate_hz) + " Hz: " +
        bytes_text(static_cast<double>(reverb_instance_bytes(static_cast<float>(rate_hz)))) +
        " for each of " + std::to_string(instances) + (instances == 1 ? " channel" : " channels"));
}

}  // namespace

std::string bytes_text(double bytes) {
    // Steps by 1000, not 1024, and stops at TB: 1234567 gives "1.2 MB", while 5e15 stays "5000.0
    // TB". Whole bytes are shown without a decimal.
    const char *units[] = {"bytes", "kB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) bytes /= 1000, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::unique_ptr<instance_reverb> open_reverb(int32_t rate_hz, int32_t input_channels, bool stereo,
                                             const reverb_settings &settings) {
    // Must match the instance count the constructor uses, so that the message multiplies the right
    // size.
    const int32_t instances = stereo ? 1 : input_channels;
    try {
        return std::make_unique<instance_reverb>(rate_hz, input_channels, stereo, settings);
    } catch (const failure &) {
        no_memory(rate_hz, instances);
    } catch (const std::bad_alloc &) {
        no_memory(rate_hz, instances);
    }
}

std::unique_ptr<instance_reverb> copy_reverb(const instance_reverb &reverb) {
    try {
        return std::make_unique<instance_reverb>(reverb);
    } catch (const failure &) {
        no_memory(reverb.rate_hz(), reverb.stereo() ? 1 : reverb.input_channels());
    } catch (const std::bad_alloc &) {
        no_memory(reverb.rate_hz(), reverb.stereo() ? 1 : reverb.input_channels());
    }
}
