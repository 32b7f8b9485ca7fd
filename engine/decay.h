// Decay measurement of an impulse response (ISO 3382-1): the energy decay
// curve by backward integration of the squared response, and reverberation
// times from least-squares line fits over parts of it. Only the reverberated
// part is measured, from its first arrival: the direct sound (the impulse's
// own frame, weighted by 1 - Reverb Mix) and the pre-delay before the first
// arrival would bias the curve.
#ifndef OMBREL_ENGINE_DECAY_H
#define OMBREL_ENGINE_DECAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A line fitted to the decay curve between two levels.
struct decay_fit {
    bool valid = false;   // the curve reached the lower level
    double upper_db = 0;  // the fit's range, dB below the start
    double lower_db = 0;
    double slope_db_per_s = 0;
    double intercept_db = 0;  // at the onset
    double time_s = 0;        // -60 dB / slope: the decay time the line gives
    size_t first = 0;         // the frames fitted, from the onset: [first, end)
    size_t end = 0;
};

struct decay_analysis {
    size_t onset = 0;  // the reverberated part's first arrival (frame); 0 when it is silent
    double rate_hz = 0;
    std::vector<double> edc_db;  // from the onset on, 0 dB at the onset
    decay_fit edt;               // 0 to -10 dB
    decay_fit t20;               // -5 to -25 dB
    decay_fit t30;               // -5 to -35 dB
};

// `response`: the host values of the response to an impulse in frame 0.
// Frame 0 holds the direct sound alone: the reverberated part reaches the
// output only after the pre-delay and a comb line.
decay_analysis analyse_decay(const std::vector<int32_t> &response, double rate_hz);

#endif
