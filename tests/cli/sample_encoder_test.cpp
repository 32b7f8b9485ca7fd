// The sample encoder against its formulas evaluated one value at a time:
// float shares, whole 32-bit samples, rounding to nearest with ties to even,
// and TPDF dither from the hash of each frame's place; with the peak, the
// clip count, where the block stops being audible, and the host values left
// at zero, over blocks of any length one after another.
#include "engine/sample_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t lowbias32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// The encoder's conversions, value by value.
class literal_encoder {
   public:
    literal_encoder(int bits, bool dither, int channels, size_t block_frames)
        : bits_(bits),
          dither_(dither && bits > 0 && bits < 24),
          channels_(channels),
          samples_(block_frames * static_cast<size_t>(channels)) {}

    void encode(const int32_t *values, size_t frames, int first_channel, int value_channels,
                size_t first_frame) {
        const uint32_t quiet = bits_ > 0 && bits_ < 24 ? uint32_t{1} << (23 - bits_) : 0;
        for (int k = 0; k < value_channels; ++k) {
            const int channel = first_channel + k;
            for (size_t f = 0; f < frames; ++f) {
                const int32_t value = values[f * static_cast<size_t>(value_channels) + k];
                const uint32_t magnitude =
                    value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
                peak = std::max(peak, magnitude);
                if (magnitude > quiet) audible_end = std::max(audible_end, f + 1);
                samples_[f * static_cast<size_t>(channels_) + static_cast<size_t>(channel)] =
                    convert(value, channel, static_cast<uint32_t>(first_frame + f));
            }
        }
    }

    // The sample as libsndfile takes it, widened to 64 bits (floats by their
    // bit pattern).
    int64_t convert(int32_t value, int channel, uint32_t frame) {
        if (bits_ == 0) {
            const float share = static_cast<float>(value / 8388608.0);
            uint32_t pattern;
            std::memcpy(&pattern, &share, sizeof pattern);
            return pattern;
        }
        if (bits_ == 32) {
            if (value >= (1 << 23) || value < -(1 << 23)) {
                ++clipped;
                return value < 0 ? INT32_MIN : INT32_MAX;
            }
            return int64_t{value} * 256;
        }
        const int shift = 24 - bits_;
        int64_t step;
        if (dither_) {
            if (value == 0) {
                step = 0;
            } else {
                const uint32_t key = lowbias32(dither_seed + static_cast<uint32_t>(channel));
                const uint32_t random = lowbias32(frame ^ key);
                const int64_t tpdf =
                    int64_t{random >> 16} + int64_t{random & 0xffffu} - (int64_t{1} << 15);
                step = ((int64_t{value} << (16 - shift)) + tpdf) >> 16;  // floor
            }
        } else {
            // Nearest, ties to even.
            const int64_t unit = int64_t{1} << shift;
            const int64_t floor = value >> shift;  // arithmetic: rounds down
            const int64_t rest = int64_t{value} - floor * unit;
            step = floor + (2 * rest > unit || (2 * rest == unit && (floor & 1)));
        }
        const int64_t high = (int64_t{1} << (bits_ - 1)) - 1;
        if (step > high || step < -high - 1) ++clipped;
        step = std::clamp(step, -high - 1, high);
        return step * (int64_t{1} << ((bits_ <= 16 ? 16 : 32) - bits_));
    }

    int64_t sample(size_t i) const { return samples_[i]; }

    uint32_t peak = 0;
    size_t audible_end = 0;
    size_t clipped = 0;

   private:
    int bits_;
    bool dither_;
    int channels_;
    std::vector<int64_t> samples_;
};

int64_t encoded(const sample_encoder &encoder, size_t i) {
    switch (encoder.type()) {
        case sample_encoder::output_type::floats: {
            uint32_t pattern;
            std::memcpy(&pattern, encoder.floats() + i, sizeof pattern);
            return pattern;
        }
        case sample_encoder::output_type::shorts: return encoder.shorts()[i];
        case sample_encoder::output_type::ints: return encoder.ints()[i];
    }
    return 0;
}

// Host values of several kinds: full range, around full scale, quiet sound
// with silence in it, silence, and sound near the quiet limit.
std::vector<int32_t> host_values(std::mt19937 &random, size_t count, int kind) {
    std::vector<int32_t> v(count);
    for (int32_t &x : v) {
        const uint32_t r = random();
        switch (kind) {
            case 0: x = static_cast<int32_t>(r); break;
            case 1: x = static_cast<int32_t>(r % 20000000) - 10000000; break;
            case 2: x = r % 7 == 0 ? 0 : static_cast<int32_t>(r % 2001) - 1000; break;
            case 3: x = 0; break;
            default: x = r % 300 == 0 ? 0 : static_cast<int32_t>(r % 1025) - 512; break;
        }
    }
    return v;
}

