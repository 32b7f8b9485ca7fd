#include "cli/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/audio_formats.h"
#include "cli/header_check.h"
#include "cli/mpeg_input.h"
#include "cli/progress.h"
#include "cli/raw_samples.h"
#include "cli/sndfile_log.h"
#include "cli/stated_length.h"
#include "cli/wait_notice.h"
#include "engine/errors.h"
#include "engine/filter_host.h"

namespace {

// `frames` frames of `channels` interleaved samples, as the file holds them,
// into one run per channel, as the host's samples hold them.
template <class sample_type, class channel_type>
void deinterleave(const sample_type *from, size_t frames, size_t channels, channel_type channel) {
    for (size_t c = 0; c < channels; ++c) {
        sample_type *to = channel(c);
        if (channels == 1)
            std::copy(from, from + frames, to);
        else
            for (size_t f = 0; f < frames; ++f) to[f] = from[f * channels + c];
    }
}

}  // namespace

input_file::input_file(const std::string &path, bool ignore_length)
    : path_(path), ignore_length_(ignore_length) {
    struct stat info;
    // "-" is standard input.
    const bool standard_input = path == "-";
    // Opening a FIFO waits for a writer, and reading its header for data.
    const bool may_wait =
        (standard_input ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info)) == 0 &&
        !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    wait_notice notice(may_wait ? path : "");
    fd_ = standard_input ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                         : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw failure("cannot read " + quote(path) + ": " + system_text(errno));
    if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        const std::string reason = S_ISDIR(info.st_mode) ? "it is a folder" : system_text(errno);
        close(fd_);
        throw failure("cannot read " + quote(path) + ": " + reason);
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    regular_ = S_ISREG(info.st_mode);
    file_size_ = info.st_size;
    // libsndfile takes a copy of the descriptor, which it closes when it
    // fails and at sf_close; this one stays open to the end, for reading the
    // header and, with --ignore-length, the samples through a view.
    if (!regular_) id3_tags_ = take_id3_tags(fd_);
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    {
        std::optional<mpg123_notes_held> notes;
        if (regular_ && looks_like_mpeg(fd_)) notes.emplace();
        file_ = copy < 0 ? nullptr : sf_open_fd(copy, SFM_READ, &info_, SF_TRUE);
    }
    // libsndfile reads these only from a file it can seek in: from a pipe
    // FLAC loses sync, CAF gives nothing, W64 and RF64 read wrong lengths.
    const char *pipe_hint = "; from a pipe only WAV, AIFF, AU, Ogg and MP3 can be read";
    if (!file_) {
        std::string reason = open_failure_text(fd_, sf_strerror(nullptr));
        if (!regular_ && lseek(fd_, 0, SEEK_CUR) < 0) reason += pipe_hint;
        close(fd_);
        throw failure("cannot read " + quote(path) + ": " + reason);
    }
    const int major = info_.format & SF_FORMAT_TYPEMASK;
    if (!regular_ && lseek(fd_, 0, SEEK_CUR) < 0 && major != SF_FORMAT_WAV &&
        major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF && major != SF_FORMAT_AU &&
        major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG && major != SF_FORMAT_RAW) {
        sf_close(file_);
        close(fd_);
        throw failure("cannot read " + quote(path) + ": libsndfile cannot read " +
                      describe_format(major) + " from a pipe" + pipe_hint);
    }
    try {
        check_header(fd_);
        metadata_ = read_metadata(file_, info_.format, info_.channels);
        const std::string log = log_of(file_);
        length_ = read_stated_length(fd_, regular_, file_size_, info_.format, log);
        read_beyond_libsndfile(metadata_, fd_, regular_, file_size_, info_.format, log, id3_tags_);
        if (chunks_may_follow()) stated_data_bytes_ = logged_number(log, "data").value_or(-1);
        // A file whose header states no length holds what it holds: past
        // 4 GiB libsndfile would stop at what the placeholder says.
        if (ignore_length_ || (regular_ && length_.unknown)) read_to_end(fd_);
    } catch (...) {
        sf_close(file_);
        close(fd_);
        throw;
    }
}

input_file::~input_file() {
    if (io_) io_->stop();
    sf_close(file_);
    close(fd_);
}

void input_file::check_header(int fd) {
    if (info_.channels < 1) throw failure("cannot read " + quote(path_) + ": it has no channels");
    double rate_hz = info_.samplerate;
    if (regular_ && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF)
        if (const std::optional<double> stated = aiff_stated_rate(fd)) rate_hz = *stated;
    if (!(rate_hz >= lowest_rate_hz && rate_hz <= highest_rate_hz))
        throw failure("cannot read " + quote(path_) + ": " + rate_refusal(rate_hz));
    // libsndfile leaves a file at the start of its samples once it is open.
    if (regular_) data_offset_ = lseek(fd, 0, SEEK_CUR);
}

