/*
 * Turns a response into a decay curve in dB and fits three straight lines to it. analyse_decay
 * finds the first nonzero frame after frame 0, sums the squares from the end back to it and scales
 * the sums to 0 dB there; fit_between then reads that curve once for each pair of levels. The
 * curve never rises, so two forward scans are enough to find a fit's range.
 */
#include "engine/decay.h"

#include <cmath>

namespace {

// Least-squares line through the curve from where it first falls to
// `upper_db` to where it last stays above `lower_db`; time from the onset.
decay_fit fit_between(const std::vector<double> &edc_db, double rate_hz, double upper_db,
                      double lower_db) {
    decay_fit fit;
    fit.upper_db = upper_db;
    fit.lower_db = lower_db;
    size_t first = 0;
    while (first < edc_db.size() && edc_db[first] > upper_db) ++first;
    size_t end = first;
    while (end < edc_db.size() && edc_db[end] >= lower_db) ++end;
    // A line also needs two frames; a fit given up here or below keeps only its levels, with valid
    // false.
    if (end >= edc_db.size() || end - first < 2) return fit;  // never reached the lower level

    double sum_t = 0, sum_y = 0;
    const double n = static_cast<double>(end - first);
    for (size_t i = first; i < end; ++i) {
        sum_t += i / rate_hz;
        sum_y += edc_db[i];
    }
    const double mean_t = sum_t / n, mean_y = sum_y / n;
    double stt = 0, sty = 0;
    for (size_t i = first; i < end; ++i) {
        const double dt = i / rate_hz - mean_t;
        stt += dt * dt;
        sty += dt * (edc_db[i] - mean_y);
    }
    // A flat curve has no negative slope, and the division for the time would give no usable
    // figure.
    if (stt <= 0 || sty >= 0) return fit;
    fit.slope_db_per_s = sty / stt;
    fit.intercept_db = mean_y - fit.slope_db_per_s * mean_t;
    // A slope of -30 dB/s gives 2 s.
    fit.time_s = -60.0 / fit.slope_db_per_s;
    fit.first = first;
    fit.end = end;
    fit.valid = true;
    return fit;
}

}  // namespace

decay_analysis analyse_decay(const std::vector<int32_t> &response, double rate_hz) {
    decay_analysis analysis;
    analysis.rate_hz = rate_hz;
    size_t onset = 1;
    while (onset < response.size() && response[onset] == 0) ++onset;
    if (onset >= response.size()) return analysis;
    analysis.onset = onset;

    // Backward integration, smallest terms first.
    std::vector<double> energy(response.size() - onset);
    double sum = 0;
    // The test comes before the decrement takes effect in the body, so i runs from size - 1 down
    // to onset.
    for (size_t i = response.size(); i-- > onset;) {
        const double value = response[i];
        sum += value * value;
        energy[i - onset] = sum;
    }
    // sum now equals energy[0] and is above zero, because the onset frame is nonzero. Zero frames
    // at the end have no logarithm and get -400 dB.
    analysis.edc_db.resize(energy.size());
    for (size_t i = 0; i < energy.size(); ++i)
        analysis.edc_db[i] = energy[i] > 0 ? 10.0 * std::log10(energy[i] / sum) : -400.0;

    analysis.edt = fit_between(analysis.edc_db, rate_hz, 0.0, -10.0);
    analysis.t20 = fit_between(analysis.edc_db, rate_hz, -5.0, -25.0);
    analysis.t30 = fit_between(analysis.edc_db, rate_hz, -5.0, -35.0);
    return analysis;
}
