#include "sample_encoder.h"

#include <algorithm>

namespace {

// A 32-bit integer hash with a low bias (lowbias32, by Chris Wellons): a
// bijection whose output bits each flip with about half of the input bits.
uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// value / 2^shift to the nearest integer, ties to even.
int32_t round_shift(int32_t value, int shift) {
    if (shift == 0) return value;
    const int32_t floor = value >> shift;
    const int32_t rest = value & ((int32_t{1} << shift) - 1);
    const int32_t half = int32_t{1} << (shift - 1);
    return floor + ((rest > half) | ((rest == half) & (floor & 1)));
}

// value / 2^shift plus TPDF noise in (-1, 1), to the nearest integer: the
// floor of value / 2^shift + (u1 + u2) / 2^16 - 1/2, with u1 and u2 the two
// 16-bit halves of the hash of the frame's number under the channel's key,
// uniform and independent; the mean is value / 2^shift - 2^-17. The noise
// depends on nothing but the frame's place. `shift` is 8 or 16.
int32_t dither_shift(int32_t value, int shift, uint32_t key, uint32_t frame) {
    if (value == 0) return 0;
    const uint32_t random = mix32(frame ^ key);
    const int64_t noise = int64_t{random >> 16} + int64_t{random & 0xffffu} - (int64_t{1} << 15);
    return static_cast<int32_t>(((static_cast<int64_t>(value) << (16 - shift)) + noise) >> 16);
}

}  // namespace

SampleEncoder::SampleEncoder(int bits, bool dither, int channels, size_t block_frames)
    : type_(bits == 0    ? Type::floats
            : bits <= 16 ? Type::shorts
                         : Type::ints),
      bits_(bits),
      dither_(dither && bits > 0 && bits < 24),
      channels_(channels),
      quiet_limit_(bits > 0 && bits < 24 ? uint32_t{1} << (23 - bits) : 0) {
    const size_t values = block_frames * static_cast<size_t>(channels);
    switch (type_) {
        case Type::floats: floats_.resize(values); break;
        case Type::shorts: shorts_.resize(values); break;
        case Type::ints: ints_.resize(values); break;
    }
    for (int c = 0; c < channels; ++c)
        keys_.push_back(mix32(dither_seed + static_cast<uint32_t>(c)));
}

template <class Sample, class Convert>
void SampleEncoder::encode_with(Sample *block, int32_t *values, size_t frames, int first_channel,
                                int value_channels, Convert convert) {
    const size_t stride = static_cast<size_t>(channels_);
    const size_t step = static_cast<size_t>(value_channels);
    // The counts and the limits in locals, so that they stay in registers.
    uint32_t peak = peak_;
    size_t clipped = 0;
    const uint32_t quiet_limit = quiet_limit_;
    for (int k = 0; k < value_channels; ++k) {
        const int32_t *in = values + k;
        Sample *out = block + first_channel + k;
        const uint32_t key = keys_[static_cast<size_t>(first_channel + k)];
        const uint32_t first_frame = static_cast<uint32_t>(first_frame_);
        size_t audible_end = 0;
        for (size_t f = 0; f < frames; ++f) {
            const int32_t value = in[f * step];
            const uint32_t magnitude =
                value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            peak = std::max(peak, magnitude);
            if (magnitude > quiet_limit) audible_end = f + 1;
            out[f * stride] = convert(value, key, first_frame + static_cast<uint32_t>(f), clipped);
        }
        audible_end_ = std::max(audible_end_, audible_end);
    }
    peak_ = peak;
    clipped_ += clipped;
    std::fill(values, values + frames * step, 0);
}

void SampleEncoder::encode(int32_t *values, size_t frames, int first_channel, int value_channels) {
    if (type_ == Type::floats) {
        // value x 2^-23 after one rounding to single precision: the same float
        // as value / 2^23 formed exactly and rounded once.
        encode_with(floats_.data(), values, frames, first_channel, value_channels,
                    [](int32_t value, uint32_t, uint32_t, size_t &) {
                        return static_cast<float>(value) * 0x1p-23f;
                    });
        return;
    }
    if (bits_ == 32) {
        // Full scale 2^23 becomes 2^31; values beyond it clip.
        encode_with(ints_.data(), values, frames, first_channel, value_channels,
                    [](int32_t value, uint32_t, uint32_t, size_t &clipped) {
                        if (value >= (int32_t{1} << 23)) {
                            ++clipped;
                            return INT32_MAX;
                        }
                        if (value < -(int32_t{1} << 23)) {
                            ++clipped;
                            return INT32_MIN;
                        }
                        return value * 256;
                    });
        return;
    }
    const int32_t high = (int32_t{1} << (bits_ - 1)) - 1;
    const int32_t low = -high - 1;
    auto clip = [high, low](int32_t sample, size_t &clipped) {
        if (sample > high) {
            ++clipped;
            return high;
        }
        if (sample < low) {
            ++clipped;
            return low;
        }
        return sample;
    };
    const int shift = 24 - bits_;
    // libsndfile takes 8 and 16-bit samples as the top bits of 16-bit values
    // and 24-bit samples as the top bits of 32-bit values.
    const int align = (type_ == Type::shorts ? 16 : 32) - bits_;
    if (type_ == Type::shorts) {
        int16_t *block = shorts_.data();
        if (dither_)
            encode_with(block, values, frames, first_channel, value_channels,
                        [&](int32_t value, uint32_t key, uint32_t frame, size_t &clipped) {
                            return static_cast<int16_t>(
                                clip(dither_shift(value, shift, key, frame), clipped) << align);
                        });
        else
            encode_with(block, values, frames, first_channel, value_channels,
                        [&](int32_t value, uint32_t, uint32_t, size_t &clipped) {
                            return static_cast<int16_t>(clip(round_shift(value, shift), clipped)
                                                        << align);
                        });
        return;
    }
    encode_with(ints_.data(), values, frames, first_channel, value_channels,
                [&](int32_t value, uint32_t, uint32_t, size_t &clipped) {
                    return clip(round_shift(value, shift), clipped) << align;
                });
}
