// The program's commands. Each throws UsageError or Failure with a one-line
// message; main maps them to exit statuses 2 and 1.
#ifndef OMBREL_CLI_COMMANDS_H
#define OMBREL_CLI_COMMANDS_H

#include <optional>
#include <string>

#include "filter_host.h"

struct CommonOptions {
    std::string filter_path;  // empty: ombrel.so next to the program
    bool quiet = false;
};

struct RenderOptions {
    std::string input;
    std::string output;
    ReverbSettings settings;
    std::optional<double> tail_s;  // empty: long enough to decay by 60 dB
    bool stereo = false;
    bool want_float = false;
};

struct ImpulseOptions {
    std::string output;
    int rate_hz = 48000;
    ReverbSettings settings;
    std::string plot_path;
};

struct DemoOptions {
    std::string folder = "out";
    ReverbSettings settings;
    std::optional<double> tail_s;
};

// The longest default tail, in seconds.
inline constexpr double default_tail_cap_s = 30.0;
// Added to pre-delay plus Reverb Time for the default tail, in seconds.
inline constexpr double default_tail_margin_s = 0.1;
// The impulse response's length beyond pre-delay plus 1.5 x Reverb Time.
inline constexpr double impulse_margin_s = 0.1;

void run_render(const CommonOptions &common, const RenderOptions &options);
void run_impulse(const CommonOptions &common, const ImpulseOptions &options);
void run_info(const CommonOptions &common, bool json);
void run_demo(const CommonOptions &common, const DemoOptions &options);

#endif
