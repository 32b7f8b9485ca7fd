// Host values (signed 32-bit, full scale 2^23) as the samples a file holds,
// converted in one pass per block:
// - float samples take value / 2^23, rounded once to single precision: every
//   host value is representable within 24 significant bits, nothing clips;
// - B-bit integer samples take value / 2^(24 - B) rounded to the nearest
//   integer, ties to even, or, with dither, after TPDF noise of up to +-1 LSB
//   is added (digital silence stays silent); values beyond full scale are
//   clipped and counted.
#ifndef OMBREL_ENGINE_SAMPLE_ENCODER_H
#define OMBREL_ENGINE_SAMPLE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The dither noise: for frame n of output channel c, the two 16-bit halves of
// lowbias32(n XOR key), the channel's key being lowbias32(dither_seed + c).
// The noise depends only on the frame's place in the output, not on the
// blocks it is converted in: the same command gives the same file.
inline constexpr uint32_t dither_seed = 0x6f6d6272u;  // "ombr"

// Whether an output of `bits` (as the encoder takes them) is dithered: when
// asked, in 8 and 16-bit outputs only, and only where the filter changed the
// signal (a stored Reverb Mix above 0; at 0 the output is the input itself).
inline bool dither_wanted(bool asked, int bits, float stored_mix) {
    return asked && bits > 0 && bits < 24 && stored_mix > 0.0f;
}

class sample_encoder {
   public:
    enum class output_type { floats, shorts, ints };

    // `bits`: 0 for float samples; 8 or 16 (held as 16-bit values, as
    // libsndfile takes them), 24 or 32 (held as 32-bit values). Dither applies
    // to 8 and 16 bits only.
    sample_encoder(int bits, bool dither, int channels, size_t block_frames);

    output_type type() const { return type_; }

    // Starts a block whose first frame is frame `first_frame` of the output.
    void start_block(size_t first_frame) {
        first_frame_ = first_frame;
        audible_end_ = 0;
    }

    // Converts `frames` frames of host values into the block: one value a
    // frame for output channel `first_channel`, or `value_channels`
    // interleaved values a frame for that many channels from it. Leaves the
    // host values at zero.
    void encode(int32_t *values, size_t frames, int first_channel, int value_channels);

    // The converted block, `channels` interleaved values a frame.
    const float *floats() const { return floats_.data(); }
    const int16_t *shorts() const { return shorts_.data(); }
    const int32_t *ints() const { return ints_.data(); }

    // One past the last frame of the block holding a value that the output
    // resolves (one that does not round to zero); 0 when there is none.
    size_t audible_end() const { return audible_end_; }

    // The largest magnitude of a host value so far, and the samples clipped.
    uint32_t peak() const { return peak_; }
    size_t clipped() const { return clipped_; }

   private:
    output_type type_;
    int bits_;
    bool dither_;
    int channels_;
    uint32_t quiet_limit_;  // host values up to this magnitude round to zero
    std::vector<float> floats_;
    std::vector<int16_t> shorts_;
    std::vector<int32_t> ints_;
    std::vector<uint32_t> keys_;  // the dither noise's key for each channel
    size_t first_frame_ = 0;
    size_t audible_end_ = 0;
    uint32_t peak_ = 0;
    size_t clipped_ = 0;
};

#endif
