#include "engine/sample_encoder.h"

#include <algorithm>

#include "engine/tail_rule.h"

// The conversions run in chunks of a few hundred frames of one channel, each
// a handful of plain element-wise loops that the compiler vectorises (with
// copies for AVX2 and AVX-512 chosen at load time): the peak, where the chunk
// stops being audible, the conversion, and the clip count.
namespace {

// A 32-bit integer hash with a low bias (lowbias32, by Chris Wellons): a
// bijection whose output bits each flip with about half of the input bits.
inline uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// value / 2^shift to the nearest integer, ties to even (shift >= 1).
inline int32_t round_shift(int32_t value, int shift) {
    const int32_t floor = value >> shift;
    const int32_t rest = value & ((int32_t{1} << shift) - 1);
    const int32_t half = int32_t{1} << (shift - 1);
    return floor + ((rest > half) | ((rest == half) & (floor & 1)));
}

// value / 2^shift plus TPDF noise in (-1, 1), to the nearest integer: the
// floor of value / 2^shift + (u1 + u2) / 2^16 - 1/2, with u1 and u2 the two
// 16-bit halves of the hash of the frame's number under the channel's key,
// uniform and independent; the mean is value / 2^shift - 2^-17. The noise
// depends on nothing but the frame's place. `shift` is 8 or 16. Silence stays
// silent. In 32 bits: the whole steps of value, and the carry out of its
// fraction (16 bits) plus the noise, which lies within -1 and 2.
inline int32_t dither_shift(int32_t value, int shift, uint32_t key, uint32_t frame) {
    const uint32_t random = mix32(frame ^ key);
    const int32_t noise =
        static_cast<int32_t>(random >> 16) + static_cast<int32_t>(random & 0xffffu) - (1 << 15);
    const int32_t fraction = (value & ((int32_t{1} << shift) - 1)) << (16 - shift);
    const int32_t dithered = (value >> shift) + ((fraction + noise) >> 16);
    return value == 0 ? 0 : dithered;
}

inline uint32_t magnitude(int32_t value) {
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

constexpr size_t chunk_frames = 256;

enum class conversion_kind { shares, whole, rounded, dithered };

// One chunk of one channel's host values, contiguous, and how to convert it.
struct sample_chunk {
    const int32_t *values;
    size_t frames;
    uint32_t first_frame;  // the chunk's place in the output, for the dither
    uint32_t key;
    uint32_t quiet_limit;
    int shift;
    int align;  // into the top bits of the sample
    int32_t low, high;
};

struct chunk_result {
    uint32_t peak;
    size_t audible_end;  // one past the last value above the quiet limit, 0 for none
    size_t clipped;
};

template <class sample_type>
inline chunk_result convert_chunk(const sample_chunk &c, conversion_kind conversion,
                                  sample_type *__restrict out) {
    const int32_t *__restrict v = c.values;
    const size_t n = c.frames;
    chunk_result result{0, n, 0};
    uint32_t peak = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t m = magnitude(v[i]);
        peak = m > peak ? m : peak;
    }
    result.peak = peak;
    // Backwards from the end: sound ends the search at once.
    while (result.audible_end > 0 && magnitude(v[result.audible_end - 1]) <= c.quiet_limit)
        --result.audible_end;

    if (conversion == conversion_kind::shares) {
        // value x 2^-23 after one rounding to single precision: the same float
        // as value / 2^23 formed exactly and rounded once.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<sample_type>(static_cast<float>(v[i]) * 0x1p-23f);
        return result;
    }
    size_t clipped = 0;
    if (conversion == conversion_kind::whole) {
        // Full scale 2^23 becomes 2^31; values beyond it clip.
        for (size_t i = 0; i < n; ++i) {
            const int32_t x = v[i];
            const bool over = x >= (int32_t{1} << 23), under = x < -(int32_t{1} << 23);
            clipped += over + under;
            const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(x) << 8);
            out[i] = static_cast<sample_type>(over ? INT32_MAX : under ? INT32_MIN : scaled);
        }
        result.clipped = clipped;
        return result;
    }
    int32_t steps[chunk_frames];
    if (conversion == conversion_kind::dithered) {
        for (size_t i = 0; i < n; ++i)
            steps[i] = dither_shift(v[i], c.shift, c.key, c.first_frame + static_cast<uint32_t>(i));
    } else if (c.shift == 0) {
        for (size_t i = 0; i < n; ++i) steps[i] = v[i];
    } else {
        for (size_t i = 0; i < n; ++i) steps[i] = round_shift(v[i], c.shift);
    }
    const int32_t high = c.high, low = c.low;
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = steps[i];
        clipped += (x > high) + (x < low);
        const int32_t kept = x > high ? high : x < low ? low : x;
        out[i] =
            static_cast<sample_type>(static_cast<int32_t>(static_cast<uint32_t>(kept) << c.align));
    }
    result.clipped = clipped;
    return result;
}

// On x86-64 ELF with GCC, copies for AVX-512 and AVX2 besides the baseline,
// chosen at load time; everything the copies call is inlined into them.
// OMBREL_ENCODER_BASELINE_ONLY or OMBREL_ENCODER_TARGET ("avx2") builds one
// of them alone, so that a test can check each.
#if defined(OMBREL_ENCODER_BASELINE_ONLY)
#define CONVERT_TARGETS
#elif defined(OMBREL_ENCODER_TARGET)
#define CONVERT_TARGETS __attribute__((target(OMBREL_ENCODER_TARGET), flatten))
#elif defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && defined(__x86_64__)
#define CONVERT_TARGETS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), flatten))
#else
#define CONVERT_TARGETS
#endif

