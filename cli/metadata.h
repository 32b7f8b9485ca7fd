// What a file says beside its samples, read from an input and carried to an
// output where the output's format holds it.
#ifndef OMBREL_CLI_METADATA_H
#define OMBREL_CLI_METADATA_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channel_layout.h"

// What a file says beside its samples, as libsndfile reads it: tags, the
// Broadcast WAV bext chunk (with its time reference), cue points, the
// instrument chunk with its loops, and the channel layout.
struct file_metadata {
    typedef SF_BROADCAST_INFO_VAR(16384) broadcast_info;

    std::vector<std::pair<int, std::string>> strings;  // SF_STR_* and its text
    std::shared_ptr<const broadcast_info> broadcast;
    std::vector<uint32_t> cues;  // an SF_CUES of any length, or empty
    std::optional<SF_INSTRUMENT> instrument;
    std::vector<int> channel_map;  // SF_CHANNEL_MAP_* per channel, or empty
};

// What `file`, just opened for reading in `format` with `channels` channels,
// says beside its samples.
file_metadata read_metadata(SNDFILE *file, int format, int channels);

// What an output took of an input's metadata.
struct carried_metadata {
    // The names of what it does not hold ("tags", "cue points").
    std::vector<std::string> left_out;
    // The order its channels take the input's in, to state the layout:
    // output channel c is the input's channel_source[c]; empty for the
    // input's order.
    std::vector<size_t> channel_source;
};

// Stores in `file`, opened for writing in `format` with `channels` channels
// and not yet written to, what that format holds of `metadata`.
carried_metadata carry_metadata(SNDFILE *file, int format, size_t channels,
                                const file_metadata &metadata);

#endif
