// An output file through libsndfile, written from converted blocks on a
// thread of its own into a temporary file that replaces the target only
// when complete.
#ifndef OMBREL_CLI_OUTPUT_FILE_H
#define OMBREL_CLI_OUTPUT_FILE_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/io_thread.h"
#include "cli/metadata.h"
#include "cli/temporary_file.h"

class output_stream;
class sample_encoder;

// How long an output will be, in frames: at least `at_least`, at most
// `at_most` (none: not known in advance).
struct output_length {
    size_t at_least = 0;
    std::optional<size_t> at_most;
};

// The bytes of audio a WAV, AIFF or AU file can state in its 32-bit size
// fields, less room for the header and the chunks beside the audio; 0 for a
// format with no such bound (RF64, W64, CAF, FLAC, Ogg).
// OMBREL_TEST_SIZE_LIMIT (bytes) lowers it, for tests.
uint64_t stated_size_limit(int format);

class output_file {
   public:
    // A WAV that may grow past what RIFF can state is written as RF64, which
    // libsndfile turns back into a WAV when it stays small enough. Another
    // format with such a bound fails (before anything is written when
    // `length.at_least` passes it, else once the audio does).
    output_file(const output_target &target, int format, int channels, int rate,
                const output_length &length = {});  // throws failure
    ~output_file();                                 // removes the temporary file unless committed
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Stores what the output's format holds of `metadata`, before any
    // write, or plans it for the finished file; returns the order the
    // output takes the input's channels in (carried_metadata).
    std::vector<size_t> carry(const file_metadata &metadata);
    // What a stream held after its audio, before finish().
    void carry_late(const std::vector<raw_chunk> &chunks);
    // Once finished: the names of what the output leaves out of its
    // input's metadata.
    std::vector<std::string> left_out() const { return carried_.left_out.names(); }

    // Writes the first `frames` frames of the encoder's block.
    void write(const sample_encoder &block, size_t frames);

    // Writes interleaved float frames as they are (full scale 1.0).
    void write_floats(const float *frames, size_t count);

    // Sets libsndfile's compression level (0 to 1) of a FLAC, Ogg or MP3
    // output, before anything is written; throws failure for another format.
    void set_compression(double level);

    // Finishes the file, leaving it under its temporary name.
    void finish();

    // Finishes the file (if not finished) and renames it over the target.
    void commit();

    // The most memory the blocks of an output of `channels` channels take,
    // written `piece_frames` at a time.
    static size_t buffer_bytes(int channels, size_t piece_frames);

    const std::string &name() const { return target_.given; }
    int format() const { return format_; }  // as asked
    // The format the file holds once finished: RF64 for a WAV that grew past
    // what RIFF can state.
    int written_format() const { return written_format_; }

   private:
    // Converted blocks gathered into larger ones, each written on io_ while
    // the next is rendered.
    struct write_buffer {
        std::vector<float> floats;  // one of the three holds the frames
        std::vector<int16_t> shorts;
        std::vector<int32_t> ints;
        std::vector<size_t> pieces;  // frames of each write, as they came
        size_t frames = 0;
    };
    static constexpr size_t write_behind = 2;

    template <class sample_type>
    void append(std::vector<sample_type> write_buffer::*values, const sample_type *frames,
                size_t count);
    [[noreturn]] void too_long(const std::string &how_much) const;
    void post_block();
    [[noreturn]] void failed();  // on io_ once writing has started
    // What goes into the file once libsndfile has closed it.
    void edit_finished();

    output_target target_;
    temporary_file temporary_;
    std::unique_ptr<output_stream> stream_;
    bool streamed_ = false;  // to a pipe
    bool finished_ = false;
    SNDFILE *file_ = nullptr;
    int format_;
    int written_format_;  // RF64 for a WAV that may grow past what RIFF states
    size_t channels_;
    uint64_t frame_bytes_ = 0;
    uint64_t size_limit_ = 0;  // bytes of audio the file can state, 0: no bound
    uint64_t frames_taken_ = 0;
    carried_metadata carried_;
    std::unique_ptr<io_thread> io_;
    write_buffer blocks_[write_behind];
    size_t posted_ = 0;
};

#endif
