#include "report.h"

#include <array>
#include <cstdio>

#include "json.h"

namespace {

std::string number_text(double value) { return json_number(static_cast<float>(value)); }

// A fit's time in milliseconds, or NaN when it has none.
double fit_ms(const decay_fit &fit) { return fit.valid ? fit.time_s * 1000.0 : std::nan(""); }

struct figure_row {
    const char *name;
    const char *json_name;
    const decay_fit &fit;
};

std::array<figure_row, 3> figure_rows(const decay_analysis &analysis) {
    return {{{"EDT", "edt_ms", analysis.edt},
             {"T20", "t20_ms", analysis.t20},
             {"T30", "t30_ms", analysis.t30}}};
}

}  // namespace

void print_info_text(const info_report &report) {
    std::printf("module    %s\nprovider  %s, version %llu (0x%llx)\n", report.module.c_str(),
                report.provider_name.empty() ? "(none)" : report.provider_name.c_str(),
                static_cast<unsigned long long>(report.provider_version),
                static_cast<unsigned long long>(report.provider_version));
    for (const interface_report &interface : report.interfaces) {
        std::printf("\ninterface \"%s\", %zu entries\n", interface.name.c_str(),
                    interface.entries.size());
        std::printf("  %-10s  %-30s  %6s  %s\n", "type", "name", "token", "subtype");
        for (const entry_report &entry : interface.entries)
            std::printf("  %-10s  %-30s  %6s  %u (%s)\n", entry.type.c_str(), entry.name.c_str(),
                        entry.token ? std::to_string(*entry.token).c_str() : "-", entry.subtype,
                        entry.subtype_name.c_str());
    }
    std::printf("\nparameters\n  %-16s  %-5s  %8s  %s\n", "name", "unit", "default", "range");
    for (const parameter_report &parameter : report.parameters)
        std::printf("  %-16s  %-5s  %8s  %s to %s\n", parameter.name.c_str(),
                    parameter.unit.empty() ? "share" : parameter.unit.c_str(),
                    number_text(parameter.default_value).c_str(),
                    number_text(parameter.lower).c_str(), number_text(parameter.upper).c_str());
}

void print_info_json(const info_report &report) {
    std::printf("{\n  \"module\": %s,\n", json_string(report.module).c_str());
    std::printf("  \"provider\": {\"name\": %s, \"version\": %llu},\n",
                json_string(report.provider_name).c_str(),
                static_cast<unsigned long long>(report.provider_version));
    std::printf("  \"interfaces\": [\n");
    for (size_t i = 0; i < report.interfaces.size(); ++i) {
        const interface_report &interface = report.interfaces[i];
        std::printf("    {\"name\": %s, \"entries\": [\n", json_string(interface.name).c_str());
        for (size_t e = 0; e < interface.entries.size(); ++e) {
            const entry_report &entry = interface.entries[e];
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
    std::printf("  ]\n}\n");
}

void print_impulse_text(const impulse_report &report) {
    const decay_analysis &analysis = report.analysis;
    std::printf("%s: impulse response, %d Hz, %.2f s (%s)\n", report.output.c_str(), report.rate_hz,
                static_cast<double>(report.frames) / report.rate_hz, report.format.c_str());
    std::printf("Reverb Time set  %s ms (PreDelay %s ms, Mix %s)\n",
                number_text(report.time_ms).c_str(), number_text(report.predelay_ms).c_str(),
                number_text(report.mix).c_str());
    if (analysis.edc_db.empty()) {
        std::printf("no reverberated part to measure%s\n",
                    report.mix == 0.0f ? " (Reverb Mix 0)" : "");
        return;
    }
    std::printf("measured on the reverberated part, from its first arrival at %.1f ms:\n",
                1000.0 * static_cast<double>(analysis.onset) / report.rate_hz);
    for (const figure_row &row : figure_rows(analysis)) {
        // The fit's range, and the factor that takes its fall to 60 dB.
        if (row.fit.valid)
            std::printf("%-16s %.1f ms (%g to %g dB, x%g)\n", row.name, fit_ms(row.fit),
                        row.fit.upper_db, row.fit.lower_db,
                        60.0 / (row.fit.upper_db - row.fit.lower_db));
        else
            std::printf("%-16s n/a (no decay from %g to %g dB to fit)\n", row.name,
                        row.fit.upper_db, row.fit.lower_db);
    }
    if (!report.plot.empty()) std::printf("plot: %s\n", report.plot.c_str());
}

void print_impulse_json(const impulse_report &report) {
    const decay_analysis &analysis = report.analysis;
    const bool measured = !analysis.edc_db.empty();
    std::printf("{\n  \"output\": %s,\n  \"format\": %s,\n", json_string(report.output).c_str(),
                json_string(report.format).c_str());
    std::printf("  \"rate_hz\": %d,\n  \"frames\": %zu,\n  \"duration_s\": %s,\n", report.rate_hz,
                report.frames,
                json_number(static_cast<double>(report.frames) / report.rate_hz).c_str());
    std::printf("  \"reverb_time_ms\": %s,\n  \"predelay_ms\": %s,\n  \"mix\": %s,\n",
                number_text(report.time_ms).c_str(), number_text(report.predelay_ms).c_str(),
                number_text(report.mix).c_str());
    std::printf(
        "  \"measured_on\": \"reverberated part\",\n  \"first_arrival_ms\": %s,\n",
        measured
            ? json_number(1000.0 * static_cast<double>(analysis.onset) / report.rate_hz).c_str()
            : "null");
    for (const figure_row &row : figure_rows(analysis))
        std::printf("  \"%s\": %s,\n", row.json_name, json_number(fit_ms(row.fit)).c_str());
    std::printf("  \"plot\": %s\n}\n",
                report.plot.empty() ? "null" : json_string(report.plot).c_str());
}
