// The formats the program reads and writes through libsndfile: the
// containers an output can be and the names -t takes for them, what a
// format's samples are, and the sample rates the program takes.
#ifndef OMBREL_CLI_AUDIO_FORMATS_H
#define OMBREL_CLI_AUDIO_FORMATS_H

#include <sndfile.h>

#include <cstddef>
#include <string>

#include "cli/output_target.h"
#include "reverb/reverb_parameters.h"

// The sample rates the program renders at, for inputs and `impulse --rate`:
// a header stating another rate is refused rather than trusted with memory
// and disk.
inline constexpr int lowest_rate_hz = 1;
inline constexpr int highest_rate_hz = reverb_highest_rate_hz;

// The names -t takes, as the help and the messages list them.
inline constexpr const char *output_types_text =
    "wav, flac, ogg, opus, mp3, aiff, au, caf, w64 or rf64";

// The libsndfile format for an output path: the container from -t or the
// extension (wav, flac, ogg, opus, mp3, aiff/aif, au, caf, w64, rf64), the
// sample format from -b, else from `input_format` (the input's bit depth),
// 32-bit float when `want_float` or when there is no input (input_format 0).
// Throws failure for an unknown format, one this libsndfile cannot write, or
// a container that cannot hold what is asked.
struct output_request {
    std::string type;  // -t: a container's name; "" for the path's extension
    int bits = 0;      // -b: 8, 16, 24 or 32 integer bits; 0 for the input's
    bool want_float = false;
};
int output_format_for(const std::string &path, int input_format, const output_request &request);

// The container -t names for `target`, or for /dev/null without -t, WAV.
std::string type_for(const output_target &target, const std::string &type);

// Why a file of `format` cannot hold `channels` channels ("MP3 holds one or
// two channels, not 6"), or "" when it can.
std::string channels_refusal(int format, int channels);

// A short description of a format: "WAV 16-bit", "FLAC 24-bit", "WAV float".
std::string describe_format(int format);

// The bits of a format's integer samples (8, 16, 24 or 32), or 0 for float
// samples (float, double and the lossy codecs, which take floats).
int integer_bits(int format);

// Bytes a frame takes in the file, or 0 when the coding is not linear.
size_t bytes_per_frame(const SF_INFO &info);

#endif
