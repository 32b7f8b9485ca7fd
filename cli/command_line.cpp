/*
 * Declares the shared options with CLI11 and turns their text into checked values. The add_
 * functions bind each option to a variable of the caller's and, for numbers, keep the CLI::Option
 * pointer. value() and settings() use both once parsing is done, so those structs must stay in
 * place from declaration to use. Numbers are parsed by number_argument and not by CLI11, which
 * gives their errors one wording.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cli/audio_formats.h"
#include "engine/errors.h"
#include "engine/json.h"
#include "engine/render_loop.h"
#include "reverb/reverb_presets.h"

namespace {

std::string range_text(double lower, double upper, const char *unit) {
    return json_number(static_cast<float>(lower)) + " to " +
           json_number(static_cast<float>(upper)) + (unit[0] ? std::string(" ") + unit : "");
}

}  // namespace

double number_argument(const std::string &option, const std::string &text, double lower,
                       double upper, const char *unit) {
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The parse must have moved and reached the terminator: "12ms" stops at the m and is refused.
    if (text.empty() || end == text.c_str() || *end != '\0')
        throw usage_error(option + ": " + quote(text) + " is not a number");
    // strtod also takes "inf" and "nan" and turns "1e999" into infinity. This test has to precede
    // the range check, as a NaN compares false with both bounds and would pass it.
    if (!std::isfinite(value))
        throw usage_error(option + ": " + quote(text) + " is not a finite number");
    if (value < lower || value > upper)
        throw usage_error(option + ": " + text + " is outside " + range_text(lower, upper, unit));
    return value;
}

double parameter_option::value(double program_default) const {
    // Counting uses tells an option that was not given from one given empty, which number_argument
    // refuses. `option` is null until add_parameter sets it. The default is returned without a
    // range check.
    if (option->count() == 0) return program_default;
    return number_argument(flag, text, parameter.lower, parameter.upper, parameter.unit);
}

reverb_settings reverb_options::settings() const {
    const reverb_preset *preset = nullptr;
    if (!preset_name.empty()) {
        preset = find_reverb_preset(preset_name.c_str());
        if (!preset)
            throw usage_error("--preset: " + quote(preset_name) + " is not a preset (" +
                              preset_names() + ")");
    }
    const auto start = [preset](const parameter_option &option, double otherwise) {
        // The parameter is a reference into reverb_parameters, so its distance from the table's
        // start is its index, and a preset's values must follow the table's order. A copy of the
        // parameter would break this subtraction.
        return preset ? double{preset->values[&option.parameter - reverb_parameters]} : otherwise;
    };
    // An explicit option wins over the preset, and the preset over the default: a preset with
    // --mix alone keeps the preset's time and predelay.
    return {time.value(start(time, time.parameter.default_value)),
            predelay.value(start(predelay, predelay.parameter.default_value)),
            mix.value(start(mix, mix_default))};
}

std::string reverb_options::preset_names() {
    std::string names;
    for (const reverb_preset &preset : reverb_presets)
        names += (names.empty() ? "" : ", ") + std::string(preset.key);
    return names;
}

namespace {

void add_parameter(CLI::App *command, parameter_option &option, const char *what,
                   double program_default, const char *value_name) {
    const reverb_parameter &parameter = option.parameter;
    // CLI11 holds a reference to option.text, and the pointer kept here lets value() ask whether
    // the option was given.
    option.option =
        command
            ->add_option(option.flag, option.text,
                         std::string(what) + ", " +
                             range_text(parameter.lower, parameter.upper, parameter.unit) +
                             " (default " + json_number(static_cast<float>(program_default)) + ")")
            ->option_text(value_name);
}

}  // namespace

void add_reverb_options(CLI::App *command, reverb_options &options, double mix_default) {
    options.mix_default = mix_default;
    add_parameter(command, options.time, "Reverb Time, the decay to -60 dB",
                  options.time.parameter.default_value, "MS");
    add_parameter(command, options.predelay, "Reverb PreDelay",
                  options.predelay.parameter.default_value, "MS");
    add_parameter(command, options.mix, "Reverb Mix, the share of reverberated sound", mix_default,
                  "X");
    command
        ->add_option("--preset", options.preset_name,
                     "Start from a preset (" + reverb_options::preset_names() +
                         "; ombrel info lists them); --time, --predelay and --mix change it")
        ->option_text("NAME");
}

void add_common_options(CLI::App *command, common_options &common) {
    command->add_flag("-q,--quiet", common.quiet,
                      "No progress bar and no chatter; results and warnings still appear");
    command
        ->add_option("--filter", common.filter_path,
                     "The filter module to load (default: $OMBREL_FILTER, else ombrel.so next to "
                     "this program or in ../lib/ombrel from its folder)")
        ->option_text("PATH");
}

std::optional<double> tail_option::value() const {
    // No value leaves the tail rule to decide, whereas "--tail 0" returns 0 and asks for no tail
    // at all.
    if (option->count() == 0) return std::nullopt;
    return number_argument("--tail", text, 0.0, tail_limit_s, "s");
}

void add_tail_option(CLI::App *command, tail_option &tail) {
    tail.option =
        command
            ->add_option("--tail", tail.text,
                         "Render this long after the input, 0 to " + json_number(tail_limit_s) +
                             " s (default: until the reverberation has rung out, at "
                             "most " +
                             json_number(tail_cap_s) + " s)")
            ->option_text("SECONDS");
}

void add_type_option(CLI::App *command, std::string &type) {
    command
        ->add_option("-t,--type", type,
                     std::string("The output's format, whatever its name: ") + output_types_text +
                         " (needed for - and /dev/stdout)")
        ->option_text("FORMAT")
        ->transform([](std::string text) {
            // tolower is undefined for most negative values, so each char passes through unsigned
            // char. Later code sees "FLAC" as "flac".
            for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        });
}

// The cases are told apart by the exception's type and by words in CLI11's message; a message that
// matches none is returned unchanged. The name is the part before the first ": ", or the whole
// message without one.
std::string usage_text(const CLI::ParseError &error) {
    const std::string what = error.what();
    const size_t colon = what.find(": ");
    const std::string name = colon == std::string::npos ? what : what.substr(0, colon);
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error)) {
        if (what.find("At Most") != std::string::npos) return name + " is given more than once";
        if (what.find("missing") != std::string::npos || what.find("At least") != std::string::npos)
            return name + " needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        const size_t required = what.find(" is required");
        if (required != std::string::npos) return what.substr(0, required) + " is missing";
    }
    if (dynamic_cast<const CLI::ConversionError *>(&error))
        return name + ": the value is not understood";
    return what;
}

void refuse_extras(const CLI::App &command, const std::string &where) {
    std::vector<std::string> extras = command.remaining();
    // CLI11 keeps the "--" that ends the options among what is left.
    std::erase(extras, "--");
    if (extras.empty()) return;
    const std::string &first = extras.front();
    // A lone "-" is a plain argument here, not an option, hence the length test.
    if (first.size() > 1 && first[0] == '-')
        throw usage_error(where + "unknown option " + quote(first));
    throw usage_error(where + "unexpected argument " + quote(first));
}
