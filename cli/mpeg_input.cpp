/*
 * Readies an MP3 input for its decoder and filters what that prints. In a pipe, a tag's header is
 * looked at with a copy first, and bytes are consumed only once it proves to be ID3v2. A regular
 * file is tested without moving its position. For the notes, standard error is pointed at a memory
 * file for an object's lifetime, then restored and given the remaining lines.
 */
#include "cli/mpeg_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Up to `count` bytes from the start of the pipe `fd`, left in it: tee(2)
// copies them into a pipe of the program's own. Waits for the first.
std::string peek(int fd, size_t count) {
    int copy[2];
    if (pipe2(copy, O_CLOEXEC) != 0) return "";
    ssize_t got;
    do got = tee(fd, copy[1], count, 0);
    while (got < 0 && errno == EINTR);
    std::string bytes;
    if (got > 0) {
        bytes.resize(static_cast<size_t>(got));
        if (read(copy[0], bytes.data(), bytes.size()) != got) bytes.clear();
    }
    close(copy[0]);
    close(copy[1]);
    return bytes;
}

// A pipe may deliver less than asked, so this reads on until `count` is reached; false means an
// error or an early end.
bool read_all(int fd, char *to, size_t count) {
    while (count > 0) {
        const ssize_t got = read(fd, to, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

std::string take_id3_tags(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return "";
    std::string tags;
    // A stream may carry one tag after another.
    for (int count = 0; count < 16; ++count) {
        const std::string head = peek(fd, 10);
        if (head.size() < 10 || head.compare(0, 3, "ID3") != 0) break;
        // The size after the header, in 7-bit bytes, and a footer when the
        // flags say so.
        size_t size = 0;
        // Each byte adds seven bits: 0, 0, 2, 1 give 2 x 128 + 1 = 257, so the whole tag is 267
        // bytes, or 277 with a footer.
        for (int i = 6; i < 10; ++i)
            size = size << 7 | (static_cast<unsigned char>(head[i]) & 0x7f);
        const size_t whole = 10 + size + (head[5] & 0x10 ? 10 : 0);
        const size_t at = tags.size();
        tags.resize(at + whole);
        if (!read_all(fd, tags.data() + at, whole)) break;
    }
    return tags;
}

bool looks_like_mpeg(int fd) {
    unsigned char head[3];
    // pread leaves the file position alone for whoever reads next.
    if (pread(fd, head, sizeof head, 0) != sizeof head) return false;
    return std::memcmp(head, "ID3", 3) == 0 || (head[0] == 0xff && (head[1] & 0xe0) == 0xe0);
}

// When a step fails, both descriptors end as -1, standard error stays as it was, and the
// destructor does nothing.
mpg123_notes_held::mpg123_notes_held() {
    std::fflush(stderr);
    aside_ = memfd_create("ombrel-stderr", MFD_CLOEXEC);
    saved_ = aside_ < 0 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(aside_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) close(saved_);
        if (aside_ >= 0) close(aside_);
        saved_ = aside_ = -1;
    }
}

mpg123_notes_held::~mpg123_notes_held() {
    if (saved_ < 0) return;
    // Text still buffered must reach the memory file before the descriptor is switched back.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::string said(static_cast<size_t>(std::max<off_t>(0, lseek(aside_, 0, SEEK_END))), '\0');
    if (pread(aside_, said.data(), said.size(), 0) != static_cast<ssize_t>(said.size()))
        said.clear();
    close(aside_);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        const bool note = line.rfind("Note: ", 0) == 0 || line.rfind("Warning: ", 0) == 0 ||
                          line.find("libmpg123") != std::string::npos;
        if (!note) std::fprintf(stderr, "%s\n", line.c_str());
    }
}
