// What an input's header states of its audio's length, read against what
// the file holds: a placeholder that stands for an unknown length (written
// by a writer that could not seek back, as to a pipe), or, in a regular file,
// a size that leaves out audio the file holds.
#ifndef OMBREL_CLI_STATED_LENGTH_H
#define OMBREL_CLI_STATED_LENGTH_H

#include <string>

struct stated_length {
    // The header's size is a placeholder: the audio runs to the end.
    bool unknown = false;
    // A regular WAV, AIFF or AU file whose header states less audio than it
    // holds, where what follows the stated end is no chunk: the bytes of
    // audio stated, and those from the audio's start to the end of the file.
    // -1 for any other file.
    long long stated_bytes = -1;
    long long held_bytes = -1;
};

// `format` and `log` are libsndfile's for the input just opened; a regular
// file (`file_size` bytes) is read through `fd` as well, for its chunks.
stated_length read_stated_length(int fd, bool regular, long long file_size, int format,
                                 const std::string &log);

// Whether the last page of the regular Ogg file `fd` carries the
// end-of-stream flag, and at what frame the stream ends there: libsndfile
// reports some whole streams (ffmpeg's with one page of audio) as ending
// without it.
struct ogg_end {
    bool flagged = false;
    long long frames = -1;
};
ogg_end read_ogg_end(int fd, long long file_size);

#endif
