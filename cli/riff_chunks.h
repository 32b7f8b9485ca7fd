// The chunks of RIFF files (WAV, RF64, and W64 to read) that libsndfile
// neither reads nor writes, carried as they are: an iXML chunk, cue labels
// (LIST/adtl), a bext chunk longer than it takes, and what a stream has
// after its audio.
#ifndef OMBREL_CLI_RIFF_CHUNKS_H
#define OMBREL_CLI_RIFF_CHUNKS_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

// One chunk: its identifier ("iXML", "LIST", "cue ") and the bytes after its
// header, without the pad byte.
struct raw_chunk {
    std::string id;
    std::string bytes;
};

// A LIST chunk's kind: "INFO" for tags, "adtl" for cue labels.
std::string list_kind(const raw_chunk &chunk);

// The chunks of the regular RIFF, RF64 or W64 file `fd` (`file_size` bytes)
// whose identifiers are among `ids`, in the file's order; W64's chunks are
// named by the RIFF identifier their GUID stands for.
std::vector<raw_chunk> read_riff_chunks(int fd, long long file_size,
                                        const std::vector<std::string> &ids);

// The chunks in `bytes`, as a RIFF stream has them after its audio; the
// last one may be cut short, and is then left out.
std::vector<raw_chunk> parse_riff_chunks(const std::string &bytes);

// `cues`, `instrument` and `broadcast` (each may be null) as the cue, smpl
// and bext chunks that libsndfile writes for them in a WAV.
std::vector<raw_chunk> libsndfile_chunks(int channels, const std::vector<uint32_t> &cues,
                                         const SF_INSTRUMENT *instrument,
                                         const SF_BROADCAST_INFO *broadcast, int broadcast_bytes);

// Appends `chunks` to the finished RIFF or RF64 file `fd` and states
// its new size in the header: no_room (nothing appended) where the file is
// another or its header cannot state the size, failed (errno) when a write
// fails.
enum class append_result { appended, no_room, failed };
append_result append_riff_chunks(int fd, const std::vector<raw_chunk> &chunks);

#endif
