// How long a render runs on after its input: a pure rule of the rate, the
// settings and the output's resolution, with no filter loaded, so that every
// front end that renders files stops where the program does.
#ifndef OMBREL_ENGINE_TAIL_RULE_H
#define OMBREL_ENGINE_TAIL_RULE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

// The longest tail that can be asked for, in seconds.
inline constexpr double tail_limit_s = 3600.0;
// The longest default tail, in seconds.
inline constexpr double tail_cap_s = 30.0;
// The default tail ends once the output has stayed below its resolution for
// Reverb PreDelay plus this long: longer than any silence inside the
// reverberation (the longest comb line is 43.7 ms, the all-passes 6.7 ms).
inline constexpr double tail_hold_margin_s = 0.1;
// At rates so low that this is only a few frames, every line still delays by a
// slot: the hold is never shorter than the path through them.
inline constexpr size_t tail_hold_min_frames = 8;

struct tail_policy {
    // Exactly this many frames (--tail); otherwise until the output has
    // stayed below its resolution for hold_frames, at most cap_frames.
    std::optional<size_t> frames;
    size_t hold_frames = 0;
    size_t cap_frames = 0;
};

inline size_t seconds_to_frames(double seconds, int32_t rate_hz) {
    return static_cast<size_t>(std::llround(seconds * rate_hz));
}

// The output's resolution: host values (full scale 2^23) up to this magnitude
// round to zero in an output of `bits` integer bits, below half a step; none
// does in 24 and 32-bit outputs or in float ones (`bits` 0).
inline constexpr uint32_t quiet_limit(int bits) {
    return bits > 0 && bits < 24 ? uint32_t{1} << (23 - bits) : 0;
}

// The tail at `rate_hz` for the Reverb PreDelay the filter took: `tail_s`
// seconds, or by default long enough to ring out.
inline tail_policy tail_rule(int32_t rate_hz, float predelay_ms,
                             const std::optional<double> &tail_s) {
    tail_policy rule;
    if (tail_s) {
        rule.frames = seconds_to_frames(*tail_s, rate_hz);
        return rule;
    }
    rule.hold_frames =
        std::max(tail_hold_min_frames,
                 seconds_to_frames(predelay_ms / 1000.0 + tail_hold_margin_s, rate_hz));
    rule.cap_frames = seconds_to_frames(tail_cap_s, rate_hz);
    return rule;
}

// The frames of the whole output: `input_frames`, then the tail, given
// `audible_end`, one past the last frame so far that the output resolves (a
// host value above quiet_limit). A render stops once it has written this
// many; as audible frames come in, the end moves on, up to the cap. An empty
// input gets no tail.
inline size_t tail_end(const tail_policy &tail, size_t input_frames, size_t audible_end) {
    if (tail.frames) return input_frames + *tail.frames;
    if (input_frames == 0) return 0;
    return std::min(std::max(input_frames, audible_end) + tail.hold_frames,
                    input_frames + tail.cap_frames);
}

// A rough length of the default tail for Reverb Time `time_ms`, for progress
// and the size an output will have, in an output of `bits` integer bits (0
// for float).
inline size_t expected_tail_frames(const tail_policy &tail, float time_ms, int32_t rate_hz,
                                   int bits = 0) {
    if (tail.frames) return *tail.frames;
    // A full-scale signal falls 60 dB in Reverb Time, and the all-passes ring
    // for about 100 ms: about 2.4 Reverb Times to the last of 24 bits, 1.6 to
    // the last of 16.
    const double range_db = bits > 0 && bits < 24 ? 6.0 * bits : 144.0;
    const double ring_s = std::max(time_ms / 1000.0, 0.1) * range_db / 60.0;
    return std::min(tail.cap_frames, tail.hold_frames + seconds_to_frames(ring_s, rate_hz));
}

#endif
