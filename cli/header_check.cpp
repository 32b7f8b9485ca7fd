/*
 * Puts a failed open or an unusable rate into words that name the header field at fault.
 * open_failure_text() tries the channel count, the rate and the float width in that order, and
 * falls back on the library's own text when none explains the failure. The AIFF reader uses
 * pread(), so the descriptor's position, which its duplicates share, does not move.
 */
#include "cli/header_check.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/audio_formats.h"
#include "cli/sndfile_log.h"

namespace {

// An 80-bit IEEE extended number, as AIFF states its sample rate.
double extended_value(const unsigned char *bytes) {
    // The top bit of the first byte is the sign, and the exponent is biased by 16383. The mantissa
    // holds its leading 1 in bit 63, hence the further 63. For 48000 the exponent is 16398 and the
    // mantissa 48000 * 2^48, so ldexp() scales by 2^-48.
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | bytes[i];
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return bytes[0] & 0x80 ? -value : value;
}

uint32_t big_endian_32(const unsigned char *bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

std::optional<double> aiff_stated_rate(int fd) {
    unsigned char head[12];
    if (pread(fd, head, sizeof head, 0) != sizeof head || std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
        return std::nullopt;
    off_t at = sizeof head;
    // The bound ends the walk through a file made of very many tiny chunks.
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
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes. The
        // cast comes before the sum so that a size near 2^32 does not wrap.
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
