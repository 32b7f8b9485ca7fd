#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/errors.h"
#include "engine/filter_host.h"
#include "engine/sample_encoder.h"
#include "progress.h"

namespace {

// ---- Formats ----------------------------------------------------------------

struct container_format {
    const char *extension;
    int major;
    int fixed_subtype;  // lossy codecs: the only choice; 0 otherwise
};

const container_format containers[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"au", SF_FORMAT_AU, 0},
    {"snd", SF_FORMAT_AU, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

// The names -t takes.
constexpr const char *output_types_text = "wav, flac, ogg, opus, mp3, aiff, au, caf, w64 or rf64";

bool format_ok(int format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    return sf_format_check(&info) != 0;
}

// The linear sample format closest to an input's: its own when it is linear,
// 16-bit for companded, adaptive and lossy codings.
int linear_subtype(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return subtype;
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_DWVW_24: return SF_FORMAT_PCM_24;
        case SF_FORMAT_ALAC_32: return SF_FORMAT_PCM_32;
        default: return SF_FORMAT_PCM_16;
    }
}

// Bytes a frame takes in the file, or 0 when the coding is not linear.
size_t bytes_per_frame(const SF_INFO &info) {
    size_t bytes = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: bytes = 1; break;
        case SF_FORMAT_PCM_16: bytes = 2; break;
        case SF_FORMAT_PCM_24: bytes = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: bytes = 4; break;
        case SF_FORMAT_DOUBLE: bytes = 8; break;
        default: return 0;
    }
    return bytes * static_cast<size_t>(info.channels);
}

// libsndfile's log of a file (or, for nullptr, of the last open that failed).
std::string log_of(SNDFILE *file) {
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    return log;
}

// One line of the log as key and value: "  Sample Rate   : 48000".
std::pair<std::string, std::string> log_field(const std::string &line) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) return {};
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    return {key, line.substr(colon + 3)};
}

// The first value the log gives for a header field, as a number.
std::optional<long long> logged_number(const std::string &log, const std::string &wanted) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto [key, value] = log_field(line);
        if (key == wanted && !value.empty()) return std::strtoll(value.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

// A 32-bit header field that libsndfile logs as signed, as the file holds it.
long long as_unsigned_field(long long value) {
    return value < 0 && value >= INT32_MIN ? value + 4294967296LL : value;
}

// What libsndfile noticed while it opened and read a file, from its log: how
// many bytes a header promised beyond those present, where its chunk parser
// met bytes that are no chunk, and what a decoder reported.
struct log_findings {
    unsigned long long missing_bytes = 0;
    unsigned long long pcm_end = 0;      // Ogg: the last frame the stream names
    long long stray_at = -1;             // bytes that are no chunk, from here
    std::optional<long long> data_size;  // AU: the data size stated, as logged
    std::string reason;
};

log_findings read_log(SNDFILE *file) {
    const std::string log = log_of(file);
    log_findings found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto [key, value] = log_field(line);
        // A chunk length beyond the file: "data : 176400 (should be 99956)".
        static const char *const length_keys[] = {"RIFF", "RIFX", "RF64", "riff",
                                                  "FORM", "data", "SSND", "Data Size"};
        const size_t should = value.find("(should be ");
        if (should != std::string::npos && std::find(std::begin(length_keys), std::end(length_keys),
                                                     key) != std::end(length_keys)) {
            const long long stated = std::strtoll(value.c_str(), nullptr, 10);
            const long long present = std::strtoll(value.c_str() + should + 11, nullptr, 10);
            // A writer that cannot seek back (a pipe) states no length: 0,
            // or a placeholder as large as the field holds.
            const bool placeholder = stated >= 0x7ffff000;
            if (stated > present && !placeholder) {
                found.missing_bytes =
                    std::max(found.missing_bytes,
                             static_cast<unsigned long long>(stated - std::max(0LL, present)));
                // An AU data offset past the end leaves less than nothing.
                found.reason = present < 0
                                   ? "its header's data offset lies past the end of the file"
                                   : "its header promises more data than the file holds";
            }
        }
        if (key == "Data Size" && should == std::string::npos)
            found.data_size = std::strtoll(value.c_str(), nullptr, 10);
        const size_t stray = line.find("Unknown chunk marker");
        const size_t at = line.find("at position ");
        if (stray != std::string::npos && at != std::string::npos && found.stray_at < 0)
            found.stray_at = std::strtoll(line.c_str() + at + 12, nullptr, 10);
        if (key == "PCM end") found.pcm_end = std::strtoull(value.c_str(), nullptr, 10);
        const std::string flac_error = "ERROR : FLAC__STREAM_DECODER_ERROR_STATUS_";
        if (line.rfind(flac_error, 0) == 0 && found.reason.empty()) {
            std::string status = line.substr(flac_error.size());
            for (char &c : status)
                c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            found.reason = "the FLAC decoder reports " + status;
        }
        if (line.find("ended unexpectedly") != std::string::npos && found.reason.empty())
            found.reason = "the Ogg stream ends before its last page";
        if ((line.find("Corrupted bitstream") != std::string::npos ||
             line.find("reports a hole") != std::string::npos) &&
            found.reason.empty())
            found.reason = "the Ogg stream has damaged pages";
    }
    return found;
}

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

