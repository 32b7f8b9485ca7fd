// What the info and impulse commands find, gathered once and written either
// as text for a reader or as JSON for a program.
#ifndef OMBREL_CLI_REPORT_H
#define OMBREL_CLI_REPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decay.h"

struct entry_report {
    std::string type;  // "function", "attribute" or "preference"
    std::string name;
    std::optional<int32_t> token;  // none for a function
    uint32_t subtype;
    std::string subtype_name;
};

struct interface_report {
    std::string name;
    std::vector<entry_report> entries;
};

struct parameter_report {
    std::string name;
    int32_t token;
    std::string unit;
    float default_value;  // as a fresh instance reports it
    float lower;
    float upper;
};

struct info_report {
    std::string module;
    std::string provider_name;
    uint64_t provider_version;
    std::vector<interface_report> interfaces;
    std::vector<parameter_report> parameters;
};

void print_info_text(const info_report &report);
void print_info_json(const info_report &report);

struct impulse_report {
    std::string output;
    std::string format;
    int rate_hz;
    size_t frames;
    float time_ms;
    float predelay_ms;
    float mix;
    decay_analysis analysis;
    std::string plot;  // "" without a plot
};

void print_impulse_text(const impulse_report &report);
void print_impulse_json(const impulse_report &report);

#endif
