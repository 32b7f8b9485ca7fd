// The one block loop that every command renders with: input frames from a
// source, through the filter, converted and handed on block by block, then the
// tail.
#ifndef OMBREL_ENGINE_RENDER_LOOP_H
#define OMBREL_ENGINE_RENDER_LOOP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tail_rule.h"

class host_samples;
class reverberator;
class sample_encoder;

// The tail for `reverb`: `tail_s` seconds, or by default long enough to ring
// out (tail_rule.h, with what the filter stored).
tail_policy tail_rule(const reverberator &reverb, const std::optional<double> &tail_s);

// A rough length of the default tail, for progress and the size of an output
// of `bits` integer bits (0 for float).
size_t expected_tail_frames(const reverberator &reverb, const tail_policy &tail, int bits = 0);

// Fills `samples` with up to `frames` frames (at most a block) and returns
// how many; 0 ends the input.
using frame_source = std::function<size_t(host_samples &samples, size_t frames)>;

// A full-scale impulse (1.0) in the first frame of channel 0, then the end.
frame_source impulse_source();
// The impulse response's Reverb Mix unless another is asked for: the
// reverberated part alone, with no direct sound.
inline constexpr double impulse_mix_default = 1.0;

struct render_result {
    size_t input_frames = 0;
    size_t frames_written = 0;
};

// Takes each converted block: the first `frames` frames of the encoder's
// block, in output order.
using block_sink = std::function<void(const sample_encoder &block, size_t frames)>;

// Renders the source and then the tail, converting with `encoder`, and hands
// every block to `sink`. With `capture`, output channel 0's host values are
// kept there too, frame by frame as written.
render_result render(reverberator &reverb, const frame_source &source, const tail_policy &tail,
                     sample_encoder &encoder, const block_sink &sink,
                     std::vector<int32_t> *capture = nullptr);

#endif
