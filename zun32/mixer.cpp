// The host mixer: renders a host sample into signed 32-bit values.
//
// Each value is nearest(share * ZUN_FULL_SCALE * volume), saturated, where the
// share is the frame value as a fraction of full scale; a NaN or infinite share
// gives 0. The scalings by powers
// of two are exact in double precision, so the product is one multiply by
// ZUN_FULL_SCALE * volume (exact too) per value, with one rounding. The loops
// are plain element-wise loops that the compiler vectorises, with results equal
// to the bit to evaluating the formula literally. When no product of a span
// can leave the 32-bit range (what one pass over the largest magnitude tells),
// the rounding needs neither bounds nor a NaN check, and where the scale
// makes every product exact in a narrower type (int16 frames at an integer
// scale, floats at a power of two) the values are computed in that type.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zun32/zun32.h"
#include "zun32/zun32_values.h"

namespace {

using zun32_values::nearest;
using zun32_values::saturated_nearest;
using zun32_values::value_share;

template <bool fits>
inline int32_t rendered(double share, double scale) {
    return fits ? nearest(share * scale) : saturated_nearest(share, scale);
}

// A product of integers that the caller has shown to lie within the 32-bit
// range: the double product would be that integer exactly, which nearest()
// leaves as it is.
template <bool>
inline int32_t rendered(int32_t value, int32_t scale) {
    return value * scale;
}

// GCC rounds a float to the nearest int32 in one instruction where the
// processor has one (cvtps2dq on x86, in every copy), and vectorises it, when
// it need not set errno. Elsewhere floats take the double products.
#if defined(__GNUC__) && !defined(__clang__) && defined(__NO_MATH_ERRNO__)
#define FLOAT_PRODUCTS 1
// A float share times a power of two, in single precision, which the caller
// has shown to lie within the 32-bit range: the product is exact, or (far
// below 1/2, as a subnormal) rounds to 0 as the double product does, and
// is rounded to the nearest integer in the current rounding mode, as
// nearest() rounds the double product.
template <bool>
inline int32_t rendered(float share, float scale) {
    return __builtin_irintf(share * scale);
}
#endif

// Adds with wrap-around into a 32-bit value at any byte address.
inline void add_value(unsigned char *dest, int32_t value) {
    uint32_t sum;
    std::memcpy(&sum, dest, sizeof sum);
    sum += static_cast<uint32_t>(value);
    std::memcpy(dest, &sum, sizeof sum);
}

// A frame value in the type of its product: double, or for int16 values with
// an integer scale, int32_t.
template <typename product_type>
inline product_type frame_value(const int16_t *frames, size_t i) {
    return frames[i];
}
template <typename product_type>
inline product_type frame_value(const float *frames, size_t i) {
    return frames[i];
}

// The largest magnitude among `count` values: int16 values never exceed
// 32768; for floats, one pass over the bit patterns without their sign, which
// order as the magnitudes do, with NaN above infinity (and so as NaN here).
double largest_magnitude(const int16_t *, size_t) { return 32768.0; }

double largest_magnitude(const float *values, size_t count) {
    uint32_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[i]) & 0x7fffffffu;
        largest = bits > largest ? bits : largest;
    }
    return std::bit_cast<float>(largest);
}

// One value per source value: a mono sample in mono, a stereo one in stereo.
template <bool fits, typename sample_type, typename scale_type>
void render_same(const sample_type *__restrict src, size_t count, scale_type scale,
                 unsigned char *__restrict dest) {
    for (size_t i = 0; i < count; ++i)
        add_value(dest + 4 * i, rendered<fits>(frame_value<scale_type>(src, i), scale));
}

// A mono sample in stereo: both values of a pair.
template <bool fits, typename sample_type, typename scale_type>
void render_doubled(const sample_type *__restrict src, size_t frames, scale_type scale,
                    unsigned char *__restrict dest) {
    for (size_t f = 0; f < frames; ++f) {
        const int32_t value = rendered<fits>(frame_value<scale_type>(src, f), scale);
        add_value(dest + 8 * f, value);
        add_value(dest + 8 * f + 4, value);
    }
}

// A stereo sample in mono: the mean of the two shares, the sum of the pair
// times half the scale. Sums of two int16 values, and their halving, are
// exact; the sum of two floats is rounded once to double, as the mean's
// formula has it, and its halving is exact.
template <typename product_type>
inline product_type pair_sum(const int16_t *frames, size_t f) {
    return int32_t{frames[2 * f]} + int32_t{frames[2 * f + 1]};
}
template <typename product_type>
inline product_type pair_sum(const float *frames, size_t f) {
    return double{frames[2 * f]} + double{frames[2 * f + 1]};
}

