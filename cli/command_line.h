// The options the commands share, their help from the filter's parameter
// table and the tail rule, the checks of their values, and CLI11's own
// errors in the program's words.
#ifndef OMBREL_CLI_COMMAND_LINE_H
#define OMBREL_CLI_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "engine/filter_host.h"
#include "reverb/reverb_parameters.h"

// A number given for `option`, finite and within [lower, upper].
double number_argument(const std::string &option, const std::string &text, double lower,
                       double upper, const char *unit);

// A reverb parameter's option: its range and default from the filter's table.
struct parameter_option {
    const reverb_parameter &parameter;
    const char *flag;
    std::string text;
    CLI::Option *option = nullptr;

    double value(double program_default) const;
};

struct reverb_options {
    parameter_option time{*find_reverb_parameter(TOKEN_REVERB_TIME), "--time", {}};
    parameter_option predelay{*find_reverb_parameter(TOKEN_REVERB_PREDELAY), "--predelay", {}};
    parameter_option mix{*find_reverb_parameter(TOKEN_REVERB_MIX), "--mix", {}};
    double mix_default = find_reverb_parameter(TOKEN_REVERB_MIX)->default_value;
    std::string preset_name;

    // A preset's values, where one is named, in place of the defaults.
    reverb_settings settings() const;

    // The presets' names, for the help and for a name that is none of them.
    static std::string preset_names();
};

// --time, --predelay, --mix and --preset, Reverb Mix defaulting to `mix_default`.
void add_reverb_options(CLI::App *command, reverb_options &options, double mix_default);

// -q and --filter, which every command takes.
void add_common_options(CLI::App *command, common_options &common);

// --tail in seconds; none when not given (the tail rule decides).
struct tail_option {
    std::string text;
    CLI::Option *option = nullptr;

    std::optional<double> value() const;
};

// --tail, its range and its default from the tail rule.
void add_tail_option(CLI::App *command, tail_option &tail);

// -t, as sox has it: the output's format where its name has no extension
// ("-" for standard output), or another than its extension.
void add_type_option(CLI::App *command, std::string &type);

// CLI11's own texts, in the program's words.
std::string usage_text(const CLI::ParseError &error);

// Arguments no command took: the first one, named.
void refuse_extras(const CLI::App &command, const std::string &where);

#endif
