// The two kinds of failure the front ends report: a command line it cannot use
// (exit status 2) and a failure while running (exit status 1). Each carries
// the one line that names what is wrong.
#ifndef OMBREL_ENGINE_ERRORS_H
#define OMBREL_ENGINE_ERRORS_H

#include <stdexcept>
#include <string>

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `text` quoted for a message: 'text'.
inline std::string quote(const std::string &text) { return "'" + text + "'"; }

#endif
