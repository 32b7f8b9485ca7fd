// The energy decay curve as a PNG (PLplot, cairo PNG driver).
#ifndef OMBREL_CLI_PLOT_H
#define OMBREL_CLI_PLOT_H

#include <string>

#include "decay.h"

class ReservedFile;

// Draws the curve in dB over time with the T30 fit line, headed by `title`,
// into the reserved file and commits it. Throws Failure.
void plot_decay(const DecayAnalysis &analysis, const std::string &title, ReservedFile &file);

#endif
