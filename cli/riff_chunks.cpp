/*
 * Walks the chunk headers of audio files by hand, beside libsndfile, to carry chunks from one file
 * to another. Reading picks its walk from the first bytes (W64 with 24-byte headers, RIFF and RF64
 * with 8-byte ones) and gives raw_chunk values; a chunk that overruns the file ends the walk and
 * what was found before it is kept. Chunks that libsndfile knows how to build come from letting it
 * write a WAV without audio into a memory_file and parsing the result. Appending puts chunks
 * behind a finished file and then restates its size, so libsndfile must be done with that file
 * first.
 */
#include "cli/riff_chunks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// W64 names a chunk that RIFF has by its identifier followed by these bytes.
const char riff_guid_tail[12] = {'\xf3', '\xac', '\xd3', '\x11', '\x8c', '\xd1',
                                 '\x00', '\xc0', '\x4f', '\x8e', '\xdb', '\x8a'};
// W64's own list and riff GUIDs end so.
const char sony_guid_tail[12] = {'\x91', '\xcf', '\x11', '\xa5', '\xd6', '\x28',
                                 '\xdb', '\x04', '\xc1', '\x00', '\x00', '\x00'};

// Goes from the last byte down, so that the first ends up lowest: 34 12 gives 0x1234. The cast
// keeps a byte of 0x80 or more from being sign-extended over the higher bits.
uint64_t little_endian(const char *bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The inverse of little_endian; bits above 8 * count are dropped, so the caller checks the range
// first. 1008 in four bytes is f0 03 00 00.
std::string little_endian_bytes(uint64_t value, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// pread leaves the descriptor's own offset where it was. A short read counts as a failure, so true
// means that `to` is filled completely.
bool read_at(int fd, char *to, size_t count, long long at) {
    return pread(fd, to, count, at) == static_cast<ssize_t>(count);
}

bool wanted(const std::vector<std::string> &ids, const std::string &id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The RIFF identifier a W64 GUID stands for, or "" for another.
std::string w64_id(const char *guid) {
    // The first four bytes of such a GUID are the RIFF identifier itself, in its own case.
    if (std::memcmp(guid + 4, riff_guid_tail, 12) == 0) return std::string(guid, 4);
    // The list GUID has a tail of its own: "list", the byte 2f, then 11 bytes of the tail, which
    // makes 16.
    if (std::memcmp(guid, "list", 4) == 0 && std::memcmp(guid + 4, "\x2f", 1) == 0 &&
        std::memcmp(guid + 5, sony_guid_tail, 11) == 0)
        return "LIST";
    return "";
}

std::vector<raw_chunk> read_w64(int fd, long long file_size, const std::vector<std::string> &ids) {
    std::vector<raw_chunk> found;
    // The first chunk follows the riff GUID (16 bytes), the file's size (8) and the wave GUID
    // (16).
    long long at = 40;
    // The count bounds the work on a file made up of a great many tiny chunks.
    for (int count = 0; at + 24 <= file_size && count < 100000; ++count) {
        char head[24];
        if (!read_at(fd, head, sizeof head, at)) break;
        const uint64_t size = little_endian(head + 16, 8);  // with the header
        // Compared unsigned: a size of 2^63 or more is no negative length.
        if (size < 24 || size > static_cast<uint64_t>(file_size - at)) break;
        const std::string id = w64_id(head);
        if (!id.empty() && wanted(ids, id)) {
            // Sizes below 24 have ended the walk, so this subtraction cannot wrap, and the string
            // is no longer than the file.
            raw_chunk chunk{id, std::string(size - 24, '\0')};
            if (read_at(fd, chunk.bytes.data(), chunk.bytes.size(), at + 24))
                found.push_back(std::move(chunk));
        }
        // W64 aligns chunks to 8 bytes and leaves the padding out of the size: a chunk of 29 bytes
        // puts the next one 32 bytes on.
        at += static_cast<long long>((size + 7) & ~uint64_t{7});
    }
    return found;
}

// Writes `bytes` at `at`; false, with errno, when it cannot.
bool write_end(int fd, long long at, const std::string &bytes) {
    // pwrite may take part of the bytes; the loop goes on from where it stopped.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t count =
            pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<long long>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // A count of 0 sets no errno, and the caller needs one to report.
            if (count == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

// The kind is the first four bytes of the content; another chunk, or a LIST too short to hold
// them, gives "".
std::string list_kind(const raw_chunk &chunk) {
    return chunk.id == "LIST" && chunk.bytes.size() >= 4 ? chunk.bytes.substr(0, 4) : "";
}

std::vector<raw_chunk> read_riff_chunks(int fd, long long file_size,
                                        const std::vector<std::string> &ids) {
    char head[12];
    if (!read_at(fd, head, sizeof head, 0)) return {};
    if (std::memcmp(head, "riff", 4) == 0) return read_w64(fd, file_size, ids);
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return {};
    std::vector<raw_chunk> found;
    uint64_t rf64_data = 0;  // the data chunk's size, from ds64
    long long at = 12;
    for (int count = 0; at + 8 <= file_size && count < 100000; ++count) {
        char chunk_head[8];
        if (!read_at(fd, chunk_head, sizeof chunk_head, at)) break;
        const std::string id(chunk_head, 4);
        uint64_t size = little_endian(chunk_head + 4, 4);
        // ds64 begins with two 64-bit sizes, the RIFF's and then the data chunk's, so 16 bytes
        // must be there and the second half is taken.
        if (rf64 && id == "ds64" && size >= 16) {
            char sizes[16];
            if (read_at(fd, sizes, sizeof sizes, at + 8)) rf64_data = little_endian(sizes + 8, 8);
        }
        // RF64 puts 0xffffffff in the 32-bit field when the real size stands in ds64. Without this
        // the walk would stop at the audio and miss the chunks after it.
        if (rf64 && id == "data" && size == 0xffffffff) size = rf64_data;
        // The loop's condition keeps the right side from being negative, so the cast is exact.
        if (size > static_cast<uint64_t>(file_size - at - 8)) break;
        if (wanted(ids, id)) {
            raw_chunk chunk{id, std::string(size, '\0')};
            if (read_at(fd, chunk.bytes.data(), chunk.bytes.size(), at + 8))
                found.push_back(std::move(chunk));
        }
        // An odd chunk is followed by a pad byte that its size leaves out: 5 bytes of content move
        // the walk by 8 + 6 = 14.
        at += 8 + static_cast<long long>(size + (size & 1));
    }
    return found;
}

std::vector<raw_chunk> parse_riff_chunks(const std::string &bytes) {
    std::vector<raw_chunk> found;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const uint64_t size = little_endian(bytes.data() + at + 4, 4);
        // The size comes from 32 bits but is held in 64, so the sum does not wrap.
        if (at + 8 + size > bytes.size()) break;
        found.push_back({bytes.substr(at, 4), bytes.substr(at + 8, size)});
        at += 8 + size + (size & 1);
    }
    return found;
}

namespace {

// A WAV written into memory.
struct memory_file {
    std::string bytes;
    sf_count_t position = 0;
};

// The members are in SF_VIRTUAL_IO's order: length, seek, read, write, tell. The last argument of
// each call is the memory_file given to sf_open_virtual.
SF_VIRTUAL_IO memory_io = {
    [](void *file) {
        return static_cast<sf_count_t>(static_cast<memory_file *>(file)->bytes.size());
    },
    [](sf_count_t offset, int whence, void *data) {
        memory_file &file = *static_cast<memory_file *>(data);
        const sf_count_t base = whence == SEEK_CUR   ? file.position
                                : whence == SEEK_END ? static_cast<sf_count_t>(file.bytes.size())
                                                     : 0;
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    },
    [](void *to, sf_count_t count, void *data) {
        memory_file &file = *static_cast<memory_file *>(data);
        const sf_count_t left = static_cast<sf_count_t>(file.bytes.size()) - file.position;
        // After a seek past the end `left` is negative, and the read then gives 0 bytes.
        count = std::max<sf_count_t>(0, std::min(count, left));
        std::memcpy(to, file.bytes.data() + file.position, static_cast<size_t>(count));
        file.position += count;
        return count;
    },
    [](const void *from, sf_count_t count, void *data) {
        memory_file &file = *static_cast<memory_file *>(data);
        const size_t end = static_cast<size_t>(file.position + count);
        // Grows but does not shrink: going back to rewrite the header keeps what follows it, and a
        // gap left by a seek is filled with zeros.
        if (file.bytes.size() < end) file.bytes.resize(end);
        std::memcpy(file.bytes.data() + file.position, from, static_cast<size_t>(count));
        file.position += count;
        return count;
    },
    [](void *file) { return static_cast<memory_file *>(file)->position; },
};

}  // namespace

std::vector<raw_chunk> libsndfile_chunks(int channels, const std::vector<uint32_t> &cues,
                                         const SF_INSTRUMENT *instrument,
                                         const SF_BROADCAST_INFO *broadcast, int broadcast_bytes) {
    memory_file file;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *wav = sf_open_virtual(&memory_io, SFM_WRITE, &info, &file);
    if (!wav) return {};
    // The vector is handed over as the bytes of an SF_CUES, so it must be laid out like one: the
    // number of cues first, then their fields. The size is in bytes, four per value.
    if (!cues.empty())
        sf_command(wav, SFC_SET_CUE, const_cast<uint32_t *>(cues.data()),
                   static_cast<int>(cues.size() * 4));
    if (instrument)
        sf_command(wav, SFC_SET_INSTRUMENT, const_cast<SF_INSTRUMENT *>(instrument),
                   sizeof *instrument);
    if (broadcast)
        sf_command(wav, SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO *>(broadcast),
                   broadcast_bytes);
    // Closing makes libsndfile finish the file, so the bytes are parsed after it.
    sf_close(wav);
    std::vector<raw_chunk> chunks;
    // The 12 bytes skipped are "RIFF", the size and "WAVE". The filter drops the chunks of the WAV
    // itself, such as its format and data.
    if (file.bytes.size() > 12)
        for (raw_chunk &chunk : parse_riff_chunks(file.bytes.substr(12)))
            if (chunk.id == "cue " || chunk.id == "smpl" || chunk.id == "bext")
                chunks.push_back(std::move(chunk));
    return chunks;
}

append_result append_riff_chunks(int fd, const std::vector<raw_chunk> &chunks) {
    if (chunks.empty()) return append_result::appended;
    struct stat info;
    // 28 bytes reach to the end of the RIFF size in ds64, which lies at 20, after the 12-byte file
    // header and the 8-byte chunk header. A shorter file gives failed.
    char head[28];
    if (fstat(fd, &info) != 0 || !read_at(fd, head, sizeof head, 0)) return append_result::failed;
    const long long end = info.st_size;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 && std::memcmp(head + 12, "ds64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return append_result::no_room;
    // Chunks start on an even byte.
    std::string bytes(static_cast<size_t>(end % 2), '\0');
    for (const raw_chunk &chunk : chunks) {
        // The size stated is that of the content alone, without the pad byte added below.
        bytes += chunk.id + little_endian_bytes(chunk.bytes.size(), 4) + chunk.bytes;
        if (chunk.bytes.size() % 2) bytes += '\0';
    }
    // A file of 1001 bytes given one chunk of 5 grows by 1 + 8 + 5 + 1 = 15 to 1016, and its
    // header then states 1008, leaving out the first 8 bytes.
    const uint64_t size = static_cast<uint64_t>(end) + bytes.size();
    // Tested before the first write, so that no_room leaves the file untouched. The chunks are
    // then written ahead of the size: if that fails, the header still states the old length.
    if (!rf64 && size - 8 > 0xffffffffu) return append_result::no_room;
    // RF64 states the size in its ds64 chunk.
    const bool written =
        write_end(fd, end, bytes) && (rf64 ? write_end(fd, 20, little_endian_bytes(size - 8, 8))
                                           : write_end(fd, 4, little_endian_bytes(size - 8, 4)));
    return written ? append_result::appended : append_result::failed;
}
