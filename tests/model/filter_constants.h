// The filter's constants as the tests know them: written here once, from the
// description of the filter and independently of reverb/, for the reference
// model and every test that needs one of them.
#ifndef OMBREL_TESTS_FILTER_CONSTANTS_H
#define OMBREL_TESTS_FILTER_CONSTANTS_H

#include <cmath>
#include <cstdint>

namespace reference {

// Delay times of the six lines in seconds: four combs, then two all-passes.
inline constexpr float delay_times[6] = {0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.005f, 0.0017f};
// Decay times (to 0.001 of the level) of the two all-passes, in seconds.
inline constexpr float allpass_decays[2] = {0.0968535f, 0.032924f};
inline constexpr float thousandth = 0.001f;

// The second all-pass is fed this share of the first one's output; the
// second value of a stereo pair takes the other share, a single-precision
// value.
inline constexpr double second_allpass_share = 0.25;
inline constexpr double second_allpass_share_right = double(0.15f);

// The parameters' bounds and defaults, by token: Reverb Time (ms), Reverb
// PreDelay (ms), Reverb Mix.
inline constexpr float parameter_lower[3] = {0.01f, 0.0f, 0.0f};
inline constexpr float parameter_upper[3] = {8000.0f, 250.0f, 1.0f};
inline constexpr float parameter_default[3] = {3000.0f, 0.0f, 0.3f};

// A line's feedback gain: single(0.001 ^ (delay / decay)).
inline float line_gain(float delay_s, float decay_s) {
    return float(std::pow(double(thousandth), double(delay_s) / double(decay_s)));
}

}  // namespace reference

#endif
