/*
 * Holds the steps around a render: choosing the filter module, bounding the output's length,
 * writing blocks and saying what was altered. file_sink passes each block to the output and then
 * to the progress line. report_clipping reads the encoder's count, so it belongs after the last
 * block.
 */
#include "cli/command_steps.h"

#include <bit>
#include <cstdio>

#include "cli/audio_formats.h"
#include "cli/filter_location.h"
#include "engine/errors.h"
#include "engine/json.h"
#include "engine/sample_encoder.h"
#include "reverb/reverb_parameters.h"

std::string number_text(float value) { return json_number(value); }

namespace {

std::string with_unit(float value, const reverb_parameter &parameter) {
    const std::string text = number_text(value);
    return parameter.unit[0] ? text + " " + parameter.unit : text;
}

}  // namespace

std::string module_path(const common_options &common) {
    return common.filter_path.empty() ? default_module_path() : common.filter_path;
}

void report_clamping(const reverberator &reverb, bool quiet) {
    if (quiet) return;
    for (const parameter_value &value : reverb.parameters()) {
        // Comparing bits and not floats makes a NaN equal to itself, so it is not reported when
        // stored as asked.
        if (std::bit_cast<uint32_t>(value.asked) == std::bit_cast<uint32_t>(value.stored)) continue;
        const reverb_parameter &parameter = *find_reverb_parameter(value.token);
        say(std::string(value.name) + " " + with_unit(value.asked, parameter) +
            " was not taken; the filter uses " + with_unit(value.stored, parameter));
    }
}

void report_clipping(const sample_encoder &encoder, const output_file &out) {
    if (encoder.clipped() == 0) return;
    say(std::to_string(encoder.clipped()) + (encoder.clipped() == 1 ? " sample" : " samples") +
        " clipped at full scale writing " + quote(out.name()) + " (" +
        describe_format(out.written_format()) + "); use --float or a lower --mix to keep them");
}

output_length length_for(size_t input_least, std::optional<size_t> input_most,
                         const tail_policy &tail) {
    output_length length{input_least + tail.frames.value_or(0), std::nullopt};
    // An unknown input length leaves at_most unset. With 96000 input frames, a fixed tail of 48000
    // gives 144000 for both bounds; without one, the upper bound is 96000 plus the cap. An empty
    // input gets no cap, only a fixed tail.
    if (input_most)
        length.at_most = *input_most + (tail.frames   ? *tail.frames
                                        : *input_most ? tail.cap_frames
                                                      : 0);
    return length;
}

std::string seconds_text(size_t frames, int rate_hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate_hz);
    return text;
}

block_sink file_sink(output_file &out, progress_line &progress) {
    // Both objects are held by reference and must outlive the sink.
    return [&out, &progress](const sample_encoder &block, size_t frames) {
        out.write(block, frames);
        progress.advance(frames);
    };
}
