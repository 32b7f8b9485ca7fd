// What the info and impulse commands find, gathered once and written either
// as text for a reader or as JSON for a program.
#ifndef OMBREL_CLI_REPORT_H
#define OMBREL_CLI_REPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decay.h"

struct EntryReport {
    std::string type;  // "function", "attribute" or "preference"
    std::string name;
    std::optional<int32_t> token;  // none for a function
    uint32_t subtype;
    std::string subtype_name;
};

struct InterfaceReport {
    std::string name;
    std::vector<EntryReport> entries;
};

struct ParameterReport {
    std::string name;
    int32_t token;
    std::string unit;
    float default_value;  // as a fresh instance reports it
    float lower;
    float upper;
};

struct InfoReport {
    std::string module;
    std::string provider_name;
    uint64_t provider_version;
    std::vector<InterfaceReport> interfaces;
    std::vector<ParameterReport> parameters;
};

void print_info_text(const InfoReport &report);
void print_info_json(const InfoReport &report);

struct ImpulseReport {
    std::string output;
    std::string format;
    int rate_hz;
    size_t frames;
    float time_ms;
    float predelay_ms;
    float mix;
    DecayAnalysis analysis;
    std::string plot;  // "" without a plot
};

void print_impulse_text(const ImpulseReport &report);
void print_impulse_json(const ImpulseReport &report);

#endif