TEST(SampleEncoderTest, EveryConversionMatchesItsFormulaValueByValue) {
#if defined(OMBREL_ENCODER_TARGET)
    if (!__builtin_cpu_supports(OMBREL_ENCODER_TARGET))
        GTEST_SKIP() << "this processor has no " OMBREL_ENCODER_TARGET;
#endif
    std::mt19937 random(3);
    for (int bits : {0, 8, 16, 24, 32})
        for (bool dither : {false, true})
            for (int channels : {1, 2, 3}) {
                SCOPED_TRACE("bits " + std::to_string(bits) + (dither ? " dithered" : "") +
                             ", channels " + std::to_string(channels));
                const size_t block = 700;
                sample_encoder encoder(bits, dither, channels, block);
                literal_encoder literal(bits, dither, channels, block);
                // Blocks of any length, a channel or a pair of channels at a
                // time, in every order, anywhere in the output (the frame
                // count past 2^32 too).
                size_t position = channels == 2 ? (size_t{1} << 32) - 300 : 0;
                for (int round = 0; round < 40; ++round) {
                    const size_t frames = round == 0 ? 0 : random() % (block + 1);
                    const int pair = channels >= 2 && round % 2 ? 2 : 1;
                    const int first = static_cast<int>(random() % (channels - pair + 1));
                    std::vector<int32_t> values =
                        host_values(random, frames * static_cast<size_t>(pair), round % 5);
                    encoder.start_block(position);
                    literal.audible_end = 0;
                    literal.encode(values.data(), frames, first, pair, position);
                    encoder.encode(values.data(), frames, first, pair);
                    position += frames;
                    ASSERT_TRUE(std::all_of(values.begin(), values.end(), [](int32_t x) {
                        return x == 0;
                    })) << "the host values are left at zero";
                    EXPECT_EQ(encoder.audible_end(), literal.audible_end) << "round " << round;
                    for (int k = 0; k < pair; ++k)
                        for (size_t f = 0; f < frames; ++f) {
                            const size_t i =
                                f * static_cast<size_t>(channels) + static_cast<size_t>(first + k);
                            ASSERT_EQ(encoded(encoder, i), literal.sample(i))
                                << "round " << round << ", frame " << f << ", channel "
                                << first + k;
                        }
                    EXPECT_EQ(encoder.peak(), literal.peak);
                    EXPECT_EQ(encoder.clipped(), literal.clipped);
                }
            }
}

// Values at and one past full scale (2^23) and its half steps, with the
// sample each output holds (as libsndfile takes it) and whether it clipped.
TEST(SampleEncoderTest, FullScaleBoundariesClipOnlyBeyondTheLastStep) {
    struct test_case {
        int bits;
        int32_t value;
        int64_t sample;
        size_t clipped;
    };
    constexpr int32_t full = int32_t{1} << 23;
    const test_case cases[] = {
        {32, full - 1, int64_t{full - 1} * 256, 0},
        {32, full, INT32_MAX, 1},
        {32, -full, INT32_MIN, 0},
        {32, -full - 1, INT32_MIN, 1},
        {32, INT32_MAX, INT32_MAX, 1},
        {32, INT32_MIN, INT32_MIN, 1},
        {24, full - 1, int64_t{full - 1} * 256, 0},
        {24, full, int64_t{full - 1} * 256, 1},
        {24, -full, INT32_MIN, 0},
        {24, -full - 1, INT32_MIN, 1},
        {16, full - 129, 32767, 0},
        {16, full - 128, 32767, 1},  // 32767.5 rounds to even, 32768
        {16, full - 1, 32767, 1},
        {16, full, 32767, 1},
        {16, -full, -32768, 0},
        {16, -full - 1, -32768, 0},
        {16, -full - 128, -32768, 0},  // -32768.5 rounds to even
        {16, -full - 129, -32768, 1},
        {8, full - 32769, 127 * 256, 0},
        {8, full - 32768, 127 * 256, 1},
        {8, -full, -128 * 256, 0},
        {8, -full - 1, -128 * 256, 0},
        {0, full, 0x3f800000, 0},       // 1.0f
        {0, -full - 1, 0xbf800001, 0},  // the float after -1.0f
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + ", value " + std::to_string(c.value));
        sample_encoder encoder(c.bits, false, 1, 1);
        int32_t value = c.value;
        encoder.start_block(0);
        encoder.encode(&value, 1, 0, 1);
        EXPECT_EQ(encoded(encoder, 0), c.sample);
        EXPECT_EQ(encoder.clipped(), c.clipped);
    }
}

}  // namespace
