#ifndef OMBREL_CLI_OUTPUT_STREAM_H
#define OMBREL_CLI_OUTPUT_STREAM_H

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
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

    explicit output_stream(int fd) : fd_(fd) {
        struct stat info;
        seekable_ = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    }
    ~output_stream() {
        if (fd_ >= 0) close(fd_);
    }
    output_stream(const output_stream &) = delete;
    output_stream &operator=(const output_stream &) = delete;

    bool seekable() const { return seekable_; }
    int error() const { return error_; }

    // Whether a file (not a pipe) starts with these four bytes.
    bool starts_with(const char (&magic)[5]) const {
        char head[4];
        return seekable_ && pread(fd_, head, 4, 0) == 4 && std::memcmp(head, magic, 4) == 0;
    }

    // The audio is all written: to a pipe, what libsndfile writes after it
    // (chunks after the audio, the header again) is not sent. Not for coded
    // streams, whose last frames libsndfile writes as it closes.
    void end_audio() { ended_ = !held_; }

    // After sf_close: sends what is still held.
    bool finish() {
        if (!seekable_ && held_) send_held(false);
        if (fd_ >= 0 && close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
        return error_ == 0;
    }

    static SF_VIRTUAL_IO io;

   private:
    static output_stream &of(void *self) { return *static_cast<output_stream *>(self); }

    sf_count_t length() {
        if (!seekable_) return length_;
        struct stat info;
        return fstat(fd_, &info) == 0 ? info.st_size : -1;
    }

    sf_count_t seek(sf_count_t offset, int whence) {
        if (seekable_) return lseek(fd_, offset, whence);
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
        if (base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }

    sf_count_t read(void *to, sf_count_t count) {
        if (seekable_) {
            const ssize_t got = ::read(fd_, to, static_cast<size_t>(count));
            return got < 0 ? 0 : got;
        }
        if (!held_ || position_ >= static_cast<sf_count_t>(image_.size())) return 0;
        count = std::min<sf_count_t>(count, static_cast<sf_count_t>(image_.size()) - position_);
        std::memcpy(to, image_.data() + position_, static_cast<size_t>(count));
        position_ += count;
        return count;
    }

    bool send(const char *bytes, size_t count) {
        while (count > 0) {
            const ssize_t done = ::write(fd_, bytes, count);
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) {
                if (error_ == 0) error_ = errno;
                return false;
            }
            bytes += done;
            count -= static_cast<size_t>(done);
        }
        return true;
    }

    sf_count_t write(const void *from, sf_count_t count) {
        const char *bytes = static_cast<const char *>(from);
        if (seekable_) return send(bytes, static_cast<size_t>(count)) ? count : 0;
        const sf_count_t start = position_;
        position_ += count;
        length_ = std::max(length_, position_);
        if (held_) {
            if (image_.size() < static_cast<size_t>(position_))
                image_.resize(static_cast<size_t>(position_));
            std::memcpy(image_.data() + start, bytes, static_cast<size_t>(count));
            if (image_.size() >= hold_bytes) send_held(true);
            return error_ ? 0 : count;
        }
        if (ended_ || position_ <= sent_) return count;  // dropped
        if (start > sent_) {                             // a gap a pipe cannot leave
            if (error_ == 0) error_ = ESPIPE;
            return 0;
        }
        const sf_count_t skip = sent_ - start;
        if (!send(bytes + skip, static_cast<size_t>(count - skip))) return 0;
        sent_ = position_;
        return count;
    }

    // Everything held; while the audio goes on, with the header's lengths
    // as unknown where the format has them at fixed places.
    void send_held(bool streaming) {
        held_ = false;
        const auto at = [this](size_t offset, const char *text) {
            return image_.size() >= offset + 4 && std::memcmp(image_.data() + offset, text, 4) == 0;
        };
        const auto unknown = [this](size_t offset) {
            if (image_.size() >= offset + 4) std::memset(image_.data() + offset, 0xff, 4);
        };
        if (!streaming) {
        } else if (at(0, "RIFF") && at(8, "WAVE")) {
            unknown(4);
            for (size_t chunk = 12; chunk + 8 <= image_.size();) {
                if (at(chunk, "data")) {
                    unknown(chunk + 4);
                    break;
                }
                uint32_t size = 0;
                for (int b = 3; b >= 0; --b)
                    size = size << 8 | static_cast<unsigned char>(image_[chunk + 4 + b]);
                chunk += 8 + size + (size & 1);
            }
        } else if (at(0, ".snd") || at(0, "dns.")) {
            unknown(8);
        }
        if (send(image_.data(), image_.size())) sent_ = static_cast<sf_count_t>(image_.size());
        image_.clear();
        image_.shrink_to_fit();
    }

    int fd_;
    bool seekable_ = false;
    int error_ = 0;
    bool held_ = true;
    bool ended_ = false;
    std::vector<char> image_;
    sf_count_t position_ = 0;
    sf_count_t length_ = 0;
    sf_count_t sent_ = 0;
};

#endif
