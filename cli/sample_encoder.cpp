#include "sample_encoder.h"

#include <algorithm>

namespace {

uint64_t splitmix64(uint64_t &state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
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
// floor of value / 2^shift + (u1 + u2) / 2^32 - 1/2 with u1, u2 uniform 32-bit
// values, whose mean is value / 2^shift (to within 2^-33).
int32_t dither_shift(int32_t value, int shift, uint64_t &state) {
    if (value == 0) return 0;
    const uint64_t random = splitmix64(state);
    const int64_t noise = static_cast<int64_t>(random >> 32) +
                          static_cast<int64_t>(random & 0xffffffffu) - (int64_t{1} << 31);
    return static_cast<int32_t>(((static_cast<int64_t>(value) << (32 - shift)) + noise) >> 32);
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
        noise_.push_back(dither_seed + static_cast<uint64_t>(c) * (0x9e3779b97f4a7c15u << 40));
}

template <class Sample, class Convert>
void SampleEncoder::encode_with(Sample *block, int32_t *values, size_t frames, int first_channel,
                                int value_channels, Convert convert) {
    const size_t stride = static_cast<size_t>(channels_);
    const size_t step = static_cast<size_t>(value_channels);
    uint32_t peak = peak_;
    for (int k = 0; k < value_channels; ++k) {
        const int32_t *in = values + k;
        Sample *out = block + first_channel + k;
        uint64_t &noise = noise_[static_cast<size_t>(first_channel + k)];
        size_t audible_end = 0;
        for (size_t f = 0; f < frames; ++f) {
            const int32_t value = in[f * step];
            const uint32_t magnitude =
                value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            peak = std::max(peak, magnitude);
            if (magnitude > quiet_limit_) audible_end = f + 1;
            out[f * stride] = convert(value, noise);
        }
        audible_end_ = std::max(audible_end_, audible_end);
    }
    peak_ = peak;
    std::fill(values, values + frames * step, 0);
}

void SampleEncoder::encode(int32_t *values, size_t frames, int first_channel, int value_channels) {
    if (type_ == Type::floats) {
        // value x 2^-23 after one rounding to single precision: the same float
        // as value / 2^23 formed exactly and rounded once.
        encode_with(floats_.data(), values, frames, first_channel, value_channels,
                    [](int32_t value, uint64_t &) { return static_cast<float>(value) * 0x1p-23f; });
        return;
    }
    if (bits_ == 32) {
        // Full scale 2^23 becomes 2^31; values beyond it clip.
        encode_with(ints_.data(), values, frames, first_channel, value_channels,
                    [this](int32_t value, uint64_t &) {
                        if (value >= (int32_t{1} << 23)) {
                            ++clipped_;
                            return INT32_MAX;
                        }
                        if (value < -(int32_t{1} << 23)) {
                            ++clipped_;
                            return INT32_MIN;
                        }
                        return value * 256;
                    });
        return;
    }
    const int32_t high = (int32_t{1} << (bits_ - 1)) - 1;
    const int32_t low = -high - 1;
    auto clip = [this, high, low](int32_t sample) {
        if (sample > high) {
            ++clipped_;
            return high;
        }
        if (sample < low) {
            ++clipped_;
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
                        [&](int32_t value, uint64_t &noise) {
                            return static_cast<int16_t>(clip(dither_shift(value, shift, noise))
                                                        << align);
                        });
        else
            encode_with(block, values, frames, first_channel, value_channels,
                        [&](int32_t value, uint64_t &) {
                            return static_cast<int16_t>(clip(round_shift(value, shift)) << align);
                        });
        return;
    }
    encode_with(
        ints_.data(), values, frames, first_channel, value_channels,
        [&](int32_t value, uint64_t &) { return clip(round_shift(value, shift)) << align; });
}
