// Decay measurement of an impulse response (ISO 3382-1): the energy decay
// curve by backward integration of the squared response, and reverberation
// times from least-squares line fits over parts of it.
#ifndef OMBREL_CLI_DECAY_H
#define OMBREL_CLI_DECAY_H

#include <cstddef>
#include <vector>

// A line fitted to the decay curve between two levels.
struct DecayFit {
    bool valid = false;   // the curve reached the lower level
    double upper_db = 0;  // the fit's range, dB below the start
    double lower_db = 0;
    double slope_db_per_s = 0;
    double intercept_db = 0;  // at the onset
    double time_s = 0;        // -60 dB / slope: the decay time the line gives
};

struct DecayAnalysis {
    size_t onset = 0;  // first sample within 20 dB of the response's peak
    double rate_hz = 0;
    std::vector<double> edc_db;  // from the onset on, 0 dB at the onset
    DecayFit edt;                // 0 to -10 dB
    DecayFit t20;                // -5 to -25 dB
    DecayFit t30;                // -5 to -35 dB
};

DecayAnalysis analyse_decay(const std::vector<float> &response, double rate_hz);

#endif
