// What the commands share: the filter module they load, the lines that say
// what the filter and the encoder changed, an output's length from the tail
// rule, and the sink that writes rendered blocks to a file.
#ifndef OMBREL_CLI_COMMAND_STEPS_H
#define OMBREL_CLI_COMMAND_STEPS_H

#include <cstddef>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "engine/filter_host.h"
#include "engine/render_loop.h"

class sample_encoder;

// A value as the JSON and the summaries write it.
std::string number_text(float value);

// The filter module to load: --filter, else the default.
std::string module_path(const common_options &common);

// Says where the filter stored another value than the one asked for (a
// module whose ranges differ from the program's), read back through its
// attributes.
void report_clamping(const reverberator &reverb, bool quiet);

// Said even when quiet: each changed what was written.
void report_clipping(const sample_encoder &encoder, const output_file &out);

// The output's length from the input's and the tail rule: a fixed tail, or
// up to the rule's cap after the input.
output_length length_for(size_t input_least, std::optional<size_t> input_most,
                         const tail_policy &tail);

// Seconds of `frames` at `rate_hz`: "1.25 s".
std::string seconds_text(size_t frames, int rate_hz);

// Each rendered block written to `out`, with progress shown.
block_sink file_sink(output_file &out, progress_line &progress);

#endif
