// The program's commands. Each throws usage_error or failure with a one-line
// message; main maps them to exit statuses 2 and 1.
#ifndef OMBREL_CLI_COMMANDS_H
#define OMBREL_CLI_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/filter_host.h"

// A failure that the run's JSON document states already (the inputs of a
// batch that failed): said, but given no error document of its own.
struct reported_failure : failure {
    using failure::failure;
};

// The line that says why a run, or one input of a batch, failed: the
// exception's own words, "out of memory" for bad_alloc.
inline std::string failure_text(const std::exception &error) {
    return dynamic_cast<const std::bad_alloc *>(&error) ? "out of memory" : error.what();
}

struct common_options {
    std::string filter_path;  // empty: the default module
    bool quiet = false;
};

struct render_options {
    std::vector<std::string> inputs;
    std::string output;         // of the one input, without output_folder
    std::string output_folder;  // -o: each input's output there, named after it
    reverb_settings settings;
    std::optional<double> tail_s;  // empty: until the reverberation has rung out
    bool stereo = false;
    bool want_float = false;
    bool no_dither = false;
    bool ignore_length = false;         // read linear samples to the end of the file
    std::string type;                   // -t: the output's format, "" for its extension
    int bits = 0;                       // -b: integer bits of the output, 0 for the input's
    std::optional<double> compression;  // libsndfile's level, 0 to 1
    bool json = false;                  // the summary as JSON
    uint64_t max_memory_bytes = 0;      // --max-memory, 0 for the default ceiling
    size_t jobs = 1;                    // -j: inputs rendered at once, with -o
    bool show_progress = true;          // the bar, unless quiet (not in a worker)
};

struct impulse_options {
    std::string output;
    std::string type;  // -t: the response's format, "" for its extension
    int rate_hz = 48000;
    reverb_settings settings;
    std::string plot_path;
    bool json = false;
};

struct demo_options {
    std::string folder = "out";
    reverb_settings settings;
    std::optional<double> tail_s;
};

void run_render(const common_options &common, const render_options &options);
void run_impulse(const common_options &common, const impulse_options &options);
void run_info(const common_options &common, bool json);
void run_demo(const common_options &common, const demo_options &options);

#endif
