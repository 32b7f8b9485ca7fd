// What the commands find, gathered once and written either as text for a
// reader or as JSON for a program, in the shapes that cli/ombrel-json.schema.json
// states.
#ifndef OMBREL_CLI_REPORT_H
#define OMBREL_CLI_REPORT_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/decay.h"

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

// The figures, to `out` (standard error where the response itself goes to
// standard output).
void print_impulse_text(const impulse_report &report, std::FILE *out = stdout);
void print_impulse_json(const impulse_report &report, std::FILE *out = stdout);

// Where T30 lies more than 20% from the Reverb Time set, one sentence saying
// so and why; "" otherwise.
std::string impulse_note(const impulse_report &report);

// What one render wrote, or why it failed.
struct render_report {
    std::string input;
    std::string output;
    std::string error;  // "" when it was written
    std::string format;
    bool dithered = false;
    int channels = 0;
    int rate_hz = 0;
    size_t frames = 0;
    size_t input_frames = 0;
    uint32_t peak = 0;  // the largest host value's magnitude (full scale 2^23)
    size_t clipped = 0;
    size_t overflowed = 0;
    std::vector<std::string> metadata_left_out;  // as the "left out" line names them
    // A truncated or damaged input, or one holding more than its header
    // states: the frames stated and read.
    bool damaged = false;
    size_t frames_stated = 0;
    size_t frames_read = 0;
};

// One object, or with `as_list` an array of them, one per input.
void print_render_json(const std::vector<render_report> &reports, bool as_list, std::FILE *out);

// The one object of a report, without its line's end.
std::string render_json(const render_report &report);

// A batch's array of the objects render_json gave, in their order.
void print_batch_json(const std::vector<std::string> &objects, std::FILE *out);

// The document of a run with --json that failed or could not start:
// {"command": NAME or null, "error": {"message": TEXT, "status": 1 or 2}}.
void print_error_json(const std::string &command, const std::string &message, int status,
                      std::FILE *out);

#endif
