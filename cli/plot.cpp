#include "plot.h"

#include <plplot/plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio_file.h"
#include "errors.h"

namespace {

ReservedFile *plot_file;

// PLplot ends the process on a fatal error; leave nothing half-written.
int on_plot_failure(PLCHAR_VECTOR message) {
    if (plot_file) plot_file->release();
    std::fprintf(stderr, "ombrel: cannot draw the plot: %s\n", message ? message : "PLplot failed");
    _exit(1);
}

}  // namespace

void plot_decay(const DecayAnalysis &analysis, const std::string &title, ReservedFile &file) {
    const std::vector<double> &edc = analysis.edc_db;
    if (edc.empty()) throw Failure("nothing to plot: the response is silent");
    const double rate = analysis.rate_hz;

    // The curve down to 100 dB below the start, at most a few thousand points.
    const double floor_db = std::max(-100.0, *std::min_element(edc.begin(), edc.end()));
    size_t shown = edc.size();
    while (shown > 1 && edc[shown - 1] < floor_db) --shown;
    const size_t step = std::max<size_t>(1, shown / 4000);
    std::vector<PLFLT> x, y;
    for (size_t i = 0; i < shown; i += step) {
        x.push_back(i / rate);
        y.push_back(std::max(edc[i], floor_db));
    }
    const double x_max = std::max(x.back(), 1.0 / rate);
    const double y_min = std::floor(floor_db / 10.0) * 10.0;

    plot_file = &file;
    plsexit(on_plot_failure);
    plsdev("pngcairo");
    plsfnam(file.temp_path().c_str());
    plspage(0, 0, 1000, 600, 0, 0);
    plscolbg(255, 255, 255);
    plscol0(1, 0, 0, 0);      // axes and labels
    plscol0(2, 20, 90, 200);  // decay curve
    plscol0(3, 220, 60, 0);   // T30 fit
    plscol0(15, 200, 200, 200);
    plinit();
    plcol0(1);
    plenv(0, x_max, y_min, 5, 0, 2);
    pllab("Time after onset (s)", "Energy decay (dB)", title.c_str());
    plcol0(2);
    plwidth(2);
    plline(static_cast<PLINT>(x.size()), x.data(), y.data());
    if (analysis.t30.valid) {
        const DecayFit &fit = analysis.t30;
        PLFLT fx[2] = {0, x_max};
        PLFLT fy[2] = {fit.intercept_db, fit.intercept_db + fit.slope_db_per_s * x_max};
        if (fy[1] < y_min) {  // end the line at the bottom of the frame
            fx[1] = (y_min - fit.intercept_db) / fit.slope_db_per_s;
            fy[1] = y_min;
        }
        plcol0(3);
        plwidth(1.5);
        pllsty(2);
        plline(2, fx, fy);
        char label[96];
        std::snprintf(label, sizeof label, "T30 fit (-5 to -35 dB): %.0f ms", fit.time_s * 1000.0);
        plptex(x_max * 0.55, -10.0, 1, 0, 0, label);
    }
    plend();
    plot_file = nullptr;
    file.commit();
}