// ---- What a header states ----------------------------------------------------

// An 80-bit IEEE extended number, as AIFF states its sample rate.
double extended_value(const unsigned char *bytes) {
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | bytes[i];
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return bytes[0] & 0x80 ? -value : value;
}

uint32_t big_endian_32(const unsigned char *bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The sample rate an AIFF file's COMM chunk states, which libsndfile reads as
// 1 Hz when it is 0; nullopt for another file or one it cannot find in.
std::optional<double> aiff_stated_rate(int fd) {
    unsigned char head[12];
    if (pread(fd, head, sizeof head, 0) != sizeof head || std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
        return std::nullopt;
    off_t at = sizeof head;
    for (int chunk = 0; chunk < 256; ++chunk) {
        unsigned char chunk_head[8];
        if (pread(fd, chunk_head, sizeof chunk_head, at) != sizeof chunk_head) return std::nullopt;
        const uint32_t size = big_endian_32(chunk_head + 4);
        if (std::memcmp(chunk_head, "COMM", 4) == 0) {
            unsigned char comm[18];  // channels, frames, bits, rate
            if (size < sizeof comm || pread(fd, comm, sizeof comm, at + 8) != sizeof comm)
                return std::nullopt;
            return extended_value(comm + 8);
        }
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
    return std::nullopt;
}

std::string rate_refusal(double rate_hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", rate_hz);
    return std::string("its header states a sample rate of ") + text + " Hz (the program takes " +
           std::to_string(lowest_rate_hz) + " to " + std::to_string(highest_rate_hz) + " Hz)";
}

// Why libsndfile could not open a file, said of the header field that is
// wrong where its log names one, in place of its own text ("SF_INFO struct
// incomplete", "unspecified internal error").
std::string open_failure_text(int fd, const char *library) {
    const std::string log = log_of(nullptr);
    const std::optional<long long> channels = logged_number(log, "Channels");
    if (channels && *channels < 1)
        return "its header states " + std::to_string(as_unsigned_field(*channels)) + " channels";
    if (const std::optional<double> aiff_rate = aiff_stated_rate(fd))
        if (!(*aiff_rate >= lowest_rate_hz && *aiff_rate <= highest_rate_hz))
            return rate_refusal(*aiff_rate);
    if (const std::optional<long long> rate = logged_number(log, "Sample Rate")) {
        const long long rate_hz = as_unsigned_field(*rate);
        if (rate_hz < lowest_rate_hz || rate_hz > highest_rate_hz)
            return rate_refusal(static_cast<double>(rate_hz));
    }
    const std::optional<long long> bits = logged_number(log, "Bit Width");
    if (log.find("IEEE_FLOAT") != std::string::npos && bits && *bits != 32 && *bits != 64)
        return "its header states float samples of " + std::to_string(*bits) +
               " bits (float samples have 32 or 64)";
    return library_text(library);
}

// Says "waiting for data on 'NAME'" once, if it lives longer than a second.
class wait_notice {
   public:
    explicit wait_notice(const std::string &name) {
        if (name.empty()) return;
        thread_ = std::thread([this, name] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!woken_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; }))
                say("waiting for data on " + quote(name));
        });
    }
    ~wait_notice() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    wait_notice(const wait_notice &) = delete;
    wait_notice &operator=(const wait_notice &) = delete;

   private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

