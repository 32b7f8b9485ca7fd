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

#include "cli/channel_layout.h"
#include "cli/riff_chunks.h"
#include "cli/tag_library.h"

// What a file says beside its samples: as libsndfile reads it, tags, the
// Broadcast WAV bext chunk (with its time reference), cue points, the
// instrument chunk with its loops, and the channel layout; and beyond it.
struct file_metadata {
    typedef SF_BROADCAST_INFO_VAR(16384) broadcast_info;

    std::vector<std::pair<int, std::string>> strings;  // SF_STR_* and its text
    std::shared_ptr<const broadcast_info> broadcast;
    std::vector<uint32_t> cues;  // an SF_CUES of any length, or empty
    std::optional<SF_INSTRUMENT> instrument;
    std::vector<int> channel_map;  // SF_CHANNEL_MAP_* per channel, or empty

    // The fields TagLib reads that libsndfile names no kind for, pictures,
    // and what TagLib maps to no field; null for none.
    std::shared_ptr<const tag_set> tags;
    // RIFF chunks carried as they are: iXML, cue labels, a bext chunk too
    // long for libsndfile, and what a stream holds after its audio.
    std::vector<raw_chunk> chunks;
    // What a stream's header held that could not be read there, by name.
    std::vector<std::string> unread;
};

// What `file`, just opened for reading in `format` with `channels` channels,
// says beside its samples.
file_metadata read_metadata(SNDFILE *file, int format, int channels);

// Adds to `metadata` what libsndfile leaves: TagLib's tags of a regular
// FLAC, Ogg or MP3 file `fd` (their text of the kinds libsndfile names goes
// into `strings`) or of the ID3v2 tags `id3` taken off a pipe; the iXML, cue
// labels and too long a bext chunk of a regular RIFF file; and the names of
// those a stream's header held, from libsndfile's `log`.
void read_beyond_libsndfile(file_metadata &metadata, int fd, bool regular, long long file_size,
                            int format, const std::string &log, const std::string &id3);

// What an output leaves out of its input's metadata, named for one line:
// "tags (date, album)", "bext chunk", "cue points".
class left_out_names {
   public:
    void tag(const std::string &name) { tags_.push_back(name); }
    void all_tags() { all_tags_ = true; }  // the format holds none
    void piece(const std::string &name) { pieces_.push_back(name); }
    std::vector<std::string> names() const;

   private:
    std::vector<std::string> tags_;
    bool all_tags_ = false;
    std::vector<std::string> pieces_;
};

// What an output takes of an input's metadata.
struct carried_metadata {
    left_out_names left_out;
    // The order its channels take the input's in, to state the layout:
    // output channel c is the input's channel_source[c]; empty for the
    // input's order.
    std::vector<size_t> channel_source;
    // What goes into the file once it is written: RIFF chunks appended to a
    // WAV, RF64 or W64 output, and tags TagLib adds to a FLAC, Ogg or MP3.
    std::vector<raw_chunk> chunks;
    tag_set tags;
};

// Stores in `file`, opened for writing in `format` with `channels` channels
// and not yet written to, what libsndfile holds there of `metadata`; with
// `edited_after` (a file, which can be edited once written) plans what
// goes in afterwards; names what the output holds in neither way.
carried_metadata carry_metadata(SNDFILE *file, int format, size_t channels,
                                const file_metadata &metadata, bool edited_after);

// Plans, or names, the chunks a stream held after its audio.
void carry_late(carried_metadata &carried, int format, const std::vector<raw_chunk> &chunks,
                bool edited_after);

// A chunk's name in the "left out" line: "iXML chunk", "cue labels".
std::string chunk_name(const raw_chunk &chunk);

#endif
