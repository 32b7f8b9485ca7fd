// An input file through libsndfile, read block by block into the host's
// samples on a thread of its own.
#ifndef OMBREL_CLI_INPUT_FILE_H
#define OMBREL_CLI_INPUT_FILE_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/io_thread.h"
#include "cli/metadata.h"
#include "cli/output_target.h"
#include "cli/stated_length.h"
#include "engine/sample_range.h"

class file_view;
class host_samples;

// How an input ended against what its header states.
struct input_damage {
    // One line saying so: the frames expected (where known) and read, or
    // those the file holds; "" for a whole file.
    std::string line;
    // Truncated, damaged or holding more than stated (not an input that
    // holds no audio): the frames its header states and those read.
    bool damaged = false;
    size_t frames_stated = 0;
    size_t frames_read = 0;
};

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
    // After the last read: the chunks a WAV stream held after its audio
    // (cue points, loops, tags, cue labels), which libsndfile reads only
    // from a file.
    const std::vector<raw_chunk> &chunks_after_audio() const { return after_audio_; }

    // Before the first read: the file's channel source[c] goes into the
    // samples' channel c (empty: in the file's order).
    void set_channel_order(const std::vector<size_t> &source);

    // Reads up to `frames` frames into `samples`, one channel after another;
    // returns how many (0 at the end). A read error ends the input: what was
    // read stays, and damage() says what happened.
    size_t read(host_samples &samples, size_t frames);

    // Float samples that the host mixer cannot hold: beyond +-256 full scale,
    // infinities and NaN, counted as they were read; the last two it renders
    // as 0.
    const out_of_range_count &out_of_range() const { return out_of_range_; }

    // After the last read: how the file is truncated or damaged, or holds
    // more than its header states, or that it holds no audio.
    input_damage damage() const;

    // The most memory the blocks of an input of `channels` channels take,
    // read `piece_frames` at a time.
    static size_t buffer_bytes(int channels, size_t piece_frames);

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
    sf_count_t read_piece(read_buffer &block, size_t at, bool shorts, sf_count_t frames);
    sf_count_t read_samples(read_buffer &block, size_t at, bool shorts, sf_count_t frames);
    // A stream whose header states no length, read to its end.
    bool streamed_to_end() const;
    // A WAV stream of stated length, which chunks may follow.
    bool chunks_may_follow() const;
    void read_after_audio();
    // Past the frames libsndfile gives such a stream; false once done, or
    // when it cannot be.
    bool read_on();
    int32_t target_of(size_t channel) const;

    void check_header(int fd);
    void read_to_end(int fd);

    std::string path_;
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
    int fd_ = -1;
    bool regular_ = false;
    bool ignore_length_ = false;
    off_t data_offset_ = 0;  // where the samples start in a regular file
    off_t file_size_ = 0;
    std::unique_ptr<file_view> view_;
    stated_length length_;
    bool continued_ = false;  // a stream read on past libsndfile's end
    sf_count_t given_ = 0;    // frames of such a stream libsndfile gave
    long long stated_data_bytes_ = -1;
    bool after_read_ = false;
    std::vector<raw_chunk> after_audio_;
    file_metadata metadata_;
    std::string id3_tags_;  // taken off the start of a pipe
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<io_thread> io_;
    read_buffer blocks_[read_ahead];
    std::vector<int32_t> target_;  // the samples' channel of each file channel
    size_t piece_frames_ = 0;      // frames of each read, as the first caller asked
    size_t posted_ = 0;            // blocks asked of io_
    size_t next_ = 0;              // the block being taken, counted as posted
    bool ended_ = false;
    size_t frames_read_ = 0;
    out_of_range_count out_of_range_;
    std::vector<double> doubles_;  // a piece of a double file, on io_
    std::string read_error_;
};

#endif
