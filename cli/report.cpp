/*
 * Prints the program's results as aligned text or as JSON put together by hand with printf: what a
 * module offers, the measurements of an impulse response, render summaries and errors. The info
 * printers write to standard output, the others to the stream they are given. Both impulse
 * printers take their figures from figure_rows, fit_ms and impulse_note, so text and JSON agree. A
 * batch goes in two steps: render_json turns each report into one object's text, and
 * print_batch_json joins those texts into an array.
 */
#include "cli/report.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/decay_note.h"
#include "engine/json.h"
#include "reverb/reverb_presets.h"

namespace {

// The value is rounded to float before it is formatted, so detail past about seven significant
// digits is lost.
std::string number_text(double value) { return json_number(static_cast<float>(value)); }

// A fit's time in milliseconds, or NaN when it has none.
double fit_ms(const decay_fit &fit) { return fit.valid ? fit.time_s * 1000.0 : std::nan(""); }

// fit refers into the decay_analysis the row was made from, so a row must not outlive that
// analysis. The printers use their rows while the report that holds it is still in scope.
struct figure_row {
    const char *name;
    const char *json_name;
    const decay_fit &fit;
};

// The one place that pairs a figure with its text label and its JSON key; a row added here, with
// the array's size raised, appears in both impulse printers.
std::array<figure_row, 3> figure_rows(const decay_analysis &analysis) {
    return {{{"EDT", "edt_ms", analysis.edt},
             {"T20", "t20_ms", analysis.t20},
             {"T30", "t30_ms", analysis.t30}}};
}

}  // namespace

void print_info_text(const info_report &report) {
    // The casts make the version match %llu and %llx whatever integer type the report holds it in.
    std::printf("module    %s\nprovider  %s, version %llu (0x%llx)\n", report.module.c_str(),
                report.provider_name.empty() ? "(none)" : report.provider_name.c_str(),
                static_cast<unsigned long long>(report.provider_version),
                static_cast<unsigned long long>(report.provider_version));
    for (const interface_report &interface : report.interfaces) {
        std::printf("\ninterface \"%s\", %zu entries\n", interface.name.c_str(),
                    interface.entries.size());
        // The widths here are repeated in the row format below and must change together, or the
        // columns no longer line up.
        std::printf("  %-10s  %-30s  %6s  %s\n", "type", "name", "token", "subtype");
        for (const entry_report &entry : interface.entries)
            std::printf("  %-10s  %-30s  %6s  %u (%s)\n", entry.type.c_str(), entry.name.c_str(),
                        entry.token ? std::to_string(*entry.token).c_str() : "-", entry.subtype,
                        entry.subtype_name.c_str());
    }
    // The unit comes from the parameter table by token, so each reported token must be one that
    // find_reverb_parameter knows: its result is dereferenced directly.
    std::printf("\nparameters\n  %-16s  %-5s  %8s  %s\n", "name", "unit", "default", "range");
    for (const parameter_report &parameter : report.parameters)
        std::printf("  %-16s  %-5s  %8s  %s to %s\n", parameter.name.c_str(),
                    reverb_unit_text(*find_reverb_parameter(parameter.token)),
                    number_text(parameter.default_value).c_str(),
                    number_text(parameter.lower).c_str(), number_text(parameter.upper).c_str());
    std::printf("\npresets (--preset NAME)\n  %-12s  %-14s", "name", "label");
    for (const reverb_parameter &parameter : reverb_parameters)
        std::printf("  %15s", parameter.name);
    std::printf("\n");
    // Values are matched to the column headings by index alone: values[i] belongs to
    // reverb_parameters[i], so a preset must list its values in the order of that table.
    for (const reverb_preset &preset : reverb_presets) {
        std::printf("  %-12s  %-14s", preset.key, preset.label);
        for (int32_t i = 0; i < reverb_parameter_count; ++i)
            std::printf("  %15s", number_text(preset.values[i]).c_str());
        std::printf("\n");
    }
}

