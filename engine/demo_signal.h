// The dry signal of the demo: a few plucks and percussive hits with silence
// between them, so that the reverberation is easy to hear.
#ifndef OMBREL_ENGINE_DEMO_SIGNAL_H
#define OMBREL_ENGINE_DEMO_SIGNAL_H

#include <vector>

// Mono frames at `rate_hz`, `seconds` long, peak 0.5; the same every run.
std::vector<float> demo_signal(int rate_hz, double seconds);

// The demo's dry signal as `ombrel demo` writes it, and other front ends offer it.
inline constexpr int demo_rate_hz = 48000;
inline constexpr double demo_seconds = 4.0;

#endif
