#include "render_loop.h"

#include <algorithm>
#include <cmath>

#include "filter_host.h"
#include "reverb/reverb_parameters.h"
#include "sample_encoder.h"

namespace {

size_t seconds_to_frames(double seconds, int32_t rate_hz) {
    return static_cast<size_t>(std::llround(seconds * rate_hz));
}

}  // namespace

tail_policy tail_rule(const reverberator &reverb, const std::optional<double> &tail_s) {
    tail_policy rule;
    const int32_t rate = reverb.rate_hz();
    if (tail_s) {
        rule.frames = seconds_to_frames(*tail_s, rate);
        return rule;
    }
    const double predelay_s = reverb.stored(TOKEN_REVERB_PREDELAY) / 1000.0;
    rule.hold_frames =
        std::max(tail_hold_min_frames, seconds_to_frames(predelay_s + tail_hold_margin_s, rate));
    rule.cap_frames = seconds_to_frames(tail_cap_s, rate);
    return rule;
}

size_t expected_tail_frames(const reverberator &reverb, const tail_policy &tail) {
    if (tail.frames) return *tail.frames;
    // A full-scale signal falls 60 dB in Reverb Time, and the all-passes ring
    // for about 100 ms: about 2.4 Reverb Times to the last of 24 bits.
    const double ring_s = std::max(reverb.stored(TOKEN_REVERB_TIME) / 1000.0, 0.1) * 2.4;
    return std::min(tail.cap_frames,
                    tail.hold_frames + seconds_to_frames(ring_s, reverb.rate_hz()));
}

render_result render(reverberator &reverb, const frame_source &source, const tail_policy &tail,
                     sample_encoder &encoder, const block_sink &sink,
                     std::vector<int32_t> *capture) {
    render_result result;
    bool input_ended = false;
    size_t audible_end = 0;  // one past the last frame written that the output resolves
    for (;;) {
        size_t frames = 0;
        if (!input_ended) {
            frames = source(reverb.input(), reverberator::block_frames);
            result.input_frames += frames;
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
            size_t end = result.input_frames;
            if (tail.frames)
                end += *tail.frames;
            else if (end > 0)
                end = std::min(std::max(end, audible_end) + tail.hold_frames,
                               result.input_frames + tail.cap_frames);
            if (result.frames_written >= end) break;
            frames = std::min(reverberator::block_frames, end - result.frames_written);
        }
        encoder.start_block(result.frames_written);
        reverb.process(
            frames, [&](int32_t *values, size_t count, int first_channel, int value_channels) {
                if (capture && first_channel == 0)
                    for (size_t f = 0; f < count; ++f)
                        capture->push_back(values[f * static_cast<size_t>(value_channels)]);
                encoder.encode(values, count, first_channel, value_channels);
            });
        if (encoder.audible_end()) audible_end = result.frames_written + encoder.audible_end();
        sink(encoder, frames);
        result.frames_written += frames;
    }
    return result;
}
