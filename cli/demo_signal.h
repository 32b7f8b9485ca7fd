// The dry signal of the demo: a few plucks and percussive hits with silence
// between them, so that the reverberation is easy to hear.
#ifndef OMBREL_CLI_DEMO_SIGNAL_H
#define OMBREL_CLI_DEMO_SIGNAL_H

#include <vector>

// Mono frames at `rate_hz`, `seconds` long, peak 0.5; the same every run.
std::vector<float> demo_signal(int rate_hz, double seconds);

#endif
