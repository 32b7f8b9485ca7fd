// The host mixer: renders a host sample into signed 32-bit values.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zun32.h"

namespace {

// Frame value of one channel as a share of full scale.
double channel_value(const ZUN_SAMPLE &sample, size_t frame, int32_t channel) {
    const size_t index =
        frame * static_cast<size_t>(sample.channels) + static_cast<size_t>(channel);
    if (sample.format == ZUN_FORMAT_INT16)
        return static_cast<const int16_t *>(sample.frames)[index] / 32768.0;
    return static_cast<const float *>(sample.frames)[index];
}

int32_t render_value(double share, float volume) {
    const double value = std::nearbyint(share * ZUN_FULL_SCALE * volume);
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void add_value(unsigned char *dest, int32_t value) {
    uint32_t sum;
    std::memcpy(&sum, dest, sizeof sum);
    sum += static_cast<uint32_t>(value);
    std::memcpy(dest, &sum, sizeof sum);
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

    const bool stereo_out = flags & 1u;
    const size_t bytes_per_frame = stereo_out ? 8 : 4;
    size_t frames = (end - begin) / bytes_per_frame;
    if (frames > sample->frame_count - sample->position)
        frames = sample->frame_count - sample->position;

    for (size_t f = 0; f < frames; ++f) {
        const size_t frame = sample->position + f;
        const double first = channel_value(*sample, frame, 0);
        const double second = sample->channels == 2 ? channel_value(*sample, frame, 1) : first;
        if (stereo_out) {
            add_value(dest, render_value(first, sample->volume));
            add_value(dest + 4, render_value(second, sample->volume));
        } else {
            add_value(dest, render_value(sample->channels == 2 ? (first + second) / 2 : first,
                                         sample->volume));
        }
        dest += bytes_per_frame;
    }
    sample->position += frames;
    *dest_cursor = dest;
}

const MIXER_RECORD *zun32_mixer_record(void) { return &host_mixer_record; }

float zun32_value_share(int32_t value) { return static_cast<float>(value / ZUN_FULL_SCALE); }
}
