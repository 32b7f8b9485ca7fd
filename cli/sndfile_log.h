// What libsndfile says of a file: its log, read for what it noticed while
// it opened and read the file, and its texts in the program's voice.
#ifndef OMBREL_CLI_SNDFILE_LOG_H
#define OMBREL_CLI_SNDFILE_LOG_H

#include <sndfile.h>

#include <optional>
#include <string>

// libsndfile's log of a file (or, for nullptr, of the last open that failed).
std::string log_of(SNDFILE *file);

// The first value the log gives for a header field, as a number.
std::optional<long long> logged_number(const std::string &log, const std::string &wanted);

// A 32-bit header field that libsndfile logs as signed, as the file holds it.
long long as_unsigned_field(long long value);

// What libsndfile noticed while it opened and read a file, from its log: how
// many bytes a header promised beyond those present, and what a decoder
// reported.
struct log_findings {
    unsigned long long missing_bytes = 0;
    unsigned long long pcm_end = 0;      // Ogg: the last frame the stream names
    std::optional<long long> data_size;  // AU: the data size stated, as logged
    bool ogg_unended = false;            // no page with the end-of-stream flag met
    std::string reason;
};

log_findings read_log(SNDFILE *file);

// libsndfile's text in the program's voice: no "Error : " or "System error : "
// before it, no full stop after it, lower case unless it starts with a name.
std::string library_text(const char *text);

#endif