void input_file::read_to_end(int fd) {
    // Only linear and companded samples have a length to read to; a coded
    // stream (FLAC, Ogg, ADPCM) ends where its decoder says.
    if (!regular_ || bytes_per_frame(info_) == 0 || data_offset_ < 0 ||
        (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
        return;
    SF_INFO raw = raw_format(file_, info_);
    view_ = std::make_unique<file_view>(fd, data_offset_,
                                        std::max<sf_count_t>(0, file_size_ - data_offset_));
    SNDFILE *whole = view_->open(raw);
    if (!whole)
        throw failure("cannot read " + quote(path_) +
                      " to its end: " + library_text(sf_strerror(nullptr)));
    sf_close(file_);
    file_ = whole;
    info_ = raw;
}

size_t input_file::buffer_bytes(int channels, size_t piece_frames) {
    const size_t values = static_cast<size_t>(channels) * piece_frames;
    const size_t pieces = std::max<size_t>(1, io_block_frames_for(channels) / piece_frames);
    return read_ahead * pieces * values * sizeof(float) + values * sizeof(double);
}

size_t input_file::promised_frames() const {
    if (streamed_to_end()) return 0;
    // A stream that states no length (an AU data size of 0xFFFFFFFF from a
    // pipe) reads as about SF_COUNT_MAX bytes of frames: no length at all.
    const sf_count_t unknown = SF_COUNT_MAX / 4;
    const sf_count_t frame_bytes = std::max<sf_count_t>(
        1, static_cast<sf_count_t>(bytes_per_frame(info_)) / std::max(1, info_.channels));
    return info_.frames > 0 && info_.frames < unknown / frame_bytes
               ? static_cast<size_t>(info_.frames)
               : 0;
}

size_t input_file::frames_at_least() const {
    const size_t frame_bytes = bytes_per_frame(info_);
    if (!regular_ || frame_bytes == 0 || data_offset_ < 0) return promised_frames();
    return std::min(
        promised_frames(),
        static_cast<size_t>(std::max<off_t>(0, file_size_ - data_offset_)) / frame_bytes);
}

std::optional<size_t> input_file::frames_at_most() const {
    if (promised_frames() > 0) return promised_frames();
    // A coded stream may hold frames its header does not count.
    if (info_.frames == 0 && regular_ && bytes_per_frame(info_) != 0) return 0;
    return std::nullopt;
}

int32_t input_file::host_format() const {
    switch (info_.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16: return ZUN_FORMAT_INT16;
        default: return ZUN_FORMAT_FLOAT32;
    }
}

sf_count_t input_file::read_piece(read_buffer &block, size_t at, bool shorts, sf_count_t frames) {
    // libsndfile takes from a stream all the frames asked for, and gives
    // only those up to the length the header states: a stream read on past
    // it is asked for no more than that.
    const bool to_stated_end = (streamed_to_end() && !continued_) || chunks_may_follow();
    if (to_stated_end) frames = std::min(frames, std::max<sf_count_t>(0, info_.frames - given_));
    const sf_count_t got = read_samples(block, at, shorts, frames);
    if (to_stated_end && got > 0) given_ += got;
    return got;
}

sf_count_t input_file::read_samples(read_buffer &block, size_t at, bool shorts, sf_count_t frames) {
    const size_t channels = static_cast<size_t>(info_.channels);
    if (shorts) return sf_readf_short(file_, block.shorts.data() + at, frames);
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    sf_count_t got = 0;
    if (subtype == SF_FORMAT_DOUBLE) {
        // Converted here, so that a finite value beyond the float range
        // stays finite (held at +-256 by the mixer) rather than becoming an
        // infinity, which the mixer renders as 0.
        doubles_.resize(static_cast<size_t>(frames) * channels);
        got = sf_readf_double(file_, doubles_.data(), frames);
        for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) * channels; ++i)
            block.floats[at + i] = float_sample(doubles_[i]);
    } else {
        got = sf_readf_float(file_, block.floats.data() + at, frames);
    }
    if (got > 0 && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE))
        count_out_of_range(block.floats.data() + at, static_cast<size_t>(got) * channels,
                           out_of_range_);
    return got;
}

bool input_file::streamed_to_end() const {
    return length_.unknown && !regular_ && bytes_per_frame(info_) != 0;
}

bool input_file::chunks_may_follow() const {
    const int container = info_.format & SF_FORMAT_TYPEMASK;
    return !regular_ && !length_.unknown && bytes_per_frame(info_) != 0 &&
           (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX);
}