template <bool fits, typename sample_type, typename scale_type>
void render_mean(const sample_type *__restrict src, size_t frames, scale_type half_scale,
                 unsigned char *__restrict dest) {
    for (size_t f = 0; f < frames; ++f)
        add_value(dest + 4 * f, rendered<fits>(pair_sum<scale_type>(src, f), half_scale));
}

// `scale` is the scale of the products: for a mean, half the sample's.
template <bool fits, typename sample_type, typename scale_type>
void render_layout(const sample_type *frames, int32_t channels, size_t count, scale_type scale,
                   bool stereo_out, unsigned char *dest) {
    if (channels == 2 && stereo_out)
        render_same<fits>(frames, 2 * count, scale, dest);
    else if (channels == 2) {
        // A mean's sum is a double, so float products never come here.
        if constexpr (!std::is_same_v<scale_type, float>)
            render_mean<fits>(frames, count, scale, dest);
    } else if (stereo_out)
        render_doubled<fits>(frames, count, scale, dest);
    else
        render_same<fits>(frames, count, scale, dest);
}

// The frames before the first whose values start a 64-byte line, at most
// `count`; 0 where no frame's values do. Rendering those first lets the
// vectors of the rest load and store whole lines (a vector across two lines
// costs a quarter more here).
inline size_t frames_before_line(const unsigned char *dest, size_t bytes_per_frame, size_t count) {
    const size_t past_line = reinterpret_cast<uintptr_t>(dest) % 64;
    if (past_line % bytes_per_frame != 0) return 0;
    const size_t head = (64 - past_line) % 64 / bytes_per_frame;
    return head < count ? head : count;
}

template <bool fits, typename sample_type, typename scale_type>
void render_frames(const sample_type *frames, int32_t channels, size_t count, scale_type scale,
                   bool stereo_out, unsigned char *dest) {
    const size_t bytes_per_frame = stereo_out ? 8 : 4;
    const size_t head = frames_before_line(dest, bytes_per_frame, count);
    render_layout<fits>(frames, channels, head, scale, stereo_out, dest);
    render_layout<fits>(frames + head * static_cast<size_t>(channels), channels, count - head,
                        scale, stereo_out, dest + head * bytes_per_frame);
}

// Every product lies within magnitude * |scale| (a mean's too: its sum is
// at most twice the magnitude, its scale half), since rounding is monotonic;
// NaN in either fails the test. Within that range, int16 values times an
// integer scale are integer products (a volume that is a multiple of 1/256,
// unity among them), and floats times a power of two are float products
// (a volume that is a power of two), except in a mean.
template <typename sample_type>
inline void render(const sample_type *frames, int32_t channels, size_t count, double scale,
                   bool stereo_out, unsigned char *dest) {
    const double bound =
        largest_magnitude(frames, count * static_cast<size_t>(channels)) * std::fabs(scale);
    const double product_scale = channels == 2 && !stereo_out ? scale / 2 : scale;
    if (!(bound <= 2147483647.0)) {
        render_frames<false>(frames, channels, count, product_scale, stereo_out, dest);
        return;
    }
    if constexpr (std::is_same_v<sample_type, int16_t>) {
        if (std::trunc(product_scale) == product_scale) {
            render_frames<true>(frames, channels, count, static_cast<int32_t>(product_scale),
                                stereo_out, dest);
            return;
        }
    }
#ifdef FLOAT_PRODUCTS
    if constexpr (std::is_same_v<sample_type, float>) {
        int exponent;
        const bool power_of_two = std::fabs(std::frexp(product_scale, &exponent)) == 0.5;
        if (power_of_two && exponent > -125 && exponent < 128 && !(channels == 2 && !stereo_out)) {
            render_frames<true>(frames, channels, count, static_cast<float>(product_scale),
                                stereo_out, dest);
            return;
        }
    }
#endif
    render_frames<true>(frames, channels, count, product_scale, stereo_out, dest);
}

