// The one block loop that every command renders with: input frames from a
// source, through the filter, converted and handed on block by block, then the
// tail. It runs any reverb that renders blocks of host samples as the filter
// host does (block_reverb): the filter module through its services
// (reverberator), or the reverb core run per object.
#ifndef OMBREL_ENGINE_RENDER_LOOP_H
#define OMBREL_ENGINE_RENDER_LOOP_H

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/filter_host.h"
#include "engine/sample_encoder.h"
#include "engine/tail_rule.h"
#include "reverb/reverb_parameters.h"

// What the loop needs of a reverb: its rate and stored parameters, an input
// of block_frames frames, and process(frames, take) as reverberator has it.
template <class reverb_type>
concept block_reverb = requires(reverb_type &reverb, const reverb_type &held) {
    { reverb_type::block_frames } -> std::convertible_to<size_t>;
    { held.rate_hz() } -> std::convertible_to<int32_t>;
    { held.stored(TOKEN_REVERB_TIME) } -> std::convertible_to<float>;
    { reverb.input() } -> std::same_as<host_samples &>;
};

// The tail for `reverb`: `tail_s` seconds, or by default long enough to ring
// out (tail_rule.h, with what the filter stored).
template <block_reverb reverb_type>
tail_policy tail_rule(const reverb_type &reverb, const std::optional<double> &tail_s) {
    return tail_rule(reverb.rate_hz(), reverb.stored(TOKEN_REVERB_PREDELAY), tail_s);
}

// A rough length of the default tail, for progress and the size of an output
// of `bits` integer bits (0 for float).
template <block_reverb reverb_type>
size_t expected_tail_frames(const reverb_type &reverb, const tail_policy &tail, int bits = 0) {
    return expected_tail_frames(tail, reverb.stored(TOKEN_REVERB_TIME), reverb.rate_hz(), bits);
}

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
// kept there too, frame by frame as written. `first_frame` is how many frames
// the reverb rendered before this call (a stream's): they count as input
// already written, so that the dither's place and the tail go on from there
// as in one call; the result counts this call's frames.
template <block_reverb reverb_type>
render_result render(reverb_type &reverb, const frame_source &source, const tail_policy &tail,
                     sample_encoder &encoder, const block_sink &sink,
                     std::vector<int32_t> *capture = nullptr, size_t first_frame = 0) {
    constexpr size_t block_frames = reverb_type::block_frames;
    size_t input_frames = first_frame;
    size_t frames_written = first_frame;
    bool input_ended = false;
    size_t audible_end = 0;  // one past the last frame written that the output resolves
    for (;;) {
        size_t frames = 0;
        if (!input_ended) {
            frames = source(reverb.input(), block_frames);
            input_frames += frames;
            if (frames == 0) {
                input_ended = true;
                reverb.input().clear();
            }
        }
        if (input_ended) {
            // The tail ends once hold_frames have passed, after the input and
            // after the last frame the output resolves: by then whatever the
            // input left in the pre-delay and the lines has come out. Its
            // blocks are never longer than the quiet still needed, so the end
            // is the same for any block size.
            const size_t end = tail_end(tail, input_frames, audible_end);
            if (frames_written >= end) break;
            frames = std::min(block_frames, end - frames_written);
        }
        encoder.start_block(frames_written);
        reverb.process(
            frames, [&](int32_t *values, size_t count, int first_channel, int value_channels) {
                if (capture && first_channel == 0)
                    for (size_t f = 0; f < count; ++f)
                        capture->push_back(values[f * static_cast<size_t>(value_channels)]);
                encoder.encode(values, count, first_channel, value_channels);
            });
        if (encoder.audible_end()) audible_end = frames_written + encoder.audible_end();
        sink(encoder, frames);
        frames_written += frames;
    }
    return {input_frames - first_frame, frames_written - first_frame};
}

#endif
