#include "render_loop.h"

#include <algorithm>

#include "filter_host.h"
#include "reverb/reverb_parameters.h"
#include "sample_encoder.h"

frame_source impulse_source() {
    return [sent = false](host_samples &samples, size_t) mutable -> size_t {
        if (sent) return 0;
        sent = true;
        samples.floats(0)[0] = 1.0f;
        return 1;
    };
}

tail_policy tail_rule(const reverberator &reverb, const std::optional<double> &tail_s) {
    return tail_rule(reverb.rate_hz(), reverb.stored(TOKEN_REVERB_PREDELAY), tail_s);
}

size_t expected_tail_frames(const reverberator &reverb, const tail_policy &tail, int bits) {
    return expected_tail_frames(tail, reverb.stored(TOKEN_REVERB_TIME), reverb.rate_hz(), bits);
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
            const size_t end = tail_end(tail, result.input_frames, audible_end);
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
