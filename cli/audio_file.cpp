#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "errors.h"

namespace {

// ---- Temporary files and interruption -------------------------------------

// Names of the temporary files in progress, for the signal handler: plain
// storage, written before the handler can need them.
constexpr size_t pending_slots = 4;
constexpr size_t pending_name_bytes = 4096;
char pending_names[pending_slots][pending_name_bytes];
volatile sig_atomic_t pending_used[pending_slots];

void on_interrupt(int signal_number) {
    for (size_t i = 0; i < pending_slots; ++i)
        if (pending_used[i]) unlink(pending_names[i]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remember_pending(const std::string &name) {
    if (name.size() >= pending_name_bytes) return;
    for (size_t i = 0; i < pending_slots; ++i)
        if (!pending_used[i]) {
            std::memcpy(pending_names[i], name.c_str(), name.size() + 1);
            pending_used[i] = 1;
            return;
        }
}

void forget_pending(const std::string &name) {
    for (size_t i = 0; i < pending_slots; ++i)
        if (pending_used[i] && name == pending_names[i]) pending_used[i] = 0;
}

// Creates an empty temporary file beside `path`; returns its descriptor.
int create_temporary(const std::string &path, std::string &temp_path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Failure("cannot write " + quoted(path) + ": Is a directory");
    std::string name = path + ".tmpXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure("cannot write " + quoted(path) + ": " + std::strerror(errno));
    remember_pending(name);
    // mkstemp creates the file private to its owner; an output is an ordinary file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temp_path = name;
    return fd;
}

// ---- Formats ----------------------------------------------------------------

std::string extension_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

struct Container {
    const char *extension;
    int major;
    int fixed_subtype;  // lossy codecs: the only choice; 0 otherwise
};

const Container containers[] = {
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
};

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

bool is_integer_subtype(int subtype) {
    return subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE &&
           subtype != SF_FORMAT_VORBIS && subtype != SF_FORMAT_OPUS;
}

}  // namespace

// ---- InputFile --------------------------------------------------------------

InputFile::InputFile(const std::string &path) : path_(path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        throw Failure("cannot read " + quoted(path) + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw Failure("cannot read " + quoted(path) + ": Is a directory");
    device_ = info.st_dev;
    inode_ = info.st_ino;
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) throw Failure("cannot read " + quoted(path) + ": " + sf_strerror(nullptr));
    if (info_.channels < 1 || info_.samplerate < 1) {
        sf_close(file_);
        throw Failure("cannot read " + quoted(path) + ": no channels or no sample rate");
    }
}

InputFile::~InputFile() { sf_close(file_); }

size_t InputFile::read(float *interleaved, size_t frames) {
    const sf_count_t got = sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames));
    if (got < static_cast<sf_count_t>(frames) && sf_error(file_) != SF_ERR_NO_ERROR)
        throw Failure("error reading " + quoted(path_) + ": " + sf_strerror(file_));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

bool InputFile::same_file(const std::string &other) const {
    struct stat info;
    return stat(other.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

// ---- Formats ----------------------------------------------------------------

int output_format_for(const std::string &path, int input_format, bool want_float) {
    const std::string extension = extension_of(path);
    const Container *container = nullptr;
    for (const Container &candidate : containers)
        if (extension == candidate.extension) container = &candidate;
    if (!container)
        throw Failure("unknown output format " +
                      quoted(extension.empty() ? path : "." + extension) +
                      " (use .wav, .flac, .ogg, .opus, .aiff, .au, .caf, .w64 or .rf64)");
    if (container->fixed_subtype) {
        const int format = container->major | container->fixed_subtype;
        if (!format_ok(format))
            throw Failure("this libsndfile cannot write " + quoted("." + extension) + " files");
        return format;
    }
    if (want_float) {
        if (!format_ok(container->major | SF_FORMAT_FLOAT))
            throw Failure("--float: " + quoted("." + extension) +
                          " files hold no float samples (use .wav, .aiff, .caf or .w64)");
        return container->major | SF_FORMAT_FLOAT;
    }
    const int wanted =
        input_format ? linear_subtype(input_format & SF_FORMAT_SUBMASK) : SF_FORMAT_FLOAT;
    const int candidates[] = {wanted, wanted == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : wanted,
                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    for (int subtype : candidates)
        if (format_ok(container->major | subtype)) return container->major | subtype;
    throw Failure("this libsndfile cannot write " + quoted("." + extension) + " files");
}

std::string describe_format(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    std::string text = major.extension ? major.extension : "?";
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

// ---- OutputFile -------------------------------------------------------------

OutputFile::OutputFile(const std::string &path, int format, int channels, int rate)
    : path_(path), channels_(channels), integer_(is_integer_subtype(format & SF_FORMAT_SUBMASK)) {
    const int fd = create_temporary(path, temp_path_);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        // libsndfile closes the descriptor it was given when it fails.
        const std::string reason = sf_strerror(nullptr);
        discard();
        throw Failure("cannot write " + quoted(path) + ": " + reason);
    }
    // Integer formats clip values beyond full scale instead of wrapping them.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    unlink(temp_path_.c_str());
    forget_pending(temp_path_);
}

void OutputFile::write(const float *interleaved, size_t frames) {
    if (integer_) {
        const size_t values = frames * static_cast<size_t>(channels_);
        for (size_t i = 0; i < values; ++i)
            if (interleaved[i] >= 1.0f || interleaved[i] < -1.0f) ++clipped_;
    }
    const sf_count_t written = sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames))
        throw Failure("cannot write " + quoted(path_) + ": " + sf_strerror(file_));
    frames_ += frames;
}

void OutputFile::commit() {
    sf_write_sync(file_);
    const int error = sf_error(file_);
    const std::string reason = sf_strerror(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (error != SF_ERR_NO_ERROR || closed != 0)
        throw Failure("cannot write " + quoted(path_) + ": " +
                      (error ? reason : sf_error_number(closed)));
    if (rename(temp_path_.c_str(), path_.c_str()) != 0)
        throw Failure("cannot write " + quoted(path_) + ": " + std::strerror(errno));
    forget_pending(temp_path_);
    committed_ = true;
}

// ---- Temporary files for other writers ----------------------------------------

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

ReservedFile::ReservedFile(const std::string &path) : path_(path) {
    close(create_temporary(path, temp_path_));
}

ReservedFile::~ReservedFile() { release(); }

void ReservedFile::release() {
    if (done_) return;
    unlink(temp_path_.c_str());
    forget_pending(temp_path_);
    done_ = true;
}

void ReservedFile::commit() {
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        release();
        throw Failure("cannot write " + quoted(path_) + ": " + reason);
    }
    forget_pending(temp_path_);
    done_ = true;
}
