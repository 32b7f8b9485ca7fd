// The reverb core per Reverb object: see instance_reverb.h.
#include "python/instance_reverb.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string>

#include "engine/errors.h"

namespace {

// `to` made a copy of `from`: opened as every instance is, then given its
// parameters, derivations, places and lines' contents, in a block of its own;
// false when memory runs out.
bool copy_instance(SAMPLE_STATE &to, const SAMPLE_STATE &from, float rate_hz) {
    // Opening comes first because it gives `to` the buffers that the contents are copied into
    // below.
    if (!open_reverb_instance(&to, from.sample, rate_hz)) return false;
    // The plain assignment also copies the source's buffer pointers, so each is replaced by the
    // one `to` owns before the state is stored; otherwise both instances would write to the same
    // lines.
    SAMPLE_STATE copy = from;
    for (uint32_t k = 0; k < line_count; ++k) {
        copy.lines[k].buffer = to.lines[k].buffer;
        // A line's length counts 4-byte values, while predelay_size below is used as a byte count.
        std::memcpy(copy.lines[k].buffer, from.lines[k].buffer, size_t{from.lines[k].length} * 4);
    }
    copy.predelay_buffer = to.predelay_buffer;
    std::memcpy(copy.predelay_buffer, from.predelay_buffer, from.predelay_size);
    to = copy;
    return true;
}

[[noreturn]] void out_of_memory_at(int32_t rate_hz) {
    throw failure("the filter cannot open a reverb at " + std::to_string(rate_hz) +
                  " Hz: Out of memory");
}

}  // namespace

instance_reverb::instance_reverb(int32_t rate_hz, int32_t input_channels, bool stereo,
                                 const reverb_settings &settings)
    : rate_(rate_hz),
      rate_hz_(static_cast<float>(rate_hz)),
      input_channels_(input_channels),
      stereo_(stereo),
      instances_(stereo ? 1 : static_cast<size_t>(input_channels)),
      input_(ZUN_FORMAT_FLOAT32, input_channels, piece_frames),
      rendered_(2 * piece_frames),
      accum_(2 * piece_frames, 0) {
    for (size_t i = 0; i < instances_.size(); ++i) {
        if (!open_reverb_instance(&instances_[i], i, rate_hz_)) {
            // A destructor does not run for an object whose constructor throws, so the instances
            // already opened must be closed here.
            release();
            out_of_memory_at(rate_);
        }
    }
    // In the order of the parameter table: time, pre-delay, mix.
    const double asked[] = {settings.time_ms, settings.predelay_ms, settings.mix};
    // Catches a parameter added to the table but not here; a changed order would still compile.
    static_assert(std::size(asked) == reverb_parameter_count);
    for (int i = 0; i < reverb_parameter_count; ++i)
        set(reverb_parameters[i].token, static_cast<float>(asked[i]));
}

// Copies the settings and the instances' state, but sizes the scratch buffers afresh: accumulation
// values are back at zero between pieces, so zeros are their true state.
instance_reverb::instance_reverb(const instance_reverb &other)
    : rate_(other.rate_),
      rate_hz_(other.rate_hz_),
      input_channels_(other.input_channels_),
      stereo_(other.stereo_),
      instances_(other.instances_.size(), SAMPLE_STATE{}),
      input_(other.input_),
      rendered_(other.rendered_.size()),
      accum_(other.accum_.size(), 0) {
    for (size_t i = 0; i < instances_.size(); ++i) {
        if (!copy_instance(instances_[i], other.instances_[i], rate_hz_)) {
            release();
            out_of_memory_at(rate_);
        }
    }
}

instance_reverb::~instance_reverb() { release(); }

// Clearing the vector means that a second call finds nothing left to close.
void instance_reverb::release() {
    for (SAMPLE_STATE &state : instances_) close_reverb_instance(&state);
    instances_.clear();
}

float instance_reverb::stored(int32_t token) const {
    // The attribute comes back as a 32-bit pattern, reinterpreted here rather than converted. The
    // first instance can speak for the rest because set() gives them the same value.
    return std::bit_cast<float>(reverb_attribute(&instances_[0], token));
}

float instance_reverb::set(int32_t token, float value) {
    for (SAMPLE_STATE &state : instances_) set_reverb_parameter(&state, token, &value, rate_hz_);
    return stored(token);
}
