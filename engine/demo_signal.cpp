/*
 * Mixes three plucks, two knocks and a noise burst into one buffer of doubles, then scales the sum
 * to its peak and converts it to float. The add_ functions add to what is already there and stop
 * at the buffer's end, so a short length cuts or drops the later sounds. One noise generator runs
 * through the plucks and the burst, so changing the order or length of those calls changes the
 * noise of the ones after them.
 */
#include "engine/demo_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double pi = 3.14159265358979323846;

// A small linear congruential generator: the same noise every run.
struct noise_generator {
    uint32_t state = 0x1234567u;
    double next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^23 lie from 0 to just under 2, so the result lies in [-1,
        // 1).
        return static_cast<double>(state >> 8) / (1u << 23) - 1.0;
    }
};

// A plucked string (Karplus-Strong), faded out over `length_s`.
void add_pluck(std::vector<double> &out, int rate, double start_s, double pitch_hz, double length_s,
               noise_generator &noise) {
    // The string's period in whole frames: 48000 / 196 = 244.9 becomes 245, so the pitch is
    // slightly rounded.
    const size_t period = static_cast<size_t>(std::lround(rate / pitch_hz));
    std::vector<double> ring(period);
    for (double &value : ring) value = noise.next();
    const size_t begin = static_cast<size_t>(start_s * rate);
    const size_t length = static_cast<size_t>(length_s * rate);
    for (size_t i = 0; i < length && begin + i < out.size(); ++i) {
        const size_t k = i % period;
        const double value = ring[k];
        // Each pass replaces a value with a little less than the mean of itself and its neighbour,
        // which dulls the tone and lets it die away. The last slot's neighbour is slot 0, already
        // renewed in this pass.
        ring[k] = 0.498 * (value + ring[(k + 1) % period]);
        // Full level for the first three quarters of the length, then a straight fall: 0.5 at
        // seven eighths.
        const double fade = std::min(1.0, 4.0 * (1.0 - static_cast<double>(i) / length));
        out[begin + i] += value * fade;
    }
}

// A wood-block knock: a sine falling in pitch under a fast decay.
void add_knock(std::vector<double> &out, int rate, double start_s, double pitch_hz) {
    const size_t begin = static_cast<size_t>(start_s * rate);
    double phase = 0;
    for (size_t i = 0; i < static_cast<size_t>(0.12 * rate) && begin + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is summed frame by frame because the frequency changes; it starts at 2.5 times
        // pitch_hz (1750 Hz for 700) and settles towards pitch_hz.
        phase += 2 * pi * pitch_hz * (1.0 + 1.5 * std::exp(-t * 60.0)) / rate;
        out[begin + i] += std::sin(phase) * std::exp(-t * 40.0);
    }
}

// A snare-like burst: noise with a short decay and a low tone under it.
void add_snap(std::vector<double> &out, int rate, double start_s, noise_generator &noise) {
    const size_t begin = static_cast<size_t>(start_s * rate);
    for (size_t i = 0; i < static_cast<size_t>(0.25 * rate) && begin + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[begin + i] += 0.8 * noise.next() * std::exp(-t * 25.0) +
                          0.6 * std::sin(2 * pi * 180.0 * t) * std::exp(-t * 30.0);
    }
}

}  // namespace

std::vector<float> demo_signal(int rate_hz, double seconds) {
    std::vector<double> mix(static_cast<size_t>(seconds * rate_hz), 0.0);
    noise_generator noise;
    add_pluck(mix, rate_hz, 0.10, 196.0, 0.45, noise);  // G3
    add_knock(mix, rate_hz, 0.85, 700.0);
    add_pluck(mix, rate_hz, 1.45, 329.6, 0.35, noise);  // E4
    add_snap(mix, rate_hz, 2.15, noise);
    add_pluck(mix, rate_hz, 2.80, 261.6, 0.30, noise);  // C4
    add_knock(mix, rate_hz, 3.20, 1050.0);

    // The peak stays 0 when the buffer ends before the first sound at 0.10 s; the frames are then
    // silence instead of a division by zero.
    double peak = 0;
    for (double value : mix) peak = std::max(peak, std::fabs(value));
    std::vector<float> frames(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        frames[i] = static_cast<float>(peak > 0 ? 0.5 * mix[i] / peak : 0.0);
    return frames;
}
