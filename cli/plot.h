// The energy decay curve as a PNG, SVG or PDF drawing (PLplot's cairo
// drivers), the format chosen by the file's extension.
#ifndef OMBREL_CLI_PLOT_H
#define OMBREL_CLI_PLOT_H

#include <string>

#include "engine/decay.h"

class temporary_file;

// The PLplot device for a plot file: "pngcairo", "svgcairo" or "pdfcairo".
// Throws failure for another extension.
const char *plot_device_for(const std::string &path);

// Draws the curve in dB over time from the first arrival, the T30 fit line
// and its fit range, with a legend and `title`, into the temporary file, which
// the caller commits. Throws failure.
void plot_decay(const decay_analysis &analysis, const std::string &title, const char *device,
                temporary_file &file);

#endif
