// What a file's header states where libsndfile does not say it, or says it
// in its own words: an AIFF's sample rate, and why an open failed.
#ifndef OMBREL_CLI_HEADER_CHECK_H
#define OMBREL_CLI_HEADER_CHECK_H

#include <optional>
#include <string>

// The sample rate an AIFF file's COMM chunk states, which libsndfile reads as
// 1 Hz when it is 0; nullopt for another file or one it cannot find in.
std::optional<double> aiff_stated_rate(int fd);

// Why a stated rate is refused: "its header states a sample rate of ...".
std::string rate_refusal(double rate_hz);

// Why libsndfile could not open a file, said of the header field that is
// wrong where its log names one, in place of its own text ("SF_INFO struct
// incomplete", "unspecified internal error").
std::string open_failure_text(int fd, const char *library);

#endif
