// The bytes of an output, to a file or a pipe.
#ifndef OMBREL_CLI_OUTPUT_STREAM_H
#define OMBREL_CLI_OUTPUT_STREAM_H

#include <sndfile.h>

#include <cstddef>
#include <vector>

// Where an output's bytes go, as libsndfile's virtual I/O: a file through its
// descriptor, or a pipe, which cannot seek. A failed write keeps the system's
// error, which libsndfile's coded formats do not report.
//
// To a pipe the bytes are held until hold_bytes have come (the header and
// the first audio), then sent as they come: the header's rewrites and the
// chunks written after the audio at the end are dropped, and a WAV or AU
// header states an unknown length (0xFFFFFFFF), as streaming writers and
// readers do. An output that ends while it is still held goes whole, with
// its true lengths.
class output_stream {
   public:
    static constexpr size_t hold_bytes = size_t{1} << 20;

    explicit output_stream(int fd);  // takes the descriptor, closed at the end
    ~output_stream();
    output_stream(const output_stream &) = delete;
    output_stream &operator=(const output_stream &) = delete;

    // A regular file written from its start; a pipe, a terminal, and a file
    // open for appending or not at its start (`>>`) are not, and take the
    // bytes as a pipe does.
    bool seekable() const { return seekable_; }
    bool appending() const { return appending_; }
    int descriptor() const { return fd_; }
    int error() const { return error_; }

    // Whether a file (not a pipe) starts with these four bytes.
    bool starts_with(const char (&magic)[5]) const;

    // The audio is all written: to a pipe, what libsndfile writes after it
    // (chunks after the audio, the header again) is not sent. Not for coded
    // streams, whose last frames libsndfile writes as it closes.
    void end_audio() { ended_ = !held_; }

    // After sf_close: sends what is still held.
    bool finish();

    static SF_VIRTUAL_IO io;

   private:
    static output_stream &of(void *self) { return *static_cast<output_stream *>(self); }

    sf_count_t length();
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(void *to, sf_count_t count);
    bool send(const char *bytes, size_t count);
    sf_count_t write(const void *from, sf_count_t count);
    // Everything held; while the audio goes on, with the header's lengths
    // as unknown where the format has them at fixed places.
    void send_held(bool streaming);

    int fd_;
    bool seekable_ = false;
    bool appending_ = false;
    int error_ = 0;
    bool held_ = true;
    bool ended_ = false;
    std::vector<char> image_;
    sf_count_t position_ = 0;
    sf_count_t length_ = 0;
    sf_count_t sent_ = 0;
};

#endif
