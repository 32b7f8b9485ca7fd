// ombrel impulse: the response to an impulse, its decay figures and plot.
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/audio_formats.h"
#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/output_target.h"
#include "cli/plot.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/temporary_file.h"
#include "engine/decay.h"
#include "engine/errors.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "reverb/reverb_parameters.h"

// Runs in three stages: settle the names and formats, render into an output that is not yet
// committed, then analyse, plot and commit. Anything thrown before the commits leaves neither file
// under its final name, so new steps that can fail belong ahead of them.
void run_impulse(const common_options &common, const impulse_options &options) {
    const output_target target = resolve_output(options.output);
    // The plot is checked and reserved first, so that a plot that cannot be
    // written fails before anything is.
    std::optional<output_target> plot_target;
    if (!options.plot_path.empty()) {
        plot_target = resolve_output(options.plot_path);
        // Compares the resolved targets rather than the two strings, since different spellings can
        // name one file.
        if (same_file(target, *plot_target))
            throw failure("refusing to draw the plot " + quote(options.plot_path) +
                          " over the response " + quote(options.output) + ": the same file");
    }
    const int format =
        output_format_for(options.output, 0, {type_for(target, options.type), 0, false});
    // Null without a plot, and used only under `plot_file`, which is set under the same condition.
    const char *device = plot_target ? plot_device_for(options.plot_path) : nullptr;
    std::optional<temporary_file> plot_file;
    if (plot_target) plot_file.emplace(*plot_target);
    filter_module module(module_path(common));
    reverberator reverb(module, options.rate_hz, 1, false, options.settings);
    report_clamping(reverb, common.quiet);
    const tail_policy tail = tail_rule(reverb, std::nullopt);
    sample_encoder encoder(integer_bits(format), false, 1, reverberator::block_frames);

    // The impulse counts as one frame of input, to which the tail is added; the progress total
    // below starts from the same 1.
    output_file out(target, format, 1, options.rate_hz, length_for(1, 1, tail));
    std::vector<int32_t> response;
    {
        // The braces end the progress line's life before the clipping report and the figures are
        // printed.
        progress_line progress("ombrel impulse", 1 + expected_tail_frames(reverb, tail),
                               common.quiet);
        // The same pass fills `response`, so the decay is analysed from memory and the written
        // file is never read back.
        render(reverb, impulse_source(), tail, encoder, file_sink(out, progress), &response);
        out.finish();
    }
    report_clipping(encoder, out);

    // Filled by position: the three stored values stand side by side, and swapping two would still
    // compile.
    impulse_report report{options.output,
                          describe_format(out.written_format()),
                          options.rate_hz,
                          response.size(),
                          reverb.stored(TOKEN_REVERB_TIME),
                          reverb.stored(TOKEN_REVERB_PREDELAY),
                          reverb.stored(TOKEN_REVERB_MIX),
                          analyse_decay(response, options.rate_hz),
                          options.plot_path};
    if (plot_file) {
        char title[128];
        // snprintf() cuts a title beyond 127 characters rather than overrun the array.
        std::snprintf(title, sizeof title, "Energy decay, Reverb Time %s ms at %d Hz",
                      number_text(report.time_ms).c_str(), options.rate_hz);
        plot_decay(report.analysis, title, device, *plot_file);
    }
    // Both files or neither: a plot that fails leaves no response.
    out.commit();
    if (plot_file) plot_file->commit();
    // Figures never go where the audio does.
    std::FILE *figures = target.standard_output ? stderr : stdout;
    if (options.json)
        print_impulse_json(report, figures);
    else
        print_impulse_text(report, figures);
}
