// The host mixer against its formula evaluated literally, one value at a time
// (nearbyint of share * full scale * volume in double precision, saturated; 0
// for a NaN or infinite share), over every int16 value, floats of every kind,
// volumes of every kind, the four channel arrangements, odd lengths and
// addresses, and wrap-around; and the bulk share conversions against the
// one-value one. Built with ZUN32_MIXER_ONLY_TARGET, it checks that copy of
// the loops alone, and skips, naming it, where the processor cannot run it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zun32/zun32.h"

namespace {

double literal_share(const ZUN_SAMPLE &sample, size_t frame, int32_t channel) {
    const size_t index =
        frame * static_cast<size_t>(sample.channels) + static_cast<size_t>(channel);
    if (sample.format == ZUN_FORMAT_INT16)
        return static_cast<const int16_t *>(sample.frames)[index] / 32768.0;
    return static_cast<const float *>(sample.frames)[index];
}

int32_t literal_value(double share, float volume) {
    if (std::isinf(share)) return 0;  // as NaN, whatever the volume
    const double value = std::nearbyint(share * ZUN_FULL_SCALE * volume);
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void literal_add(unsigned char *dest, int32_t value) {
    uint32_t sum;
    std::memcpy(&sum, dest, sizeof sum);
    sum += static_cast<uint32_t>(value);
    std::memcpy(dest, &sum, sizeof sum);
}

// The mixer as a plain loop over frames; returns the bytes rendered.
size_t literal_mix(ZUN_SAMPLE &sample, unsigned char *dest, size_t span, bool stereo_out) {
    const size_t bytes_per_frame = stereo_out ? 8 : 4;
    size_t frames = span / bytes_per_frame;
    if (sample.position >= sample.frame_count) return 0;
    if (frames > sample.frame_count - sample.position)
        frames = sample.frame_count - sample.position;
    for (size_t f = 0; f < frames; ++f) {
        const size_t frame = sample.position + f;
        const double first = literal_share(sample, frame, 0);
        const double second = sample.channels == 2 ? literal_share(sample, frame, 1) : first;
        unsigned char *at = dest + f * bytes_per_frame;
        if (stereo_out) {
            literal_add(at, literal_value(first, sample.volume));
            literal_add(at + 4, literal_value(second, sample.volume));
        } else {
            literal_add(at, literal_value(sample.channels == 2 ? (first + second) / 2 : first,
                                          sample.volume));
        }
    }
    sample.position += frames;
    return frames * bytes_per_frame;
}

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

// Multiples of 1/256 give int16 frames an integer scale: 1/256 and odd
// multiples such as 3/256 and -255/256 leave a stereo sample's mean in mono
// with half an integer, and 65535/256 is the largest whose products all lie
// within the 32-bit range (256 is past it).
const std::vector<float> &volumes() {
    static const std::vector<float> list = {
        1.0f,         0.0f,         -0.0f,         0.5f,           0.3f,           1.7f,
        -1.0f,        0.999999940f, 1.0001f,       100.0f,         255.99998f,     256.0f,
        1e6f,         1e30f,        1e-30f,        1e-40f,         infinity,       -infinity,
        not_a_number, 3.4e38f,      1.0f / 3,      0.125f,         7.0f,           -0.71f,
        1.0f / 256,   3.0f / 256,   -255.0f / 256, 65535.0f / 256, -65535.0f / 256};
    return list;
}

// Floats that lie on the roundings' edges, beside a spread of random ones.
std::vector<float> float_frames(size_t random_count) {
    std::vector<float> v = {0.0f,     -0.0f,     1.0f,         -1.0f,         0.5f,
                            infinity, -infinity, not_a_number, -not_a_number, 1e-45f,
                            -1e-45f,  1e-38f,    3.4e38f,      -3.4e38f,      255.99999f,
                            256.0f,   -256.0f,   -256.00003f,  1e10f,         -1e10f};
    for (int k : {0, 1, 2, 3, 5, 1000, 8388607, -1, -2, -3, -1000})
        for (float half : {0.5f, -0.5f}) v.push_back((static_cast<float>(k) + half) / 8388608.0f);
    std::mt19937 random(12);
    std::uniform_real_distribution<float> unit(-1.5f, 1.5f);
    std::uniform_int_distribution<int> exponent(-60, 60);
    for (size_t i = 0; i < random_count; ++i)
        v.push_back(std::ldexp(unit(random), i % 4 == 0 ? exponent(random) : 0));
    return v;
}

std::vector<int16_t> int16_frames() {
    std::vector<int16_t> v;
    for (int32_t x = INT16_MIN; x <= INT16_MAX; ++x) v.push_back(static_cast<int16_t>(x));
    return v;
}

// Destination values to add into, wrap-around included.
std::vector<unsigned char> prefilled(size_t bytes, uint32_t seed) {
    std::vector<unsigned char> dest(bytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const uint32_t x = i % 16 == 0 ? 0x7fffff00u + (random() & 0x1ff) : random();
        std::memcpy(&dest[i], &x, 4);
    }
    return dest;
}

// Runs both mixers on the same sample and destination, from `position`, into a
// span of `span` bytes that starts `offset` bytes into the buffer, and
// compares every byte, the cursors and the positions.
template <typename sample_type>
void expect_same(const std::vector<sample_type> &frames, int32_t channels, float volume,
                 bool stereo_out, size_t position, size_t span, size_t offset) {
    const int32_t format = sizeof(sample_type) == 2 ? ZUN_FORMAT_INT16 : ZUN_FORMAT_FLOAT32;
    ZUN_SAMPLE expected_sample{format,        channels,
                               frames.data(), frames.size() / static_cast<size_t>(channels),
                               position,      volume};
    ZUN_SAMPLE actual_sample = expected_sample;
    std::vector<unsigned char> expected = prefilled(offset + span + 8, 7);
    std::vector<unsigned char> actual = expected;

    const size_t rendered =
        literal_mix(expected_sample, expected.data() + offset, span, stereo_out);
    void *cursor = actual.data() + offset;
    zun32_mix(reinterpret_cast<uintptr_t>(&actual_sample), 0, 0, &cursor,
              actual.data() + offset + span, 0, 0, 0, 0, 0, stereo_out ? 1u : 0u, 0);

    SCOPED_TRACE("volume " + std::to_string(volume) + ", channels " + std::to_string(channels) +
                 (stereo_out ? ", stereo" : ", mono") + ", position " + std::to_string(position) +
                 ", span " + std::to_string(span) + ", offset " + std::to_string(offset));
    EXPECT_EQ(static_cast<unsigned char *>(cursor) - (actual.data() + offset),
              static_cast<ptrdiff_t>(rendered));
    EXPECT_EQ(actual_sample.position, expected_sample.position);
    for (size_t i = 0; i < expected.size(); ++i)
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << "first difference at byte " << i - offset << " of the span";
            break;
        }
}

class mixer_fixture : public ::testing::Test {
   protected:
    void SetUp() override {
#ifdef ZUN32_MIXER_ONLY_TARGET
        if (!__builtin_cpu_supports(ZUN32_MIXER_ONLY_CPU))
            GTEST_SKIP() << "this processor cannot run the " ZUN32_MIXER_ONLY_CPU " copy";
#endif
    }
};

struct arrangement {
    int32_t channels;
    bool stereo_out;
};
constexpr arrangement all_arrangements[] = {{1, false}, {1, true}, {2, false}, {2, true}};

TEST_F(mixer_fixture, EveryInt16ValueAtEveryVolumeMatchesTheFormula) {
    const std::vector<int16_t> frames = int16_frames();
    for (float volume : volumes())
        for (arrangement a : all_arrangements)
            expect_same(frames, a.channels, volume, a.stereo_out, 0, frames.size() * 8, 0);
}

TEST_F(mixer_fixture, FloatsOfEveryKindAtEveryVolumeMatchTheFormula) {
    const std::vector<float> frames = float_frames(20000);
    for (float volume : volumes())
        for (arrangement a : all_arrangements)
            expect_same(frames, a.channels, volume, a.stereo_out, 0, frames.size() * 8, 0);
}

// Samples whose products all lie within the 32-bit range take the loops
// without bounds: shares within +-1, among them the roundings' edges, at
// every volume, and the smallest floats at a volume far beyond full scale.
TEST_F(mixer_fixture, FloatsWithinRangeMatchTheFormula) {
    std::vector<float> frames;
    for (float x : float_frames(20000))
        if (std::fabs(x) <= 1.0f) frames.push_back(x);
    const std::vector<float> tiny = {0.0f, -0.0f, 1e-45f, -1e-45f, 0.0f, 1e-45f};
    std::vector<float> all_volumes = volumes();
    all_volumes.insert(all_volumes.end(), {0x1p-40f, 0x1p100f, 0x1p110f, -0x1p127f});
    for (float volume : all_volumes)
        for (arrangement a : all_arrangements) {
            expect_same(frames, a.channels, volume, a.stereo_out, 0, frames.size() * 8, 0);
            expect_same(tiny, a.channels, volume, a.stereo_out, 0, tiny.size() * 8, 0);
        }
}

// Short and odd spans (a vector loop's leftovers, a partial last value or
// pair), destinations at every byte alignment, a start inside the sample, and
// a sample that ends before the span does.
TEST_F(mixer_fixture, OddSpansAddressesAndPositionsMatchTheFormula) {
    const std::vector<float> floats = float_frames(100);
    std::vector<int16_t> ints(floats.size());
    for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int16_t>(i * 2654435761u);
    for (arrangement a : all_arrangements)
        for (size_t span = 0; span <= 75; ++span)
            for (size_t offset = 0; offset < 4; ++offset)
                for (size_t position : {size_t{0}, size_t{3}, floats.size() / a.channels - 5}) {
                    expect_same(floats, a.channels, 0.3f, a.stereo_out, position, span, offset);
                    expect_same(ints, a.channels, 1.0f, a.stereo_out, position, span, offset);
                }
}

// Outside the contract: a position at or past the end, or a channel count
// other than 1 or 2, renders nothing and leaves the cursor where it was.
TEST_F(mixer_fixture, NothingToRenderLeavesEverythingAlone) {
    const std::vector<float> frames(12, 0.5f);
    struct test_case {
        int32_t channels;
        size_t position;
    };
    for (test_case c : {test_case{1, 12}, test_case{1, 13}, test_case{2, 6}, test_case{0, 0},
                        test_case{3, 0}, test_case{-1, 0}}) {
        const size_t frame_count = c.channels == 2 ? 6 : c.channels == 3 ? 4 : 12;
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", position " +
                     std::to_string(c.position));
        ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, c.channels, frames.data(),
                          frame_count,        c.position, 1.0f};
        std::vector<int32_t> dest(8, 5);
        void *cursor = dest.data();
        zun32_mix(reinterpret_cast<uintptr_t>(&sample), 0, 0, &cursor, dest.data() + 8, 0, 0, 0, 0,
                  0, 0, 0);
        EXPECT_EQ(cursor, dest.data());
        EXPECT_EQ(sample.position, c.position);
        EXPECT_EQ(dest, std::vector<int32_t>(8, 5));
    }
}

