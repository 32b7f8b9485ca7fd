/*
 * Puts an impulse response's T30 into words when it strays from the time set, and words the case
 * where nothing can be measured.
 */
#include "engine/decay_note.h"

#include <cmath>
#include <cstdio>

std::string decay_note(const decay_analysis &analysis, double time_ms) {
    const decay_fit &t30 = analysis.t30;
    if (!t30.valid || time_ms <= 0) return "";
    const double measured_ms = t30.time_s * 1000.0;
    // Signed and relative to the setting: 1300 ms measured for 1000 ms set gives 0.3, reported as
    // 30% above.
    const double off = (measured_ms - time_ms) / time_ms;
    if (std::fabs(off) <= 0.2) return "";
    char text[320];
    std::snprintf(text, sizeof text, "T30 lies %.0f%% %s the Reverb Time set%s",
                  std::fabs(off) * 100, off > 0 ? "above" : "below",
                  time_ms < 100
                      ? ": below about 100 ms the two all-passes, whose gains and lengths are "
                        "fixed, ring longer than the combs, so Reverb Time changes nothing audible"
                      : "");
    return text;
}

std::string no_reverberated_part_text(float mix) {
    return std::string("no reverberated part to measure") + (mix == 0.0f ? " (Reverb Mix 0)" : "");
}
