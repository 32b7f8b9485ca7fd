/*
 * Backs libsndfile's virtual I/O in one of two ways, chosen once in the constructor. A seekable
 * file is worked on directly through its descriptor, whose own offset is the position. Otherwise
 * position_ and length_ imitate a file, and write() gathers bytes in image_ until send_held()
 * releases them, after which sent_ marks how much has gone out. The first system error stays in
 * error_ through later calls, and finish(), called after sf_close, reports it.
 */
#include "cli/output_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

output_stream::output_stream(int fd) : fd_(fd) {
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A file open for appending writes every byte at its end, and one that
    // is not at its start holds what came before: both take a stream.
    const int flags = fcntl(fd, F_GETFL);
    appending_ = regular && ((flags >= 0 && (flags & O_APPEND)) || lseek(fd, 0, SEEK_CUR) != 0);
    seekable_ = regular && !appending_;
}

output_stream::~output_stream() {
    if (fd_ >= 0) close(fd_);
}

bool output_stream::starts_with(const char (&magic)[5]) const {
    char head[4];
    // pread leaves the descriptor's offset alone, so the next write still lands where libsndfile
    // expects it.
    return seekable_ && pread(fd_, head, 4, 0) == 4 && std::memcmp(head, magic, 4) == 0;
}

bool output_stream::finish() {
    if (!seekable_ && held_) send_held(false);
    // A close can report a write that failed late, so its error counts too, unless an earlier one
    // is already kept.
    if (fd_ >= 0 && close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
}

sf_count_t output_stream::length() {
    if (!seekable_) return length_;
    struct stat info;
    return fstat(fd_, &info) == 0 ? info.st_size : -1;
}

sf_count_t output_stream::seek(sf_count_t offset, int whence) {
    if (seekable_) return lseek(fd_, offset, whence);
    const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
    // A position past the end is allowed, as in a file: while the bytes are held, the next write
    // fills the gap with zeros.
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}

sf_count_t output_stream::read(void *to, sf_count_t count) {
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

bool output_stream::send(const char *bytes, size_t count) {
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

sf_count_t output_stream::write(const void *from, sf_count_t count) {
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
    // Reports success for the bytes it drops, so that libsndfile does not take a header rewrite
    // for a failed write.
    if (ended_ || position_ <= sent_) return count;  // dropped
    if (start > sent_) {                             // a gap a pipe cannot leave
        if (error_ == 0) error_ = ESPIPE;
        return 0;
    }
    // A write that straddles sent_ sends only its new tail: with sent_ at 1000, 300 bytes from 900
    // skip 100 and send 200, leaving sent_ at 1200.
    const sf_count_t skip = sent_ - start;
    if (!send(bytes + skip, static_cast<size_t>(count - skip))) return 0;
    sent_ = position_;
    return count;
}

void output_stream::send_held(bool streaming) {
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
        // Walks the chunks after the 12-byte RIFF header; each has a 4-byte name, a little-endian
        // size and a body padded to an even length. A 16-byte chunk at 12 puts the next at 12 + 8
        // + 16 = 36.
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
        // Four 0xff bytes read the same in either byte order, so both AU variants share this.
        unknown(8);
    }
    if (send(image_.data(), image_.size())) sent_ = static_cast<sf_count_t>(image_.size());
    image_.clear();
    image_.shrink_to_fit();
}

SF_VIRTUAL_IO output_stream::io = {
    [](void *self) { return of(self).length(); },
    [](sf_count_t offset, int whence, void *self) { return of(self).seek(offset, whence); },
    [](void *to, sf_count_t count, void *self) { return of(self).read(to, count); },
    [](const void *from, sf_count_t count, void *self) { return of(self).write(from, count); },
    [](void *self) { return of(self).seek(0, SEEK_CUR); },
};