// Both bulk conversions; the taking one leaves exactly the values it read at
// 0 and the others as they were.
TEST_F(mixer_fixture, BulkSharesEqualOneValueShares) {
    std::vector<int32_t> values = {0,         1,         -1,        8388608,   -8388608,
                                   INT32_MAX, INT32_MIN, 16777217,  -16777217, 33554433,
                                   5,         123456789, -98765432, 8388607,   -8388609};
    std::mt19937 random(5);
    for (int i = 0; i < 10000; ++i) values.push_back(static_cast<int32_t>(random()));
    const size_t n = values.size();
    for (bool take : {false, true})
        for (size_t value_stride : {1, 2, 3})
            for (size_t share_stride : {1, 2, 5}) {
                SCOPED_TRACE(std::string(take ? "taken" : "read") + ", strides " +
                             std::to_string(value_stride) + ", " + std::to_string(share_stride));
                const size_t count = n / value_stride;
                std::vector<float> shares(count * share_stride, -7.0f);
                std::vector<int32_t> given = values;
                if (take)
                    zun32_take_value_shares(given.data(), value_stride, shares.data(), share_stride,
                                            count);
                else
                    zun32_value_shares(given.data(), value_stride, shares.data(), share_stride,
                                       count);
                for (size_t i = 0; i < count * share_stride; ++i) {
                    const float expected =
                        i % share_stride == 0
                            ? zun32_value_share(values[i / share_stride * value_stride])
                            : -7.0f;
                    ASSERT_EQ(std::bit_cast<uint32_t>(shares[i]), std::bit_cast<uint32_t>(expected))
                        << "share " << i;
                }
                for (size_t i = 0; i < n; ++i) {
                    const bool read = i % value_stride == 0 && i / value_stride < count;
                    ASSERT_EQ(given[i], take && read ? 0 : values[i]) << "value " << i;
                }
            }
}

}  // namespace