// ---- file_view ---------------------------------------------------------------

struct file_view {
    int fd;
    sf_count_t start;
    sf_count_t length;
    sf_count_t position = 0;
};

namespace {

sf_count_t view_length(void *view) { return static_cast<file_view *>(view)->length; }

sf_count_t view_seek(sf_count_t offset, int whence, void *data) {
    file_view &view = *static_cast<file_view *>(data);
    const sf_count_t base = whence == SEEK_CUR   ? view.position
                            : whence == SEEK_END ? view.length
                                                 : 0;
    if (base + offset < 0) return -1;
    view.position = base + offset;
    return view.position;
}

sf_count_t view_read(void *to, sf_count_t count, void *data) {
    file_view &view = *static_cast<file_view *>(data);
    sf_count_t done = 0;
    count = std::min(count, std::max<sf_count_t>(0, view.length - view.position));
    while (done < count) {
        const ssize_t got = pread(view.fd, static_cast<char *>(to) + done,
                                  static_cast<size_t>(count - done), view.start + view.position);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
        view.position += got;
    }
    return done;
}

sf_count_t view_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t view_tell(void *view) { return static_cast<file_view *>(view)->position; }

SF_VIRTUAL_IO view_io = {view_length, view_seek, view_read, view_write, view_tell};

}  // namespace

