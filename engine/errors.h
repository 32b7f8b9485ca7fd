// The two kinds of failure the front ends report: a command line it cannot use
// (exit status 2) and a failure while running (exit status 1). Each carries
// the one line that names what is wrong.
#ifndef OMBREL_ENGINE_ERRORS_H
#define OMBREL_ENGINE_ERRORS_H

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system's text for an error number in the program's voice, lower case
// as every message is: "no such file or directory".
inline std::string system_text(int error_number) {
    std::string text = std::strerror(error_number);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// `text` quoted for a message: 'text'.
inline std::string quote(const std::string &text) { return "'" + text + "'"; }

#endif
