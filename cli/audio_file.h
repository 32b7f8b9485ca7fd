// Audio files through libsndfile. An input is read block by block into the
// host's samples; an output is written from converted blocks into a
// temporary file that replaces the target only when complete.
#ifndef OMBREL_CLI_AUDIO_FILE_H
#define OMBREL_CLI_AUDIO_FILE_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io_thread.h"
#include "reverb/reverb_parameters.h"
#include "temporary_file.h"

class host_samples;
class output_stream;
class sample_encoder;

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

// Frames that one read or write on a file's own thread takes at least: few
// enough hand-overs that waking the thread costs nothing to speak of.
inline constexpr size_t io_block_frames = 131072;

// The sample rates the program renders at, for inputs and `impulse --rate`:
// a header stating another rate is refused rather than trusted with memory
// and disk.
inline constexpr int lowest_rate_hz = 1;
inline constexpr int highest_rate_hz = reverb_highest_rate_hz;

// Where libsndfile reads an input's samples through a view of part of its
// file (--ignore-length): from the data's start to the file's end.
struct file_view;

class input_file {
   public:
    // With `ignore_length`, linear samples are read from the data's start to
    // the end of the file, whatever length the header states. A path that
    // is not a regular file (a FIFO) is waited for, saying so after a second.
    explicit input_file(const std::string &path, bool ignore_length = false);  // throws failure
    ~input_file();
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    const std::string &path() const { return path_; }
    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    int format() const { return info_.format; }
    // The frames the file says it holds, or 0 when it does not say.
    size_t promised_frames() const;
    // The frames it holds at least (those promised that its size leaves room
    // for) and at most (none when it does not say).
    size_t frames_at_least() const;
    std::optional<size_t> frames_at_most() const;

    // The host sample format that holds this file's samples exactly.
    int32_t host_format() const;

    const file_metadata &metadata() const { return metadata_; }

    // Reads up to `frames` frames into `samples`, one channel after another;
    // returns how many (0 at the end). A read error ends the input: what was
    // read stays, and damage() says what happened.
    size_t read(host_samples &samples, size_t frames);

    // Float samples that the host mixer cannot hold: beyond +-256 full scale,
    // infinities and NaN, counted as they were read; the last two it renders
    // as 0.
    size_t out_of_range() const { return out_of_range_; }
    size_t not_a_number() const { return not_a_number_; }
    size_t infinite() const { return infinite_; }

    // After the last read: one line saying how the file is truncated or
    // damaged (frames expected and read), that its header states less than
    // it holds, or that it holds no audio; "" when it is whole.
    std::string damage() const;

    // Whether the output is this same file.
    bool same_file(const output_target &target) const;

   private:
    // One block as libsndfile gives it, interleaved. The blocks after the
    // one being taken are read ahead on io_.
    struct read_buffer {
        std::vector<float> floats;
        std::vector<int16_t> shorts;
        size_t frames = 0;
        size_t taken = 0;
    };
    static constexpr size_t read_ahead = 2;

    void read_block(read_buffer &block, size_t frames, bool shorts);  // on io_
    void count_out_of_range(const float *values, size_t count);

    void check_header(int fd);
    void read_to_end(int fd);
    void read_metadata();

    std::string path_;
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
    int fd_ = -1;
    bool regular_ = false;
    bool ignore_length_ = false;
    off_t data_offset_ = 0;  // where the samples start in a regular file
    off_t file_size_ = 0;
    std::unique_ptr<file_view> view_;
    file_metadata metadata_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<io_thread> io_;
    read_buffer blocks_[read_ahead];
    size_t piece_frames_ = 0;  // frames of each read, as the first caller asked
    size_t posted_ = 0;        // blocks asked of io_
    size_t next_ = 0;          // the block being taken, counted as posted
    bool ended_ = false;
    size_t frames_read_ = 0;
    size_t out_of_range_ = 0;
    size_t not_a_number_ = 0;
    size_t infinite_ = 0;
    std::vector<double> doubles_;  // a piece of a double file, on io_
    std::string read_error_;
};

// The libsndfile format for an output path: the container from -t or the
// extension (wav, flac, ogg, opus, mp3, aiff/aif, au, caf, w64, rf64), the
// sample format from -b, else from `input_format` (the input's bit depth),
// 32-bit float when `want_float` or when there is no input (input_format 0).
// Throws failure for an unknown format, one this libsndfile cannot write, or
// a container that cannot hold what is asked.
struct output_request {
    std::string type;  // -t: a container's name; "" for the path's extension
    int bits = 0;      // -b: 8, 16, 24 or 32 integer bits; 0 for the input's
    bool want_float = false;
};
int output_format_for(const std::string &path, int input_format, const output_request &request);

// A short description of a format: "WAV 16-bit", "FLAC 24-bit", "WAV float".
std::string describe_format(int format);

// The bits of a format's integer samples (8, 16, 24 or 32), or 0 for float
// samples (float, double and the lossy codecs, which take floats).
int integer_bits(int format);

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
    // write; returns the names of what it does not hold ("tags", "cue
    // points").
    std::vector<std::string> carry(const file_metadata &metadata);

    // Writes the first `frames` frames of the encoder's block.
    void write(const sample_encoder &block, size_t frames);

    // Writes interleaved float frames as they are (full scale 1.0).
    void write_floats(const float *frames, size_t count);

    // Sets libsndfile's compression level (0 to 1) of a FLAC, Ogg or MP3
    // output, before anything is written; throws failure for another format.
    void set_compression(double level);

    // Finishes the file, leaving it under its temporary name.
    void close();

    // Finishes the file (if not closed) and renames it over the target.
    void commit();

    const std::string &name() const { return target_.given; }
    int format() const { return format_; }  // as asked
    // The format the file holds once closed: RF64 for a WAV that grew past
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

    output_target target_;
    temporary_file temporary_;
    std::unique_ptr<output_stream> stream_;
    bool streamed_ = false;  // to a pipe
    bool closed_ = false;
    SNDFILE *file_ = nullptr;
    int format_;
    int written_format_;  // RF64 for a WAV that may grow past what RIFF states
    size_t channels_;
    uint64_t frame_bytes_ = 0;
    uint64_t size_limit_ = 0;  // bytes of audio the file can state, 0: no bound
    uint64_t frames_taken_ = 0;
    std::unique_ptr<io_thread> io_;
    write_buffer blocks_[write_behind];
    size_t posted_ = 0;
};

// libsndfile's text in the program's voice: no "Error : " or "System error : "
// before it, no full stop after it, lower case unless it starts with a name.
std::string library_text(const char *text);

#endif
