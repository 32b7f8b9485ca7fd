// Channel layouts as libsndfile names them (SF_CHANNEL_MAP_* per channel):
// the layouts Vorbis, Opus and FLAC define by their channel count, and the
// order in which an output takes an input's layout.
#ifndef OMBREL_CLI_CHANNEL_LAYOUT_H
#define OMBREL_CLI_CHANNEL_LAYOUT_H

#include <cstddef>
#include <functional>
#include <vector>

using channel_map = std::vector<int>;

// The layout that `format` gives `channels` channels by their count alone,
// in the order they come: Vorbis and Opus (L C R order) and FLAC (WAV
// order) define 3 to 8 channels; empty for another count or format (mono
// and stereo, which every format implies, included).
channel_map implied_layout(int format, int channels);

// The channel mask of WAVE_FORMAT_EXTENSIBLE (and of FLAC's
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment) for `map`, whose channels come
// in the mask's order; 0 where they cannot.
unsigned channel_mask(const channel_map &map);

// The layout a channel mask states, in its order.
channel_map layout_of_mask(unsigned mask);

// Mono or left and right: what every format implies by the channel count.
bool plain_layout(const channel_map &map);

// Whether a WAV's channel mask states `map`: each speaker one of the mask's,
// once.
bool wav_states(const channel_map &map);

// How an output takes the channels of a layout.
struct layout_plan {
    std::vector<size_t> source;  // output channel c is the input's channel source[c]
    bool stated = false;         // by the output's order or its header
};

// The plan for an output of `format` and an input laid out as `layout`: in
// the order the format defines for the count (Vorbis, Opus, FLAC), else in
// the first order that `header_states` takes (the input's own, then WAV's
// speaker order) where the file states a layout (WAVEX, RF64, AIFF and CAF
// in the header, FLAC in a comment; `header_states` sets it there and says
// whether the format holds it). Where neither, the channels keep their
// order and it is not stated.
layout_plan plan_layout(int format, const channel_map &layout,
                        const std::function<bool(const channel_map &)> &header_states);

#endif
