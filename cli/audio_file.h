// Audio files through libsndfile, always as float frames (full scale 1.0).
// An output is written to a temporary file in its own folder and renamed over
// the output's name only when it is complete; on any failure, and on SIGINT,
// SIGTERM or SIGHUP, the temporary file is removed.
#ifndef OMBREL_CLI_AUDIO_FILE_H
#define OMBREL_CLI_AUDIO_FILE_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

class InputFile {
   public:
    explicit InputFile(const std::string &path);  // throws Failure
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }
    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    sf_count_t frames() const { return info_.frames; }
    int format() const { return info_.format; }

    // Reads up to `frames` interleaved frames; returns how many were read (0 at
    // the end). Throws Failure on a read error.
    size_t read(float *interleaved, size_t frames);

    // Whether `other` names this same file (device and inode).
    bool same_file(const std::string &other) const;

   private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The libsndfile format for an output path: the container from the extension
// (wav, flac, ogg, opus, aiff/aif, au, caf, w64), the sample format from
// `input_format` (the input's bit depth), 32-bit float when `want_float` or
// when there is no input (input_format 0). Throws Failure for an unknown
// extension or a container that cannot hold what is asked.
int output_format_for(const std::string &path, int input_format, bool want_float);

// A short description of a format: "WAV 16-bit", "FLAC 24-bit", "WAV float".
std::string describe_format(int format);

class OutputFile {
   public:
    OutputFile(const std::string &path, int format, int channels, int rate);  // throws Failure
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Writes interleaved frames, counting the values an integer format clips.
    void write(const float *interleaved, size_t frames);

    // Finishes the file and renames it over the output's name.
    void commit();

    const std::string &path() const { return path_; }
    bool clips() const { return integer_; }
    size_t clipped() const { return clipped_; }
    size_t frames_written() const { return frames_; }

   private:
    void discard();

    std::string path_;
    std::string temp_path_;
    SNDFILE *file_ = nullptr;
    int channels_;
    bool integer_;
    bool committed_ = false;
    size_t clipped_ = 0;
    size_t frames_ = 0;
};

// Installs the handlers that remove pending temporary files when the program
// is interrupted, and makes an oversized write fail with EFBIG rather than
// kill the program.
void install_cleanup_handlers();

// A temporary file beside `path` (created empty, mode 0666 less the umask)
// for a writer that opens files by name. Removed unless committed, and when
// the program is interrupted.
class ReservedFile {
   public:
    explicit ReservedFile(const std::string &path);  // throws Failure
    ~ReservedFile();
    ReservedFile(const ReservedFile &) = delete;
    ReservedFile &operator=(const ReservedFile &) = delete;

    const std::string &temp_path() const { return temp_path_; }
    void commit();  // renames it over the path; throws Failure
    void release();

   private:
    std::string path_;
    std::string temp_path_;
    bool done_ = false;
};

#endif