void print_info_json(const info_report &report) {
    std::printf("{\n  \"module\": %s,\n", json_string(report.module).c_str());
    std::printf("  \"provider\": {\"name\": %s, \"version\": %llu},\n",
                json_string(report.provider_name).c_str(),
                static_cast<unsigned long long>(report.provider_version));
    std::printf("  \"interfaces\": [\n");
    // JSON allows no comma after the last element, hence the test of i + 1 against the size: of
    // three interfaces, 0 and 1 get a comma and 2 gets none. The loops below do the same.
    for (size_t i = 0; i < report.interfaces.size(); ++i) {
        const interface_report &interface = report.interfaces[i];
        std::printf("    {\"name\": %s, \"entries\": [\n", json_string(interface.name).c_str());
        for (size_t e = 0; e < interface.entries.size(); ++e) {
            const entry_report &entry = interface.entries[e];
            // The c_str() pointers point into temporary strings, which live until this whole call
            // has ended; keeping one in a variable for later use would leave it dangling. An entry
            // without a token gives null here, where the text form shows a dash.
            std::printf(
                "      {\"type\": %s, \"name\": %s, \"token\": %s, \"subtype\": %u, "
                "\"subtype_name\": %s}%s\n",
                json_string(entry.type).c_str(), json_string(entry.name).c_str(),
                entry.token ? std::to_string(*entry.token).c_str() : "null", entry.subtype,
                json_string(entry.subtype_name).c_str(),
                e + 1 < interface.entries.size() ? "," : "");
        }
        std::printf("    ]}%s\n", i + 1 < report.interfaces.size() ? "," : "");
    }
    std::printf("  ],\n  \"parameters\": [\n");
    for (size_t p = 0; p < report.parameters.size(); ++p) {
        const parameter_report &parameter = report.parameters[p];
        std::printf(
            "    {\"name\": %s, \"token\": %d, \"unit\": %s, \"default\": %s, \"min\": %s, "
            "\"max\": %s}%s\n",
            json_string(parameter.name).c_str(), parameter.token,
            json_string(parameter.unit).c_str(), number_text(parameter.default_value).c_str(),
            number_text(parameter.lower).c_str(), number_text(parameter.upper).c_str(),
            p + 1 < report.parameters.size() ? "," : "");
    }
    std::printf("  ],\n  \"presets\": [\n");
    for (size_t p = 0; p < std::size(reverb_presets); ++p) {
        const reverb_preset &preset = reverb_presets[p];
        std::printf("    {\"name\": %s, \"label\": %s, \"values\": {",
                    json_string(preset.key).c_str(), json_string(preset.label).c_str());
        // Here the comma goes before each value but the first, as the object is written on one
        // line. The keys come from reverb_parameters by the same index as the values.
        for (int32_t v = 0; v < reverb_parameter_count; ++v)
            std::printf("%s%s: %s", v ? ", " : "", json_string(reverb_parameters[v].name).c_str(),
                        number_text(preset.values[v]).c_str());
        std::printf("}}%s\n", p + 1 < std::size(reverb_presets) ? "," : "");
    }
    std::printf("  ]\n}\n");
}

void print_impulse_text(const impulse_report &report, std::FILE *out) {
    const decay_analysis &analysis = report.analysis;
    std::fprintf(out, "%s: impulse response, %d Hz, %.2f s (%s)\n", report.output.c_str(),
                 report.rate_hz, static_cast<double>(report.frames) / report.rate_hz,
                 report.format.c_str());
    std::fprintf(out, "Reverb Time set  %s ms (PreDelay %s ms, Mix %s)\n",
                 number_text(report.time_ms).c_str(), number_text(report.predelay_ms).c_str(),
                 number_text(report.mix).c_str());
    // An empty decay curve means nothing was measured, so the function ends here with an
    // explanation, and the figures, the note and the plot line are left out.
    if (analysis.edc_db.empty()) {
        std::fprintf(out, "%s\n", no_reverberated_part_text(report.mix).c_str());
        return;
    }
    // onset is a frame index: 2400 at 48000 Hz gives 50.0 ms.
    std::fprintf(out, "measured on the reverberated part, from its first arrival at %.1f ms:\n",
                 1000.0 * static_cast<double>(analysis.onset) / report.rate_hz);
    // A fit from -5 to -25 dB covers 20 dB, so its factor is 60 / 20, printed as x3. A figure
    // without a valid fit still gets a row, with the range that was tried.
    for (const figure_row &row : figure_rows(analysis)) {
        // The fit's range, and the factor that takes its fall to 60 dB.
        if (row.fit.valid)
            std::fprintf(out, "%-16s %.1f ms (%g to %g dB, x%g)\n", row.name, fit_ms(row.fit),
                         row.fit.upper_db, row.fit.lower_db,
                         60.0 / (row.fit.upper_db - row.fit.lower_db));
        else
            std::fprintf(out, "%-16s n/a (no decay from %g to %g dB to fit)\n", row.name,
                         row.fit.upper_db, row.fit.lower_db);
    }
    const std::string note = impulse_note(report);
    if (!note.empty()) std::fprintf(out, "note: %s\n", note.c_str());
    if (!report.plot.empty()) std::fprintf(out, "plot: %s\n", report.plot.c_str());
}

// The keys are the same whether or not anything was measured, so a reader can rely on them; absent
// values become null instead of being dropped.
void print_impulse_json(const impulse_report &report, std::FILE *out) {
    const decay_analysis &analysis = report.analysis;
    const bool measured = !analysis.edc_db.empty();
    std::fprintf(out, "{\n  \"output\": %s,\n  \"format\": %s,\n",
                 json_string(report.output).c_str(), json_string(report.format).c_str());
    // The cast keeps the fraction: 72000 frames at 48000 Hz last 1.5 s, where integer division
    // would give 1.
    std::fprintf(out, "  \"rate_hz\": %d,\n  \"frames\": %zu,\n  \"duration_s\": %s,\n",
                 report.rate_hz, report.frames,
                 json_number(static_cast<double>(report.frames) / report.rate_hz).c_str());
    std::fprintf(out, "  \"reverb_time_ms\": %s,\n  \"predelay_ms\": %s,\n  \"mix\": %s,\n",
                 number_text(report.time_ms).c_str(), number_text(report.predelay_ms).c_str(),
                 number_text(report.mix).c_str());
    std::fprintf(
        out, "  \"measured_on\": \"reverberated part\",\n  \"first_arrival_ms\": %s,\n",
        measured
            ? json_number(1000.0 * static_cast<double>(analysis.onset) / report.rate_hz).c_str()
            : "null");
    // An invalid fit arrives at json_number as NaN, since fit_ms has no time to return for it.
    for (const figure_row &row : figure_rows(analysis))
        std::fprintf(out, "  \"%s\": %s,\n", row.json_name, json_number(fit_ms(row.fit)).c_str());
    const std::string note = impulse_note(report);
    std::fprintf(out, "  \"note\": %s,\n", note.empty() ? "null" : json_string(note).c_str());
    std::fprintf(out, "  \"plot\": %s\n}\n",
                 report.plot.empty() ? "null" : json_string(report.plot).c_str());
}

