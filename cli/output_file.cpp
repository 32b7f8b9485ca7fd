/*
 * Writes one output through libsndfile, with the sample writes done on an I/O thread. The
 * constructor settles the container and opens the file; carry then sets the metadata, which must
 * come before the first samples. Samples gather in a ring of write_behind blocks that post_block
 * hands to the thread, and an error there reaches the caller at a later wait. Finishing drains the
 * ring, closes the file and makes the planned edits, and commit puts the temporary file in place
 * only after that.
 */
#include "cli/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/audio_formats.h"
#include "cli/output_stream.h"
#include "cli/sndfile_log.h"
#include "engine/errors.h"
#include "engine/sample_encoder.h"

namespace {

// Bytes of one sample in the file, or 0 for a coded stream.
uint64_t sample_bytes(int format) {
    // With one channel, a frame is one sample.
    SF_INFO info{};
    info.format = format;
    info.channels = 1;
    return bytes_per_frame(info);
}

std::string size_text(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

// Zero means that no limit is checked. Otherwise the result is in bytes of audio, 4293918720 by
// default.
uint64_t stated_size_limit(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU: break;
        default: return 0;
    }
    // A value that is zero or not a number is ignored, and the usual limit holds.
    if (const char *test = std::getenv("OMBREL_TEST_SIZE_LIMIT"))
        if (const uint64_t limit = std::strtoull(test, nullptr, 10)) return limit;
    // 4 GiB less 1 MiB: a header, tags, a bext chunk and cue points fit in
    // the rest.
    return (uint64_t{1} << 32) - (uint64_t{1} << 20);
}

// Always throws. `how_much` is the subject of "pass": "its audio would" becomes "its audio would
// pass the 4 GiB ...".
void output_file::too_long(const std::string &how_much) const {
    const std::string name = describe_format(format_ & SF_FORMAT_TYPEMASK);
    const std::string limit =
        std::getenv("OMBREL_TEST_SIZE_LIMIT") ? size_text(size_limit_) : "4 GiB";
    throw failure("cannot write " + quote(target_.given) + ": " + how_much + " pass the " + limit +
                  (name == "WAV" ? " a " : " an ") + name +
                  " file can state; use .w64, .rf64 or .caf");
}

output_file::output_file(const output_target &target, int format, int channels, int rate,
                         const output_length &length)
    : target_(target),
      temporary_(target_),
      format_(format),
      written_format_(format),
      channels_(static_cast<size_t>(channels)) {
    stream_ = std::make_unique<output_stream>(temporary_.take_descriptor());
    const int container = format & SF_FORMAT_TYPEMASK;
    // To a pipe (or appended to a file), a format that states no lengths, or
    // states them as unknown.
    streamed_ = !stream_->seekable();
    // No one reads what goes to /dev/null: any header will do.
    if (streamed_ && !target.null_device && container != SF_FORMAT_WAV &&
        container != SF_FORMAT_WAVEX && container != SF_FORMAT_AU && container != SF_FORMAT_FLAC &&
        container != SF_FORMAT_OGG && container != SF_FORMAT_MPEG)
        throw failure(
            "cannot write " + quote(target.given) + ": " + describe_format(container) +
            (stream_->appending() ? " cannot be appended to a file" : " cannot go to a pipe") +
            ", its header states lengths that are written last "
            "(use wav, au, flac, ogg, opus or mp3)");
    // Zero for a coded stream, which also turns the size limit off below; so every division by
    // frame_bytes_ happens with a non-zero value.
    frame_bytes_ = sample_bytes(format) * channels_;
    size_limit_ = frame_bytes_ && !streamed_ ? stated_size_limit(format) : 0;
    int written_format = format;
    const bool wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                     (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX;
    if (size_limit_) {
        const uint64_t frames_held = size_limit_ / frame_bytes_;
        // Stereo 16-bit audio has 4 bytes a frame, so 1073479680 frames fit. A WAV that may exceed
        // that, or whose length has no known upper bound, is opened as RF64, which needs no limit.
        if (wav && (!length.at_most || *length.at_most > frames_held)) {
            written_format = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
            size_limit_ = 0;
        } else if (length.at_least > frames_held) {
            too_long("its " + std::to_string(length.at_least * frame_bytes_) + " bytes of audio");
        }
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = written_format;
    file_ = sf_open_virtual(&output_stream::io, SFM_WRITE, &info, stream_.get());
    if (!file_)
        throw failure("cannot write " + quote(target.given) + ": " +
                      (stream_->error() ? library_text(std::strerror(stream_->error()))
                                        : library_text(sf_strerror(nullptr))));
    // Lets libsndfile turn the RF64 into a plain WAV at closing if it stayed small; finish looks
    // at the first bytes to learn which it became.
    if (written_format != format) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    written_format_ = written_format;
}

// The thread stops first, because its jobs use file_. After finish or failed the handle is null
// and is not closed again.
output_file::~output_file() {
    if (io_) io_->stop();
    if (file_) sf_close(file_);
}

// Runs on the I/O thread for a failed write and on the caller's for an error found in finish. The
// reason is copied before sf_close frees the handle, and the null file_ tells finish that the
// failure was reported.
void output_file::failed() {
    const std::string reason = stream_->error() ? library_text(std::strerror(stream_->error()))
                                                : library_text(sf_strerror(file_));
    sf_close(file_);
    file_ = nullptr;
    temporary_.discard();
    throw failure("cannot write " + quote(target_.given) + ": " + reason);
}

template <class sample_type>
void output_file::append(std::vector<sample_type> write_buffer::*values, const sample_type *frames,
                         size_t count) {
    frames_taken_ += count;
    // Catches an AIFF or AU whose length was not known to be too great at opening, before the
    // excess is buffered.
    if (size_limit_ && frames_taken_ > size_limit_ / frame_bytes_) too_long("its audio would");
    if (!io_) io_ = std::make_unique<io_thread>();
    write_buffer *block = &blocks_[posted_ % write_behind];
    // A block may hold one sample type only, since post_block writes just the first vector that is
    // not empty.
    if (block->frames && (block->*values).empty()) {  // another sample type: write what there is
        post_block();
        block = &blocks_[posted_ % write_behind];
    }
    (block->*values).insert((block->*values).end(), frames, frames + count * channels_);
    block->pieces.push_back(count);
    block->frames += count;
    // Tested after the whole piece is in, so a block can run past the threshold but never splits a
    // piece.
    if (block->frames >= io_block_frames_for(channels_)) post_block();
}

// Counts for that overrun by rounding up to whole pieces: a threshold of 1000 frames and pieces of
// 300 give (1000 + 299) / 300 = 4 pieces, 1200 frames. `piece_frames` must not be zero. Floats and
// ints take four bytes each, so shorts need less.
size_t output_file::buffer_bytes(int channels, size_t piece_frames) {
    const size_t block = io_block_frames_for(static_cast<size_t>(channels));
    const size_t frames = (block + piece_frames - 1) / piece_frames * piece_frames;
    return write_behind * frames * static_cast<size_t>(channels) * sizeof(float);
}

// The job keeps a reference to the block, not a copy, so the block must stay untouched until it is
// written; the wait below ensures that before the next one is cleared.
void output_file::post_block() {
    write_buffer &block = blocks_[posted_++ % write_behind];
    io_->post([this, &block] {
        // A piece at a time, as the blocks came: lossy encoders such as
        // Vorbis shape their output by the calls they get.
        size_t at = 0;
        for (const size_t frames : block.pieces) {
            const sf_count_t count = static_cast<sf_count_t>(frames);
            sf_count_t written = 0;
            if (!block.floats.empty())
                written = sf_writef_float(file_, block.floats.data() + at, count);
            else if (!block.shorts.empty())
                written = sf_writef_short(file_, block.shorts.data() + at, count);
            else
                written = sf_writef_int(file_, block.ints.data() + at, count);
            if (written != count) failed();
            // sf_writef counts frames but `at` counts samples: after a stereo piece of 512 frames
            // the next starts at 1024.
            at += frames * channels_;
        }
    });
    // The next block is free once at most the one just posted is unwritten.
    io_->wait_until_at_most(write_behind - 1);  // rethrows a failed write
    // Clearing keeps the vectors' capacity, so later rounds reuse the memory.
    write_buffer &next = blocks_[posted_ % write_behind];
    next.floats.clear();
    next.shorts.clear();
    next.ints.clear();
    next.pieces.clear();
    next.frames = 0;
}

void output_file::write(const sample_encoder &block, size_t frames) {
    // Returning here keeps an empty call from starting the thread or adding a piece of no frames.
    if (frames == 0) return;
    switch (block.type()) {
        case sample_encoder::output_type::floats:
            append(&write_buffer::floats, block.floats(), frames);
            break;
        case sample_encoder::output_type::shorts:
            append(&write_buffer::shorts, block.shorts(), frames);
            break;
        case sample_encoder::output_type::ints:
            append(&write_buffer::ints, block.ints(), frames);
            break;
    }
}

void output_file::write_floats(const float *frames, size_t count) {
    if (count == 0) return;
    append(&write_buffer::floats, frames, count);
}

void output_file::set_compression(double level) {
    const int container = format_ & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_FLAC && container != SF_FORMAT_OGG && container != SF_FORMAT_MPEG)
        throw failure("--compression: " + describe_format(format_) +
                      " is not compressed (use .flac, .ogg, .opus or .mp3)");
    // libsndfile gives LAME the level x 10 as its VBR quality, which LAME
    // takes up to 9.999: its most compression stands for 1.
    if (container == SF_FORMAT_MPEG) level = std::min(level, 0.9999);
    // The container has passed, but libsndfile decides for the codec inside it.
    if (sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
        throw failure("--compression: libsndfile takes no compression level for " +
                      describe_format(format_));
}

// Goes by the format being written, so a WAV opened as RF64 follows RF64's rules even if it ends
// as a WAV. The caller must put its channels in the returned order; empty means no change.
std::vector<size_t> output_file::carry(const file_metadata &metadata) {
    carried_ = carry_metadata(file_, written_format_, channels_, metadata, !streamed_);
    return carried_.channel_source;
}

void output_file::carry_late(const std::vector<raw_chunk> &chunks) {
    ::carry_late(carried_, written_format_, chunks, !streamed_);
}

// Runs after sf_close, when libsndfile will no longer rewrite the header, and before the stream is
// finished.
void output_file::edit_finished() {
    if (!carried_.chunks.empty()) {
        const append_result appended = append_riff_chunks(stream_->descriptor(), carried_.chunks);
        if (appended == append_result::failed) {
            // Taken before discard, whose own calls could change errno.
            const std::string reason = std::strerror(errno);
            temporary_.discard();
            throw failure("cannot write " + quote(target_.given) + ": " +
                          library_text(reason.c_str()));
        }
        // Lack of room is no failure: the audio is complete, and the chunks are only named as left
        // out.
        if (appended == append_result::no_room)
            for (const raw_chunk &chunk : carried_.chunks)
                carried_.left_out.piece(chunk_name(chunk));
    }
    const tag_set &tags = carried_.tags;
    if (tags.fields.empty() && tags.pictures.empty()) return;
    // The temporary file, or standard output that is a file.
    const std::string path = temporary_.path().empty()
                                 ? "/proc/self/fd/" + std::to_string(stream_->descriptor())
                                 : temporary_.path();
    try {
        // The names add_tags returns join the left-out tags.
        for (const std::string &name : add_tags(path, written_format_, tags))
            carried_.left_out.tag(name);
    } catch (const failure &error) {
        temporary_.discard();
        throw failure("cannot write " + quote(target_.given) + ": " + error.what());
    }
}

void output_file::commit() {
    finish();
    temporary_.commit();
}

void output_file::finish() {
    // Makes a second call harmless, as when the caller finishes first and commit calls this again.
    if (finished_) return;
    if (io_) {
        // The last block is usually only partly full and has not been posted by append.
        if (blocks_[posted_ % write_behind].frames) post_block();
        io_->wait_until_at_most(0);  // rethrows a failed write
    }
    // A write that failed and was reported already.
    if (!file_) throw failure("cannot write " + quote(target_.given) + ": writing it failed");
    if (sf_error(file_) != SF_ERR_NO_ERROR || stream_->error()) failed();
    const int container = format_ & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AU)
        stream_->end_audio();
    // The handle is gone whatever the result, so file_ is cleared at once and the destructor
    // cannot close it twice.
    const int closed = sf_close(file_);
    file_ = nullptr;
    // An RF64 that stayed small enough for RIFF's sizes is a WAV again.
    if (closed == 0 && written_format_ != format_ && stream_->starts_with("RIFF"))
        written_format_ = format_;
    // Must follow the change of written_format_ above, since add_tags goes by it. A stream cannot
    // be edited, and a file that closed badly is not.
    if (closed == 0 && !streamed_) edit_finished();
    const bool sent = stream_->finish();
    if (closed != 0 || !sent) {
        temporary_.discard();
        throw failure("cannot write " + quote(target_.given) + ": " +
                      (stream_->error() ? library_text(std::strerror(stream_->error()))
                                        : library_text(sf_error_number(closed))));
    }
    // Set only on success; after a failed close, another call finds file_ null and throws instead
    // of passing.
    finished_ = true;
}
