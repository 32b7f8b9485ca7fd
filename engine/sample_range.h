// Float input samples that the host mixer cannot hold: its values are signed
// 32-bit at 2^23 a unit, so it holds a sample beyond +-256 full scale at
// +-256 and renders a NaN or an infinity as 0. The front ends count them and
// say so.
#ifndef OMBREL_ENGINE_SAMPLE_RANGE_H
#define OMBREL_ENGINE_SAMPLE_RANGE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

struct out_of_range_count {
    size_t beyond = 0;  // every sample not within [-256, 256), NaN and infinities included
    size_t not_a_number = 0;
    size_t infinite = 0;
};

// Counts `count` samples (fewer than 2^32) into `into`. One pass that
// compares only, unless some lie out of range.
inline void count_out_of_range(const float *values, size_t count, out_of_range_count &into) {
    uint32_t beyond = 0;  // 32-bit lanes: twice the samples a step of 64-bit ones
    for (size_t i = 0; i < count; ++i) beyond += !((values[i] < 256.0f) & (values[i] >= -256.0f));
    if (beyond == 0) return;
    into.beyond += beyond;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] != values[i]) ++into.not_a_number;
        if (std::isinf(values[i])) ++into.infinite;
    }
}

// What became of them, said of `source` ("'in.wav'"): "3 samples of 'in.wav'
// lie beyond what the host mixer holds (+-256 full scale), 1 of them NaN:
// rendered as +-256, NaN as 0". Empty when there are none.
inline std::string out_of_range_text(const out_of_range_count &count, const std::string &source) {
    if (count.beyond == 0) return "";
    const bool one = count.beyond == 1;
    std::string line = std::to_string(count.beyond) + (one ? " sample of " : " samples of ") +
                       source + (one ? " lies" : " lie") +
                       " beyond what the host mixer holds (+-256 full scale)";
    const size_t nan = count.not_a_number, infinite = count.infinite;
    const size_t zeroed = nan + infinite;
    if (one && zeroed)
        line += nan ? ", a NaN" : ", an infinity";
    else if (zeroed)
        line += ", " + std::to_string(zeroed) + " of them " +
                (nan && infinite ? "NaN or infinite"
                 : nan           ? "NaN"
                                 : "infinite");
    const char *zeroed_kinds = nan && infinite ? "NaN and infinities" : nan ? "NaN" : "infinities";
    if (zeroed == count.beyond) return line + ": rendered as 0";
    return line + ": rendered as +-256" +
           (zeroed ? std::string(", ") + zeroed_kinds + " as 0" : "");
}

#endif
