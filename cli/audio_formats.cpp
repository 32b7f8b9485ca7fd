/*
 * Chooses and describes libsndfile formats, each an int that packs a container and a sample
 * coding. A request becomes a format by looking its type or extension up in the container table,
 * then trying codings in order of preference until libsndfile accepts one, so what can be written
 * is settled by asking the library. The channel count is left out of that choice and tested
 * separately. Nothing here opens a file or keeps state between calls.
 */
#include "cli/audio_formats.h"

#include <cctype>
#include <string>

#include "cli/output_target.h"
#include "engine/errors.h"

namespace {

struct container_format {
    const char *extension;
    int major;
    int fixed_subtype;  // lossy codecs: the only choice; 0 otherwise
};

// Names are matched exactly, without a dot. Some share a container and differ only in coding, as
// ogg and opus do. The messages list the names separately, so a new container must be added there
// too.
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

// Probes with one channel, so that a container's channel bound cannot make its format look
// unsupported; channels_refusal deals with the count.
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
        // 20 bits go up to 24, so none are lost. 16-bit ALAC needs no case, as the default already
        // gives 16 bits.
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_DWVW_24: return SF_FORMAT_PCM_24;
        case SF_FORMAT_ALAC_32: return SF_FORMAT_PCM_32;
        default: return SF_FORMAT_PCM_16;
    }
}

}  // namespace

// A 24-bit stereo frame takes 3 * 2 = 6 bytes; companded samples count as one stored byte each.
// Callers must handle 0 before dividing by the result.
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
    // These codecs have a single coding and take floats, so want_float changes nothing here, while
    // a bit count is refused.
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
    // Float is decided before the bit count, so it wins when a request sets both.
    if (request.want_float) {
        if (!format_ok(container->major | SF_FORMAT_FLOAT))
            throw failure("--float: " + named +
                          " files hold no float samples (use .wav, .aiff, .caf or .w64)");
        return container->major | SF_FORMAT_FLOAT;
    }
    if (request.bits) {
        // Any count other than 8, 16 and 24 becomes 32-bit here, so the request must already hold
        // one of the documented values.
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
    // Unlike an explicit request, this one may settle for another coding. A float input going to
    // FLAC, which holds no floats, fails the first two candidates and becomes 24-bit; a 16-bit
    // input stays 16-bit. 24 comes before 16 to keep more of each sample.
    const int wanted =
        input_format ? linear_subtype(input_format & SF_FORMAT_SUBMASK) : SF_FORMAT_FLOAT;
    const int candidates[] = {wanted, wanted == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : wanted,
                              SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    for (int subtype : candidates)
        if (format_ok(container->major | subtype)) return container->major | subtype;
    throw failure("this libsndfile cannot write " + named + " files");
}

std::string type_for(const output_target &target, const std::string &type) {
    return type.empty() && target.null_device ? "wav" : type;
}

std::string channels_refusal(int format, int channels) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.format = format;
    info.channels = channels;
    if (sf_format_check(&info)) return "";
    // The most it holds: libsndfile knows each format's bound.
    int most = 0;
    // Counting down makes the first accepted count the largest below the refused one: for 6
    // channels in an MP3, 5, 4 and 3 fail and 2 gives "one or two channels".
    for (int fewer = channels - 1; fewer >= 1 && most == 0; --fewer) {
        info.channels = fewer;
        if (sf_format_check(&info)) most = fewer;
    }
    if (most == 0) return "";  // not the channels: the format says why when opened
    const std::string container = describe_format(format & SF_FORMAT_TYPEMASK);
    const std::string held = most == 1   ? "one channel"
                             : most == 2 ? "one or two channels"
                                         : "1 to " + std::to_string(most) + " channels";
    return container + " holds " + held + ", not " + std::to_string(channels);
}

std::string describe_format(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    // MPEG is named here, not by libsndfile. The extension is null for a container the library
    // does not know, and a std::string cannot be built from null.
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

// Companded, adaptive and ALAC codings give 0 as well, so 0 alone does not prove that the samples
// are floats.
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
