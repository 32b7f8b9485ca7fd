// The reverb core run per Reverb object: reverb instances of the filter's own
// code (reverb/, the sources ombrel.so is built from), each with its lines
// and its render and accumulation buffers of its own, so that no lock and no
// shared scratch buffer is needed and Reverb objects on several threads run at
// once. A block goes through the steps of the filter's processing service
// (engine/reverb_instance.h, which the plugins' host takes too): the host
// stand-in's mixer renders the input into cleared values, the reverb adds its
// blend into cleared accumulation values, and `take` converts them: the same
// samples as the module, bit for bit.
#ifndef OMBREL_PYTHON_INSTANCE_REVERB_H
#define OMBREL_PYTHON_INSTANCE_REVERB_H

#include <cstdint>
#include <vector>

#include "engine/filter_host.h"
#include "engine/reverb_instance.h"
#include "reverb/reverb.h"

class instance_reverb {
   public:
    // Frames per call of process(): the reverb's block kernel runs no faster
    // in longer calls, and shorter ones cost it more.
    static constexpr size_t piece_frames = 16384;
    // The same, as the render loop names it (engine/render_loop.h).
    static constexpr size_t block_frames = piece_frames;

    // Instances at rate_hz as the filter's open makes them, with `settings`
    // set as preferences: one per input channel, or one for a mono input on
    // the stereo path. Throws failure ("... Out of memory") when the host
    // stand-in's allocator has no room for the lines.
    instance_reverb(int32_t rate_hz, int32_t input_channels, bool stereo,
                    const reverb_settings &settings);
    ~instance_reverb();
    // A copy of the reverb as it is, its lines' contents included: the copy
    // goes on as the original would. Throws failure as the constructor does.
    instance_reverb(const instance_reverb &other);
    instance_reverb &operator=(const instance_reverb &) = delete;

    int32_t rate_hz() const { return rate_; }
    bool stereo() const { return stereo_; }
    int32_t input_channels() const { return input_channels_; }
    int32_t output_channels() const { return stereo_ ? 2 : input_channels_; }

    // What the reverb stored for a parameter (the same in every instance).
    float stored(int32_t token) const;

    // Sets one parameter (TOKEN_REVERB_*) on every instance, as the filter's
    // preference service does, and returns what was stored.
    float set(int32_t token, float value);

    // Where the next piece's input goes (float frames).
    host_samples &input() { return input_; }

    // Runs `frames` (at most piece_frames) frames of input() through every
    // instance, as reverberator::process does.
    template <class take_function>
    void process(size_t frames, take_function &&take) {
        process(frames, nullptr, take);
    }

    // Runs `frames` (at most piece_frames) frames through every instance, from
    // channel_frames[c] (float frames side by side) or, when it is null, from
    // input(); `take` as in reverberator::process, leaving the values at zero.
    template <class take_function>
    void process(size_t frames, const void *const *channel_frames, take_function &&take) {
        for (size_t c = 0; c < instances_.size(); ++c) {
            const int32_t channel = static_cast<int32_t>(c);
            const void *source = channel_frames ? channel_frames[c] : input_.frames(channel);
            reverberate_piece(&instances_[c], input_.format(), source, frames, stereo_ ? 1u : 0u,
                              rendered_.data(), accum_.data());
            take(accum_.data(), frames, channel, stereo_ ? 2 : 1);
        }
    }

   private:
    void release();

    int32_t rate_;
    float rate_hz_;  // the rate as the reverb takes it
    int32_t input_channels_;
    bool stereo_;
    std::vector<SAMPLE_STATE> instances_;
    host_samples input_;
    std::vector<int32_t> rendered_;
    std::vector<int32_t> accum_;
};

#endif