std::string library_text(const char *text) {
    std::string out = text ? text : "";
    for (const char *prefix : {"System error : ", "Error : ", "Error: "})
        if (out.rfind(prefix, 0) == 0) out.erase(0, std::strlen(prefix));
    while (!out.empty() &&
           (out.back() == '.' || std::isspace(static_cast<unsigned char>(out.back()))))
        out.pop_back();
    if (out.size() > 1 && std::isupper(static_cast<unsigned char>(out[0])) &&
        std::islower(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out.empty() ? "libsndfile failed" : out;
}

// ---- input_file --------------------------------------------------------------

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
    if (fd_ < 0) throw failure("cannot read " + quote(path) + ": " + std::strerror(errno));
    if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        const std::string reason = S_ISDIR(info.st_mode) ? "it is a folder" : std::strerror(errno);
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
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    file_ = copy < 0 ? nullptr : sf_open_fd(copy, SFM_READ, &info_, SF_TRUE);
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
        read_metadata();
        if (ignore_length_) read_to_end(fd_);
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

void input_file::read_metadata() {
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char *text = sf_get_string(file_, kind); text && *text)
            metadata_.strings.emplace_back(kind, text);
    auto broadcast = std::make_shared<file_metadata::broadcast_info>();
    if (sf_command(file_, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof *broadcast) == SF_TRUE)
        metadata_.broadcast = broadcast;
    uint32_t cue_count = 0;
    if (sf_command(file_, SFC_GET_CUE_COUNT, &cue_count, sizeof cue_count) == SF_TRUE &&
        cue_count > 0) {
        // The count, then the points.
        const size_t bytes = sizeof(uint32_t) + cue_count * sizeof(SF_CUE_POINT);
        std::vector<uint32_t> cues((bytes + 3) / 4);
        if (sf_command(file_, SFC_GET_CUE, cues.data(), static_cast<int>(cues.size() * 4)) ==
            SF_TRUE)
            metadata_.cues = std::move(cues);
    }
    SF_INSTRUMENT instrument{};
    if (sf_command(file_, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        metadata_.instrument = instrument;
    std::vector<int> map(static_cast<size_t>(info_.channels));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        metadata_.channel_map = std::move(map);
}

void input_file::read_to_end(int fd) {
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    // Only linear and companded samples have a length to read to; a coded
    // stream (FLAC, Ogg, ADPCM) ends where its decoder says.
    if (!regular_ || bytes_per_frame(info_) == 0 || data_offset_ < 0 ||
        (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
        return;
    const bool swapped = sf_command(file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    const bool little = (std::endian::native == std::endian::little) != swapped;
    SF_INFO raw{};
    raw.samplerate = info_.samplerate;
    raw.channels = info_.channels;
    raw.format = SF_FORMAT_RAW | subtype | (little ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
    view_ = std::make_unique<file_view>(
        file_view{fd, data_offset_, std::max<sf_count_t>(0, file_size_ - data_offset_)});
    SNDFILE *whole = sf_open_virtual(&view_io, SFM_READ, &raw, view_.get());
    if (!whole)
        throw failure("cannot read " + quote(path_) +
                      " to its end: " + library_text(sf_strerror(nullptr)));
    sf_close(file_);
    file_ = whole;
    info_ = raw;
}

size_t input_file::promised_frames() const {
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

void input_file::count_out_of_range(const float *values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!(values[i] < 256.0f && values[i] >= -256.0f)) {
            ++out_of_range_;
            if (values[i] != values[i]) ++not_a_number_;
            if (std::isinf(values[i])) ++infinite_;
        }
}

void input_file::read_block(read_buffer &block, size_t frames, bool shorts) {
    // Read as the caller asks, a piece at a time, so that libsndfile sees the
    // same calls as without reading ahead.
    block.frames = 0;
    block.taken = 0;
    const size_t channels = static_cast<size_t>(info_.channels);
    const size_t pieces = std::max<size_t>(1, io_block_frames / frames);
    if (shorts)
        block.shorts.resize(pieces * frames * channels);
    else
        block.floats.resize(pieces * frames * channels);
    const sf_count_t wanted = static_cast<sf_count_t>(frames);
    for (size_t piece = 0; piece < pieces && read_error_.empty(); ++piece) {
        const size_t at = block.frames * channels;
        sf_count_t got = 0;
        if (shorts) {
            got = sf_readf_short(file_, block.shorts.data() + at, wanted);
        } else {
            const int subtype = info_.format & SF_FORMAT_SUBMASK;
            if (subtype == SF_FORMAT_DOUBLE) {
                // Converted here, so that a finite value beyond the float
                // range stays finite (held at +-256 by the mixer) rather than
                // becoming an infinity, which the mixer renders as 0.
                doubles_.resize(frames * channels);
                got = sf_readf_double(file_, doubles_.data(), wanted);
                for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) * channels; ++i)
                    block.floats[at + i] = float_sample(doubles_[i]);
            } else {
                got = sf_readf_float(file_, block.floats.data() + at, wanted);
            }
            if (got > 0 && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE))
                count_out_of_range(block.floats.data() + at, static_cast<size_t>(got) * channels);
        }
        if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR)
            read_error_ = library_text(sf_strerror(file_));
        block.frames += got > 0 ? static_cast<size_t>(got) : 0;
        if (got < wanted) break;
    }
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
                     [&](size_t c) { return samples.shorts(static_cast<int32_t>(c)); });
    else
        deinterleave(block.floats.data() + at, count, channels,
                     [&](size_t c) { return samples.floats(static_cast<int32_t>(c)); });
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

std::string input_file::damage() const {
    const log_findings found = read_log(file_);
    size_t expected = promised_frames();
    const size_t frame_bytes = bytes_per_frame(info_);
    if (found.missing_bytes && frame_bytes)
        // The bytes present end in part of a frame, or on a frame's end.
        expected = std::max(
            expected, frames_read_ + static_cast<size_t>((found.missing_bytes + frame_bytes - 1) /
                                                         frame_bytes));
    if (found.pcm_end) expected = std::max(expected, static_cast<size_t>(found.pcm_end));
    std::string reason = found.reason.empty() ? read_error_ : found.reason;
    if (reason.empty() && expected > frames_read_) reason = "it ends early";
    if (reason.empty() && !ignore_length_ && regular_ && frame_bytes) {
        // A header that states less than the file holds: a data chunk that
        // is followed by what is no chunk, or an AU data size that cannot be
        // (0xFFFFFFFF alone stands for "unknown").
        const long long stated_end =
            data_offset_ + static_cast<long long>(std::max<sf_count_t>(0, info_.frames)) *
                               static_cast<long long>(frame_bytes);
        const bool stray_after = found.stray_at >= 0 &&
                                 (found.stray_at == stated_end || found.stray_at == stated_end + 1);
        const bool impossible_size = found.data_size && *found.data_size < -1;
        if ((stray_after || impossible_size) && file_size_ > stated_end) {
            const size_t held = static_cast<size_t>(file_size_ - data_offset_) / frame_bytes;
            const long long stated =
                impossible_size ? as_unsigned_field(*found.data_size) : stated_end - data_offset_;
            return quote(path_) + " has a damaged header (it states " + std::to_string(stated) +
                   " bytes of audio, the file holds " + std::to_string(file_size_ - data_offset_) +
                   "): " + std::to_string(held) + " frames in the file, " +
                   std::to_string(frames_read_) +
                   " read; rendering what was read (--ignore-length reads to the end)";
        }
    }
    if (reason.empty() && frames_read_ == 0) return quote(path_) + " holds no audio";
    if (reason.empty()) return "";
    std::string line = quote(path_) + " is truncated or damaged (" + reason + "): ";
    if (expected > frames_read_)
        line += std::to_string(expected) + " frames expected, " + std::to_string(frames_read_) +
                " read";
    else
        line += std::to_string(frames_read_) + " frames read";
    return line + "; rendering what was read";
}

bool input_file::same_file(const output_target &target) const {
    return target.exists && target.device == device_ && target.inode == inode_;
}

// ---- Formats ----------------------------------------------------------------

int output_format_for(const std::string &path, int input_format, const output_request &request) {
    const std::string extension = request.type.empty() ? extension_of(path) : request.type;
    const container_format *container = nullptr;
    for (const container_format &candidate : containers)
        if (extension == candidate.extension) container = &candidate;
    if (!container && extension.empty())
        throw failure("no output format for " + quote(path) +
                      ": it has no extension; name one with -t (" + output_types_text + ")");
    if (!container)
        throw failure("unknown output format " +
                      quote(request.type.empty() ? "." + extension : extension) + " (use " +
                      (request.type.empty()
                           ? ".wav, .flac, .ogg, .opus, .mp3, .aiff, .au, .caf, .w64 or .rf64"
                           : output_types_text) +
                      ")");
    const std::string named = quote("." + extension);
    if (container->fixed_subtype) {
        const int format = container->major | container->fixed_subtype;
        if (!format_ok(format))
            throw failure("this libsndfile cannot write " + named + " files" +
                          (container->major == SF_FORMAT_MPEG
                               ? " (it was built without an MP3 encoder; use .ogg or .opus)"
                               : ""));
        if (request.bits) throw failure("--bits: " + named + " files hold no integer samples");
        return format;
    }
    if (request.want_float) {
        if (!format_ok(container->major | SF_FORMAT_FLOAT))
            throw failure("--float: " + named +
                          " files hold no float samples (use .wav, .aiff, .caf or .w64)");
        return container->major | SF_FORMAT_FLOAT;
    }
    if (request.bits) {
        const int subtype = request.bits == 8    ? SF_FORMAT_PCM_S8
                            : request.bits == 16 ? SF_FORMAT_PCM_16
                            : request.bits == 24 ? SF_FORMAT_PCM_24
                                                 : SF_FORMAT_PCM_32;
        // 8-bit WAV samples are unsigned.
        for (int candidate : {subtype, subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : subtype})
            if (format_ok(container->major | candidate)) return container->major | candidate;
        throw failure("--bits " + std::to_string(request.bits) + ": " + named + " files hold no " +
                      std::to_string(request.bits) + "-bit samples");
    }
    const int wanted =
        input_format ? linear_subtype(input_format & SF_FORMAT_SUBMASK) : SF_FORMAT_FLOAT;
    const int candidates[] = {wanted, wanted == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : wanted,
                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    for (int subtype : candidates)
        if (format_ok(container->major | subtype)) return container->major | subtype;
    throw failure("this libsndfile cannot write " + named + " files");
}

std::string describe_format(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    std::string text = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ? "mp3"
                       : major.extension                               ? major.extension
                                                                       : "?";
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return text + " 8-bit";
        case SF_FORMAT_PCM_16: return text + " 16-bit";
        case SF_FORMAT_PCM_24: return text + " 24-bit";
        case SF_FORMAT_PCM_32: return text + " 32-bit";
        case SF_FORMAT_FLOAT: return text + " float";
        case SF_FORMAT_DOUBLE: return text + " double";
        case SF_FORMAT_VORBIS: return text + " Vorbis";
        case SF_FORMAT_OPUS: return text + " Opus";
        default: return text;
    }
}

int integer_bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// ---- output_file -------------------------------------------------------------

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

SF_VIRTUAL_IO output_stream::io = {
    [](void *self) { return of(self).length(); },
    [](sf_count_t offset, int whence, void *self) { return of(self).seek(offset, whence); },
    [](void *to, sf_count_t count, void *self) { return of(self).read(to, count); },
    [](const void *from, sf_count_t count, void *self) { return of(self).write(from, count); },
    [](void *self) { return of(self).seek(0, SEEK_CUR); },
};

namespace {

// Bytes of one sample in the file, or 0 for a coded stream.
uint64_t sample_bytes(int format) {
    SF_INFO info{};
    info.format = format;
    info.channels = 1;
    return bytes_per_frame(info);
}

std::string size_text(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

uint64_t stated_size_limit(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU: break;
        default: return 0;
    }
    if (const char *test = std::getenv("OMBREL_TEST_SIZE_LIMIT"))
        if (const uint64_t limit = std::strtoull(test, nullptr, 10)) return limit;
    // 4 GiB less 1 MiB: a header, tags, a bext chunk and cue points fit in
    // the rest.
    return (uint64_t{1} << 32) - (uint64_t{1} << 20);
}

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
    // To a pipe, a format that states no lengths, or states them as unknown.
    streamed_ = !stream_->seekable();
    if (streamed_ && container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX &&
        container != SF_FORMAT_AU && container != SF_FORMAT_FLAC && container != SF_FORMAT_OGG &&
        container != SF_FORMAT_MPEG)
        throw failure("cannot write " + quote(target.given) + ": " + describe_format(container) +
                      " cannot go to a pipe, its header states lengths that are written last "
                      "(use wav, au, flac, ogg, opus or mp3)");
    frame_bytes_ = sample_bytes(format) * channels_;
    size_limit_ = frame_bytes_ && !streamed_ ? stated_size_limit(format) : 0;
    int written_format = format;
    const bool wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                     (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX;
    if (size_limit_) {
        const uint64_t frames_held = size_limit_ / frame_bytes_;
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
    if (written_format != format) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    written_format_ = written_format;
}

namespace {

// What libsndfile writes, and reads back, of each kind of metadata.
struct metadata_room {
    bool strings, broadcast, cues, instrument, channel_map;
};

metadata_room room_in(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: return {true, true, true, true, false};
        case SF_FORMAT_WAVEX: return {true, true, true, true, true};
        case SF_FORMAT_RF64: return {true, true, false, false, true};
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF: return {true, false, false, false, true};
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_MPEG: return {true, false, false, false, false};
        default: return {false, false, false, false, false};
    }
}

// The tags a format with tags keeps: WAV's INFO list has no license, AIFF
// only title, copyright, software, artist and comment, MP3's ID3 tags no
// copyright or license (and the encoder names itself as the software).
bool holds_tag(int format, int kind) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return kind != SF_STR_LICENSE;
        case SF_FORMAT_AIFF: return kind <= SF_STR_COMMENT;
        case SF_FORMAT_MPEG:
            return kind != SF_STR_COPYRIGHT && kind != SF_STR_SOFTWARE && kind != SF_STR_LICENSE;
        default: return true;
    }
}

const char *tag_name(int kind) {
    switch (kind) {
        case SF_STR_TITLE: return "title";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_SOFTWARE: return "software";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_DATE: return "date";
        case SF_STR_ALBUM: return "album";
        case SF_STR_LICENSE: return "license";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        default: return "other";
    }
}

// A layout that every format implies by its channel count alone.
bool implied_layout(const std::vector<int> &map) {
    return map == std::vector<int>{SF_CHANNEL_MAP_MONO} ||
           map == std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
}

}  // namespace

std::vector<std::string> output_file::carry(const file_metadata &metadata) {
    const metadata_room room = room_in(written_format_);
    std::vector<std::string> left_out;
    std::string tags_left_out;
    for (const auto &[kind, text] : metadata.strings) {
        if (room.strings && holds_tag(written_format_, kind))
            sf_set_string(file_, kind, text.c_str());
        else
            tags_left_out += std::string(tags_left_out.empty() ? "" : ", ") + tag_name(kind);
    }
    if (!tags_left_out.empty())
        left_out.push_back(room.strings ? "tags (" + tags_left_out + ")" : "tags");
    if (metadata.broadcast) {
        if (room.broadcast)
            // As long as its coding history: libsndfile refuses 16 KiB or more.
            sf_command(
                file_, SFC_SET_BROADCAST_INFO,
                const_cast<file_metadata::broadcast_info *>(metadata.broadcast.get()),
                static_cast<int>(offsetof(file_metadata::broadcast_info, coding_history) +
                                 std::min<size_t>(metadata.broadcast->coding_history_size,
                                                  sizeof metadata.broadcast->coding_history - 1)));
        else
            left_out.push_back("bext chunk");
    }
    if (!metadata.cues.empty()) {
        if (room.cues)
            sf_command(file_, SFC_SET_CUE, const_cast<uint32_t *>(metadata.cues.data()),
                       static_cast<int>(metadata.cues.size() * 4));
        else
            left_out.push_back("cue points");
    }
    if (metadata.instrument) {
        if (room.instrument)
            sf_command(file_, SFC_SET_INSTRUMENT,
                       const_cast<SF_INSTRUMENT *>(&*metadata.instrument),
                       sizeof *metadata.instrument);
        else
            left_out.push_back(metadata.instrument->loop_count ? "loops" : "instrument chunk");
    }
    if (!metadata.channel_map.empty() && metadata.channel_map.size() == channels_) {
        if (room.channel_map)
            sf_command(file_, SFC_SET_CHANNEL_MAP_INFO,
                       const_cast<int *>(metadata.channel_map.data()),
                       static_cast<int>(metadata.channel_map.size() * sizeof(int)));
        else if (!implied_layout(metadata.channel_map))
            left_out.push_back("channel layout");
    }
    return left_out;
}

output_file::~output_file() {
    if (io_) io_->stop();
    if (file_) sf_close(file_);
}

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
    if (size_limit_ && frames_taken_ > size_limit_ / frame_bytes_) too_long("its audio would");
    if (!io_) io_ = std::make_unique<io_thread>();
    write_buffer *block = &blocks_[posted_ % write_behind];
    if (block->frames && (block->*values).empty()) {  // another sample type: write what there is
        post_block();
        block = &blocks_[posted_ % write_behind];
    }
    (block->*values).insert((block->*values).end(), frames, frames + count * channels_);
    block->pieces.push_back(count);
    block->frames += count;
    if (block->frames >= io_block_frames) post_block();
}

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
            at += frames * channels_;
        }
    });
    // The next block is free once at most the one just posted is unwritten.
    io_->wait_until_at_most(write_behind - 1);  // rethrows a failed write
    write_buffer &next = blocks_[posted_ % write_behind];
    next.floats.clear();
    next.shorts.clear();
    next.ints.clear();
    next.pieces.clear();
    next.frames = 0;
}