std::string impulse_note(const impulse_report &report) {
    return decay_note(report.analysis, report.time_ms);
}

// as_list adds the brackets, the indent and the commas between objects. Without it objects follow
// each other with no separator, so the result is one JSON value only when a single report is
// passed.
void print_render_json(const std::vector<render_report> &reports, bool as_list, std::FILE *out) {
    if (as_list) std::fprintf(out, "[\n");
    for (size_t i = 0; i < reports.size(); ++i) {
        const render_report &r = reports[i];
        const char *indent = as_list ? "  " : "";
        std::fprintf(out, "%s{\"input\": %s, \"output\": %s, ", indent,
                     json_string(r.input).c_str(), json_string(r.output).c_str());
        // A failed render has just its paths and the error, as its other fields were never filled
        // in. The error key is present in both forms, null on success, so it can be tested first.
        if (!r.error.empty()) {
            std::fprintf(out, "\"error\": %s}", json_string(r.error).c_str());
        } else {
            const double rate = r.rate_hz;
            // With 120000 frames written for 96000 read at 48000 Hz, duration_s is 2.5 and tail_s
            // is 0.5. A peak of 4194304 is half of 8388608, about -6.02 dBFS; a peak of 0 gives
            // null because minus infinity is not a JSON number.
            std::fprintf(
                out,
                "\"error\": null, \"format\": %s, \"dithered\": %s, \"channels\": %d, "
                "\"rate_hz\": %d, \"frames\": %zu, \"duration_s\": %s, \"tail_s\": %s, "
                "\"peak_dbfs\": %s, \"clipped\": %zu, \"overflowed\": %zu, ",
                json_string(r.format).c_str(), r.dithered ? "true" : "false", r.channels, r.rate_hz,
                r.frames, json_number(static_cast<double>(r.frames) / rate).c_str(),
                json_number(static_cast<double>(r.frames - r.input_frames) / rate).c_str(),
                r.peak
                    ? json_number(static_cast<float>(20.0 * std::log10(r.peak / 8388608.0))).c_str()
                    : "null",
                r.clipped, r.overflowed);
            std::string left_out;
            for (const std::string &piece : r.metadata_left_out)
                left_out += (left_out.empty() ? "" : ", ") + json_string(piece);
            std::fprintf(out, "\"metadata_left_out\": [%s], \"damage\": ", left_out.c_str());
            // printf does not treat braces specially: of the two at the end, the first closes the
            // damage object and the second the whole report. The null form needs only the second.
            if (r.damaged)
                std::fprintf(out, "{\"frames_stated\": %zu, \"frames_read\": %zu}}",
                             r.frames_stated, r.frames_read);
            else
                std::fprintf(out, "null}");
        }
        std::fprintf(out, "%s\n", as_list && i + 1 < reports.size() ? "," : "");
    }
    if (as_list) std::fprintf(out, "]\n");
}

void print_error_json(const std::string &command, const std::string &message, int status,
                      std::FILE *out) {
    // An empty command name, as when the error belongs to no command, is written as null.
    std::fprintf(out, "{\"command\": %s, \"error\": {\"message\": %s, \"status\": %d}}\n",
                 command.empty() ? "null" : json_string(command).c_str(),
                 json_string(message).c_str(), status);
}

// Reuses print_render_json by letting it write into memory. The newline it ends with is stripped
// so that print_batch_json can put a comma right after the object.
std::string render_json(const render_report &report) {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *memory = open_memstream(&text, &size);
    if (!memory) throw std::bad_alloc();
    print_render_json({report}, false, memory);
    // The stream must be closed before text and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer then belongs to this function, which copies it and
    // frees it.
    std::fclose(memory);
    std::string object(text, size);
    std::free(text);
    while (!object.empty() && object.back() == '\n') object.pop_back();
    return object;
}

// Each text must be a complete JSON object without a trailing newline, as render_json returns it;
// it is written unchanged. No objects give an empty array.
void print_batch_json(const std::vector<std::string> &objects, std::FILE *out) {
    std::fprintf(out, "[\n");
    for (size_t i = 0; i < objects.size(); ++i)
        std::fprintf(out, "  %s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
    std::fprintf(out, "]\n");
}
