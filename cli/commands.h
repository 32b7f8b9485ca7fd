// The program's commands. Each throws UsageError or Failure with a one-line
// message; main maps them to exit statuses 2 and 1.
#ifndef OMBREL_CLI_COMMANDS_H
#define OMBREL_CLI_COMMANDS_H

#include <optional>
#include <string>

#include "filter_host.h"

struct CommonOptions {
    std::string filter_path;  // empty: the default module
    bool quiet = false;
};

struct RenderOptions {
    std::string input;
    std::string output;
    ReverbSettings settings;
    std::optional<double> tail_s;  // empty: until the reverberation has rung out
    bool stereo = false;
    bool want_float = false;
    bool no_dither = false;
};

struct ImpulseOptions {
    std::string output;
    int rate_hz = 48000;
    ReverbSettings settings;
    std::string plot_path;
    bool json = false;
};

struct DemoOptions {
    std::string folder = "out";
    ReverbSettings settings;
    std::optional<double> tail_s;
};

void run_render(const CommonOptions &common, const RenderOptions &options);
void run_impulse(const CommonOptions &common, const ImpulseOptions &options);
void run_info(const CommonOptions &common, bool json);
void run_demo(const CommonOptions &common, const DemoOptions &options);

#endif
