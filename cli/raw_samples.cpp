/*
 * Lets libsndfile decode a byte range of an open file as headerless samples. raw_format derives
 * the description to open with, and the callbacks serve the range through pread at start_ plus
 * position_, so the descriptor's own offset is neither used nor moved. position_ counts from the
 * start of the range and is shared by seek, read and tell.
 */
#include "cli/raw_samples.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

SF_INFO raw_format(SNDFILE *file, const SF_INFO &info) {
    const bool swapped = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    const bool little = (std::endian::native == std::endian::little) != swapped;
    SF_INFO raw{};
    raw.samplerate = info.samplerate;
    raw.channels = info.channels;
    raw.format = SF_FORMAT_RAW | (info.format & SF_FORMAT_SUBMASK) |
                 (little ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
    return raw;
}

SNDFILE *file_view::open(SF_INFO &raw) {
    static SF_VIRTUAL_IO io = {length, seek, read, write, tell};
    return sf_open_virtual(&io, SFM_READ, &raw, this);
}

sf_count_t file_view::length(void *view) { return static_cast<file_view *>(view)->length_; }

sf_count_t file_view::seek(sf_count_t offset, int whence, void *data) {
    file_view &view = *static_cast<file_view *>(data);
    const sf_count_t base = whence == SEEK_CUR   ? view.position_
                            : whence == SEEK_END ? view.length_
                                                 : 0;
    // A target before the start is refused and position_ stays as it was. One past the end is
    // accepted; read then clamps its count to 0.
    if (base + offset < 0) return -1;
    view.position_ = base + offset;
    return view.position_;
}

sf_count_t file_view::read(void *to, sf_count_t count, void *data) {
    file_view &view = *static_cast<file_view *>(data);
    sf_count_t done = 0;
    count = std::min(count, std::max<sf_count_t>(0, view.length_ - view.position_));
    while (done < count) {
        const ssize_t got = pread(view.fd_, static_cast<char *>(to) + done,
                                  static_cast<size_t>(count - done), view.start_ + view.position_);
        // An interrupted pread is tried again; end of file or another error returns the bytes read
        // so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
        view.position_ += got;
    }
    return done;
}

sf_count_t file_view::write(const void *, sf_count_t, void *) { return 0; }

sf_count_t file_view::tell(void *view) { return static_cast<file_view *>(view)->position_; }
