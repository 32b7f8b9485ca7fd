// What an MP3 input needs beside libsndfile: its ID3v2 tag taken off a pipe,
// and libmpg123's own notes kept off standard error.
#ifndef OMBREL_CLI_MPEG_INPUT_H
#define OMBREL_CLI_MPEG_INPUT_H

#include <string>

// The ID3v2 tags at the start of the pipe `fd`, read off it, so that
// libsndfile, which cannot skip one larger than its header buffer in a pipe
// (a cover), meets the MPEG frames; "" when the stream starts otherwise, and
// then nothing is read.
std::string take_id3_tags(int fd);

// Whether the regular file `fd` starts as an MP3 does: an ID3v2 tag or an
// MPEG frame's sync.
bool looks_like_mpeg(int fd);

// While one lives, what is written to standard error goes aside; when it
// ends, each line goes on but libmpg123's notes ("Warning: Xing stream size
// off by more than 1%, ..."), which the program says in its own words where
// they matter (a truncated file). Not for a time other threads write.
class mpg123_notes_held {
   public:
    mpg123_notes_held();
    ~mpg123_notes_held();
    mpg123_notes_held(const mpg123_notes_held &) = delete;
    mpg123_notes_held &operator=(const mpg123_notes_held &) = delete;

   private:
    int saved_ = -1;  // standard error, while it goes aside
    int aside_ = -1;
};

#endif