void input_file::read_after_audio() {
    if (after_read_ || stated_data_bytes_ < 0) return;
    after_read_ = true;
    // Past the frames libsndfile gave: the rest of the stated audio, its
    // pad byte, then chunks to the end of the stream (as much as a header
    // could hold of them).
    const long long given = given_ * static_cast<long long>(bytes_per_frame(info_));
    const long long skip = stated_data_bytes_ - given + (stated_data_bytes_ & 1);
    constexpr size_t most = size_t{16} << 20;
    std::string bytes;
    char buffer[65536];
    for (long long skipped = 0; bytes.size() < most;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size_t from = 0;
        if (skipped < skip) {
            from = static_cast<size_t>(std::min<long long>(got, skip - skipped));
            skipped += static_cast<long long>(from);
        }
        bytes.append(buffer + from, static_cast<size_t>(got) - from);
    }
    for (raw_chunk &chunk : parse_riff_chunks(bytes))
        if (chunk.id == "cue " || chunk.id == "smpl" || chunk.id == "LIST" || chunk.id == "iXML" ||
            chunk.id == "bext")
            after_audio_.push_back(std::move(chunk));
}

bool input_file::read_on() {
    if (continued_) return false;
    continued_ = true;
    // libsndfile stops where the placeholder says, on a frame's end; the
    // rest of the stream is read on as raw samples of the same coding.
    SF_INFO raw = raw_format(file_, info_);
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    SNDFILE *rest = copy < 0 ? nullptr : sf_open_fd(copy, SFM_READ, &raw, SF_TRUE);
    if (!rest) {
        read_error_ = library_text(sf_strerror(nullptr));
        return false;
    }
    sf_close(file_);
    file_ = rest;
    return true;
}

void input_file::read_block(read_buffer &block, size_t frames, bool shorts) {
    // Read as the caller asks, a piece at a time, so that libsndfile sees the
    // same calls as without reading ahead.
    block.frames = 0;
    block.taken = 0;
    const size_t channels = static_cast<size_t>(info_.channels);
    const size_t pieces = std::max<size_t>(1, io_block_frames_for(channels) / frames);
    if (shorts)
        block.shorts.resize(pieces * frames * channels);
    else
        block.floats.resize(pieces * frames * channels);
    const sf_count_t wanted = static_cast<sf_count_t>(frames);
    for (size_t piece = 0; piece < pieces && read_error_.empty(); ++piece) {
        const size_t at = block.frames * channels;
        sf_count_t got = read_piece(block, at, shorts, wanted);
        if (got < wanted && sf_error(file_) == SF_ERR_NO_ERROR && streamed_to_end() && read_on())
            got +=
                read_piece(block, at + static_cast<size_t>(got) * channels, shorts, wanted - got);
        if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR)
            read_error_ = library_text(sf_strerror(file_));
        else if (got < wanted && chunks_may_follow())
            read_after_audio();
        block.frames += got > 0 ? static_cast<size_t>(got) : 0;
        if (got < wanted) break;
    }
}

void input_file::set_channel_order(const std::vector<size_t> &source) {
    target_.assign(source.size(), 0);
    for (size_t c = 0; c < source.size(); ++c) target_[source[c]] = static_cast<int32_t>(c);
}

int32_t input_file::target_of(size_t channel) const {
    return target_.empty() ? static_cast<int32_t>(channel) : target_[channel];
}

size_t input_file::read(host_samples &samples, size_t frames) {
    if (frames == 0) return 0;
    const bool shorts = samples.format() == ZUN_FORMAT_INT16;
    if (!io_) {
        // The first read fixes the piece size; blocks of pieces are read ahead.
        io_ = std::make_unique<io_thread>();
        piece_frames_ = frames;
        for (read_buffer &block : blocks_) {
            io_->post([this, &block, shorts] { read_block(block, piece_frames_, shorts); });
            ++posted_;
        }
    }
    read_buffer &block = blocks_[next_ % read_ahead];
    io_->wait_until_at_most(posted_ - next_ - 1);
    if (block.taken == block.frames) {
        // The end, or a read error: nothing more is read.
        ended_ = true;
        io_->wait_until_at_most(0);
        return 0;
    }
    const size_t count = std::min({frames, piece_frames_, block.frames - block.taken});
    const size_t channels = static_cast<size_t>(info_.channels);
    const size_t at = block.taken * channels;
    if (shorts)
        deinterleave(block.shorts.data() + at, count, channels,
                     [&](size_t c) { return samples.shorts(target_of(c)); });
    else
        deinterleave(block.floats.data() + at, count, channels,
                     [&](size_t c) { return samples.floats(target_of(c)); });
    block.taken += count;
    if (block.taken == block.frames) {
        ++next_;
        if (!ended_) {
            io_->post([this, &block, shorts] { read_block(block, piece_frames_, shorts); });
            ++posted_;
        }
    }
    frames_read_ += count;
    return count;
}

bool input_file::same_file(const output_target &target) const {
    return target.exists && target.device == device_ && target.inode == inode_;
}