void output_file::write(const sample_encoder &block, size_t frames) {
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
    if (sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
        throw failure("--compression: libsndfile takes no compression level for " +
                      describe_format(format_));
}

void output_file::commit() {
    close();
    temporary_.commit();
}

void output_file::close() {
    if (closed_) return;
    if (io_) {
        if (blocks_[posted_ % write_behind].frames) post_block();
        io_->wait_until_at_most(0);  // rethrows a failed write
    }
    // A write that failed and was reported already.
    if (!file_) throw failure("cannot write " + quote(target_.given) + ": writing it failed");
    if (sf_error(file_) != SF_ERR_NO_ERROR || stream_->error()) failed();
    const int container = format_ & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AU)
        stream_->end_audio();
    const int closed = sf_close(file_);
    file_ = nullptr;
    // An RF64 that stayed small enough for RIFF's sizes is a WAV again.
    if (closed == 0 && written_format_ != format_ && stream_->starts_with("RIFF"))
        written_format_ = format_;
    const bool sent = stream_->finish();
    if (closed != 0 || !sent) {
        temporary_.discard();
        throw failure("cannot write " + quote(target_.given) + ": " +
                      (stream_->error() ? library_text(std::strerror(stream_->error()))
                                        : library_text(sf_error_number(closed))));
    }
    closed_ = true;
}
