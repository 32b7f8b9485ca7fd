// The little JSON the front ends write: strings and numbers.
#ifndef OMBREL_ENGINE_JSON_H
#define OMBREL_ENGINE_JSON_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

inline std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same value, without an exponent
// within the range of the program's figures; null when not finite.
template <class number_type>
std::string json_number(number_type value) {
    if (!std::isfinite(value)) return "null";
    const number_type magnitude = std::fabs(value);
    const bool plain =
        magnitude == 0 || (magnitude >= number_type(1e-4) && magnitude < number_type(1e15));
    char text[64];
    const auto result =
        plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

#endif