// On x86 ELF with GCC, AVX-512 and AVX2 copies as well, chosen at load time;
// everything they call is inlined into them, so that the loops are compiled
// for each target too. The AVX-512 copy is x86-64-v4 (F, BW, DQ, VL): without
// BW there are no 512-bit vectors of 16-bit lanes, and GCC compiles every
// loop that reads int16 frames with 256-bit vectors. (AVX-512 brings fused
// multiply-adds along, which -ffp-contract=off keeps out of the code.)
// ZUN32_MIXER_BASELINE_ONLY leaves them out, and ZUN32_MIXER_ONLY_TARGET
// ("avx2", "arch=x86-64-v4") builds that copy alone (tests of one copy's
// loops), and
// ThreadSanitizer leaves them out too, since its instrumented code cannot run
// in the chooser, called while the library is relocated, before the sanitizer
// has started.
#if defined(ZUN32_MIXER_ONLY_TARGET)
#define RENDER_TARGETS __attribute__((target(ZUN32_MIXER_ONLY_TARGET), flatten))
#elif defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                    \
    (defined(__x86_64__) || defined(__i386__)) && !defined(ZUN32_MIXER_BASELINE_ONLY) && \
    !defined(__SANITIZE_THREAD__)
#define RENDER_TARGETS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), flatten))
#else
#define RENDER_TARGETS
#endif

RENDER_TARGETS void render_sample(const ZUN_SAMPLE &sample, size_t frames, bool stereo_out,
                                  unsigned char *dest) {
    // int16 shares are value / 32768: the scale takes the 1 / 32768 as well.
    const size_t first = sample.position * static_cast<size_t>(sample.channels);
    const double volume = sample.volume;
    if (sample.format == ZUN_FORMAT_INT16)
        render(static_cast<const int16_t *>(sample.frames) + first, sample.channels, frames,
               ZUN_FULL_SCALE / 32768.0 * volume, stereo_out, dest);
    else
        render(static_cast<const float *>(sample.frames) + first, sample.channels, frames,
               ZUN_FULL_SCALE * volume, stereo_out, dest);
}

// One value's share; a value that is not const is left at 0.
template <typename value_type>
inline float share_of(value_type &value) {
    const float share = value_share(value);
    if constexpr (!std::is_const_v<value_type>) value = 0;
    return share;
}

template <typename value_type>
inline void convert_shares(value_type *values, size_t value_stride, float *shares,
                           size_t share_stride, size_t count) {
    if (value_stride == 1 && share_stride == 1) {
        for (size_t i = 0; i < count; ++i) shares[i] = share_of(values[i]);
    } else if (value_stride == 2 && share_stride == 1) {
        for (size_t i = 0; i < count; ++i) shares[i] = share_of(values[2 * i]);
    } else {
        for (size_t i = 0; i < count; ++i)
            shares[i * share_stride] = share_of(values[i * value_stride]);
    }
}

RENDER_TARGETS void read_shares(const int32_t *values, size_t value_stride, float *shares,
                                size_t share_stride, size_t count) {
    convert_shares(values, value_stride, shares, share_stride, count);
}

RENDER_TARGETS void take_shares(int32_t *values, size_t value_stride, float *shares,
                                size_t share_stride, size_t count) {
    convert_shares(values, value_stride, shares, share_stride, count);
}

const MIXER_RECORD host_mixer_record = {0, zun32_mix};

}  // namespace

extern "C" {

void zun32_mix(uintptr_t pass_1, uintptr_t, uintptr_t, void **dest_cursor, void *dest_end,
               uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uint32_t flags, uint32_t) {
    auto *sample = reinterpret_cast<ZUN_SAMPLE *>(pass_1);
    auto *dest = static_cast<unsigned char *>(*dest_cursor);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t end = reinterpret_cast<uintptr_t>(dest_end);
    if (!sample || end <= begin || sample->position >= sample->frame_count) return;
    if (sample->channels != 1 && sample->channels != 2) return;

    const bool stereo_out = flags & 1u;
    const size_t bytes_per_frame = stereo_out ? 8 : 4;
    size_t frames = (end - begin) / bytes_per_frame;
    if (frames > sample->frame_count - sample->position)
        frames = sample->frame_count - sample->position;

    render_sample(*sample, frames, stereo_out, dest);
    sample->position += frames;
    *dest_cursor = dest + frames * bytes_per_frame;
}

const MIXER_RECORD *zun32_mixer_record(void) { return &host_mixer_record; }

float zun32_value_share(int32_t value) { return static_cast<float>(value / ZUN_FULL_SCALE); }

void zun32_value_shares(const int32_t *values, size_t value_stride, float *shares,
                        size_t share_stride, size_t count) {
    read_shares(values, value_stride, shares, share_stride, count);
}

void zun32_take_value_shares(int32_t *values, size_t value_stride, float *shares,
                             size_t share_stride, size_t count) {
    take_shares(values, value_stride, shares, share_stride, count);
}
}