CONVERT_TARGETS chunk_result convert_floats(const sample_chunk &c, float *out) {
    return convert_chunk(c, conversion_kind::shares, out);
}

CONVERT_TARGETS chunk_result convert_shorts(const sample_chunk &c, conversion_kind conversion,
                                            int16_t *out) {
    return convert_chunk(c, conversion, out);
}

CONVERT_TARGETS chunk_result convert_ints(const sample_chunk &c, conversion_kind conversion,
                                          int32_t *out) {
    return convert_chunk(c, conversion, out);
}

// Converts one chunk into `block` at `first`, every `stride` samples.
template <class sample_type, class convert_function>
chunk_result convert_into(sample_type *block, size_t first, size_t stride, size_t frames,
                          convert_function convert) {
    if (stride == 1) return convert(block + first);
    sample_type converted[chunk_frames];
    const chunk_result result = convert(converted);
    if (stride == 2) {
        // Whole pairs, the other channel's sample written back as it was: a
        // form the vectoriser takes, where every second sample is not.
        sample_type *__restrict pairs = block + first - first % 2;
        const sample_type *__restrict from = converted;
        if (first % 2 == 0)
            for (size_t i = 0; i < frames; ++i) {
                const sample_type other = pairs[2 * i + 1];
                pairs[2 * i] = from[i];
                pairs[2 * i + 1] = other;
            }
        else
            for (size_t i = 0; i < frames; ++i) {
                const sample_type other = pairs[2 * i];
                pairs[2 * i] = other;
                pairs[2 * i + 1] = from[i];
            }
        return result;
    }
    for (size_t i = 0; i < frames; ++i) block[first + i * stride] = converted[i];
    return result;
}

}  // namespace

sample_encoder::sample_encoder(int bits, bool dither, int channels, size_t block_frames)
    : type_(bits == 0    ? output_type::floats
            : bits <= 16 ? output_type::shorts
                         : output_type::ints),
      bits_(bits),
      dither_(dither && bits > 0 && bits < 24),
      channels_(channels),
      quiet_limit_(quiet_limit(bits)) {
    const size_t values = block_frames * static_cast<size_t>(channels);
    switch (type_) {
        case output_type::floats: floats_.resize(values); break;
        case output_type::shorts: shorts_.resize(values); break;
        case output_type::ints: ints_.resize(values); break;
    }
    for (int c = 0; c < channels; ++c)
        keys_.push_back(mix32(dither_seed + static_cast<uint32_t>(c)));
}

void sample_encoder::encode(int32_t *values, size_t frames, int first_channel, int value_channels) {
    const size_t stride = static_cast<size_t>(channels_);
    const size_t step = static_cast<size_t>(value_channels);
    sample_chunk chunk{};
    chunk.quiet_limit = quiet_limit_;
    conversion_kind conversion = conversion_kind::shares;
    if (type_ != output_type::floats) {
        if (bits_ == 32) {
            conversion = conversion_kind::whole;
        } else {
            conversion = dither_ ? conversion_kind::dithered : conversion_kind::rounded;
            chunk.shift = 24 - bits_;
            // libsndfile takes 8 and 16-bit samples as the top bits of 16-bit
            // values and 24-bit samples as the top bits of 32-bit values.
            chunk.align = (type_ == output_type::shorts ? 16 : 32) - bits_;
            chunk.high = (int32_t{1} << (bits_ - 1)) - 1;
            chunk.low = -chunk.high - 1;
        }
    }
    int32_t gathered[chunk_frames];
    for (int k = 0; k < value_channels; ++k) {
        const size_t channel = static_cast<size_t>(first_channel + k);
        chunk.key = keys_[channel];
        size_t audible_end = 0;
        for (size_t start = 0; start < frames; start += chunk_frames) {
            const size_t n = std::min(chunk_frames, frames - start);
            const int32_t *in = values + start * step + static_cast<size_t>(k);
            if (step != 1) {
                for (size_t i = 0; i < n; ++i) gathered[i] = in[i * step];
                in = gathered;
            }
            chunk.values = in;
            chunk.frames = n;
            chunk.first_frame = static_cast<uint32_t>(first_frame_ + start);
            const size_t first = start * stride + channel;
            chunk_result r{};
            switch (type_) {
                case output_type::floats:
                    r = convert_into(floats_.data(), first, stride, n,
                                     [&](float *out) { return convert_floats(chunk, out); });
                    break;
                case output_type::shorts:
                    r = convert_into(shorts_.data(), first, stride, n, [&](int16_t *out) {
                        return convert_shorts(chunk, conversion, out);
                    });
                    break;
                case output_type::ints:
                    r = convert_into(ints_.data(), first, stride, n, [&](int32_t *out) {
                        return convert_ints(chunk, conversion, out);
                    });
                    break;
            }
            peak_ = std::max(peak_, r.peak);
            clipped_ += r.clipped;
            if (r.audible_end) audible_end = start + r.audible_end;
        }
        audible_end_ = std::max(audible_end_, audible_end);
    }
    std::fill(values, values + frames * step, 0);
}
