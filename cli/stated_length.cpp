#include "cli/stated_length.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "cli/sndfile_log.h"

namespace {

// The data sizes that writers which cannot seek back put in a header: WAV's
// 0xFFFFFFFF (ffmpeg, libsndfile's streams, this program) and 0x7FFFF000
// (sox), AIFF's 0x7F000000 of audio in the SSND chunk (sox), AU's 0xFFFFFFFF.
bool wav_placeholder(long long size) { return size == 0xffffffffLL || size == 0x7ffff000LL; }
constexpr long long aiff_placeholder = 0x7f000000LL;
constexpr long long au_placeholder = 0xffffffffLL;

uint32_t field_32(const unsigned char *bytes, bool big) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | bytes[big ? i : 3 - i];
    return value;
}

std::optional<uint32_t> read_field(int fd, long long at, bool big) {
    unsigned char bytes[4];
    if (pread(fd, bytes, 4, at) != 4) return std::nullopt;
    return field_32(bytes, big);
}

struct chunk {
    char id[4];
    long long at;    // of its header
    long long size;  // as stated
};

std::optional<chunk> read_chunk(int fd, long long at, bool big) {
    unsigned char head[8];
    if (pread(fd, head, 8, at) != 8) return std::nullopt;
    chunk found{};
    std::memcpy(found.id, head, 4);
    found.at = at;
    found.size = field_32(head + 4, big);
    return found;
}

// Whether the bytes from `at` to `end` are chunks: each with an identifier of
// four printable characters and a size that stays within the file, the last
// ending at the end (its pad byte may be missing). Audio is not.
bool chunks_fill(int fd, long long at, long long end, bool big) {
    for (int count = 0; at + 8 <= end && count < 100000; ++count) {
        const std::optional<chunk> next = read_chunk(fd, at, big);
        if (!next) return false;
        for (const char c : next->id)
            if (c < 0x20 || c > 0x7e) return false;
        if (at + 8 + next->size > end) return false;
        at += 8 + next->size + (next->size & 1);
    }
    return at == end || at == end + 1;
}

// The chunk named `id` among those of a RIFF or IFF file, from the first.
std::optional<chunk> find_chunk(int fd, long long end, bool big, const char *id) {
    long long at = 12;
    for (int count = 0; at + 8 <= end && count < 100000; ++count) {
        const std::optional<chunk> next = read_chunk(fd, at, big);
        if (!next) return std::nullopt;
        if (std::memcmp(next->id, id, 4) == 0) return next;
        at += 8 + next->size + (next->size & 1);
    }
    return std::nullopt;
}

// Audio from `start` that the header says ends at `stated_end`: less than
// the file holds where no chunks fill the rest.
stated_length compare(int fd, long long start, long long stated_end, long long size,
                      long long file_size, bool big, bool chunks_follow) {
    stated_length length;
    const long long next = stated_end + (chunks_follow ? (size & 1) : 0);
    if (next < file_size && !(chunks_follow && chunks_fill(fd, next, file_size, big))) {
        length.stated_bytes = size;
        length.held_bytes = file_size - start;
    }
    return length;
}

stated_length read_file(int fd, long long file_size, int container) {
    unsigned char head[12];
    if (pread(fd, head, sizeof head, 0) != sizeof head) return {};
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) {
        const bool big = std::memcmp(head, "RIFX", 4) == 0;
        if ((!big && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
            return {};
        const std::optional<chunk> data = find_chunk(fd, file_size, big, "data");
        if (!data) return {};
        if (wav_placeholder(data->size)) return {true};
        const long long start = data->at + 8;
        return compare(fd, start, start + data->size, data->size, file_size, big, true);
    }
    if (container == SF_FORMAT_AIFF) {
        if (std::memcmp(head, "FORM", 4) != 0) return {};
        const std::optional<chunk> ssnd = find_chunk(fd, file_size, true, "SSND");
        const std::optional<uint32_t> offset =
            ssnd ? read_field(fd, ssnd->at + 8, true) : std::nullopt;
        if (!ssnd || !offset || ssnd->size < 8) return {};
        if (ssnd->size - 8 == aiff_placeholder) return {true};
        const long long start = ssnd->at + 16 + *offset;
        return compare(fd, start, ssnd->at + 8 + ssnd->size, ssnd->size - 8 - *offset, file_size,
                       true, true);
    }
    if (container == SF_FORMAT_AU) {
        const bool big = std::memcmp(head, ".snd", 4) == 0;
        const long long offset = field_32(head + 4, big), size = field_32(head + 8, big);
        if (size == au_placeholder) return {true};
        // A size past what a signed field holds is no size (libsndfile
        // reads none); sndfile_log's data_size names it.
        if (size > INT32_MAX) return {};
        // Nothing follows an AU's audio.
        return compare(fd, offset, offset + size, size, file_size, big, false);
    }
    return {};
}

}  // namespace

stated_length read_stated_length(int fd, bool regular, long long file_size, int format,
                                 const std::string &log) {
    const int container = format & SF_FORMAT_TYPEMASK;
    if (regular) return read_file(fd, file_size, container);
    const auto logged = [&log](const char *key) { return logged_number(log, key).value_or(-1); };
    stated_length length;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX)
        length.unknown = wav_placeholder(logged("data"));
    else if (container == SF_FORMAT_AIFF)
        length.unknown = logged("SSND") - 8 == aiff_placeholder;
    else if (container == SF_FORMAT_AU)
        length.unknown = as_unsigned_field(logged("Data Size")) == au_placeholder;
    return length;
}

ogg_end read_ogg_end(int fd, long long file_size) {
    // A page is at most 65,307 bytes: the last one starts in the file's last
    // 64 KiB.
    const long long from = std::max(0LL, file_size - 65536);
    std::string tail(static_cast<size_t>(file_size - from), '\0');
    if (pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return {};
    const size_t at = tail.rfind("OggS");
    if (at == std::string::npos || at + 14 > tail.size()) return {};
    ogg_end end;
    end.flagged = (static_cast<unsigned char>(tail[at + 5]) & 0x04) != 0;
    uint64_t granule = 0;
    for (int i = 13; i >= 6; --i) granule = granule << 8 | static_cast<unsigned char>(tail[at + i]);
    end.frames = static_cast<long long>(granule);
    return end;
}
