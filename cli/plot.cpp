/*
 * Draws an energy decay curve with PLplot through a stream whose writes are checked. plot_decay()
 * first reduces the curve to points and axis limits, then opens a stdio stream over the temporary
 * file's descriptor, sets PLplot up, draws and ends the plot. Ordinary write errors gather in a
 * checked_file and are thrown at the end; fatal PLplot errors go to on_plot_failure(), which finds
 * the file through plot_file. That pointer and PLplot's own state are global, so one plot is drawn
 * at a time.
 */
#include "cli/plot.h"

#include <plplot/plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/output_target.h"
#include "cli/temporary_file.h"
#include "engine/errors.h"

namespace {

// Set only while plot_decay() draws, because PLplot's exit handler is passed nothing but a
// message.
temporary_file *plot_file;

// PLplot ends the process on a fatal error; leave nothing half-written.
int on_plot_failure(PLCHAR_VECTOR message) {
    // Has to be done by hand, since _exit below runs no destructors.
    if (plot_file) plot_file->discard();
    std::fprintf(stderr, "ombrel: cannot draw the plot: %s\n", message ? message : "PLplot failed");
    _exit(1);
}

enum colour : PLINT { background, ink, curve, fitted, fit_line, range_line };

// The plot's bytes to its file through every write checked: PLplot and cairo
// ignore a failed write, which on a full disk would leave a cut file.
struct checked_file {
    int fd;
    int error = 0;
    bool closed = false;
};

ssize_t checked_write(void *cookie, const char *bytes, size_t size) {
    checked_file &file = *static_cast<checked_file *>(cookie);
    size_t done = 0;
    // Once an error is kept, later writes do nothing, so the first cause is the one reported.
    while (done < size && file.error == 0) {
        const ssize_t written = write(file.fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            file.error = written < 0 ? errno : ENOSPC;
        else
            done += static_cast<size_t>(written);
    }
    return file.error ? -1 : static_cast<ssize_t>(done);
}

int checked_close(void *cookie) {
    checked_file &file = *static_cast<checked_file *>(cookie);
    // Tells plot_decay() that the stream is gone, so that it is not closed twice.
    file.closed = true;
    if (close(file.fd) != 0 && file.error == 0) file.error = errno;
    return file.error ? -1 : 0;
}

}  // namespace

const char *plot_device_for(const std::string &path) {
    const std::string extension = extension_of(path);
    if (extension == "png") return "pngcairo";
    if (extension == "svg") return "svgcairo";
    if (extension == "pdf") return "pdfcairo";
    throw failure("unknown plot format " + quote(extension.empty() ? path : "." + extension) +
                  " (use .png, .svg or .pdf)");
}

void plot_decay(const decay_analysis &analysis, const std::string &title, const char *device,
                temporary_file &file) {
    const std::vector<double> &edc = analysis.edc_db;
    if (edc.empty()) throw failure("nothing to plot: the response has no reverberated part");
    const double rate = analysis.rate_hz;

    // The curve down to 100 dB below the start, at most a few thousand points.
    const double floor_db = std::max(-100.0, *std::min_element(edc.begin(), edc.end()));
    size_t shown = edc.size();
    while (shown > 1 && edc[shown - 1] < floor_db) --shown;
    // 48000 samples give a step of 12 and 4000 points; as the division rounds down, up to 7999
    // points can remain.
    const size_t step = std::max<size_t>(1, shown / 4000);
    std::vector<PLFLT> x, y, fit_x, fit_y;
    const decay_fit &fit = analysis.t30;
    for (size_t i = 0; i < shown; i += step) {
        x.push_back(static_cast<double>(i) / rate);
        y.push_back(std::max(edc[i], floor_db));
    }
    if (fit.valid)
        for (size_t i = fit.first; i < fit.end; i += step) {
            fit_x.push_back(static_cast<double>(i) / rate);
            fit_y.push_back(edc[i]);
        }
    // A single point lies at 0 s, so one sample period keeps the axis from having no width.
    const double x_max = std::max(x.back(), 1.0 / rate);
    const double y_min = std::floor(floor_db / 10.0) * 10.0;

    // The descriptor is this function's to close from here: by hand if no stream opens, else
    // through checked_close().
    checked_file written{file.take_descriptor()};
    FILE *stream = fopencookie(&written, "w", {nullptr, checked_write, nullptr, checked_close});
    if (!stream) {
        close(written.fd);
        throw failure("cannot draw the plot: " + system_text(errno));
    }
    // This and the exit handler must be in place before plinit, which can already fail fatally.
    plot_file = &file;
    plsexit(on_plot_failure);
    plsdev(device);
    plsfile(stream);
    plspage(0, 0, 1000, 600, 0, 0);
    plscol0(background, 255, 255, 255);
    plscol0(ink, 0, 0, 0);
    plscol0(curve, 20, 90, 200);
    plscol0(fitted, 0, 150, 60);
    plscol0(fit_line, 220, 60, 0);
    plscol0(range_line, 160, 160, 160);
    plinit();
    plcol0(ink);
    plenv(0, x_max, y_min, 5, 0, 2);
    pllab("Time after the first arrival (s)", "Energy decay (dB)", title.c_str());

    if (fit.valid) {  // the fit range's levels
        plcol0(range_line);
        pllsty(3);
        for (const double level : {fit.upper_db, fit.lower_db}) {
            const PLFLT lx[2] = {0, x_max}, ly[2] = {level, level};
            plline(2, lx, ly);
        }
    }
    pllsty(1);
    plcol0(curve);
    plwidth(2);
    plline(static_cast<PLINT>(x.size()), x.data(), y.data());
    if (fit.valid) {
        plcol0(fitted);
        plwidth(4);
        plline(static_cast<PLINT>(fit_x.size()), fit_x.data(), fit_y.data());
        PLFLT fx[2] = {0, x_max};
        PLFLT fy[2] = {fit.intercept_db, fit.intercept_db + fit.slope_db_per_s * x_max};
        // With an intercept of 0 dB, a slope of -60 dB/s and y_min at -80, a line to 2 s would
        // reach -120; it ends at 80 / 60 = 1.33 s instead.
        if (fy[1] < y_min) {  // end the line at the bottom of the frame
            fx[1] = (y_min - fit.intercept_db) / fit.slope_db_per_s;
            fy[1] = y_min;
        }
        plcol0(fit_line);
        plwidth(1.5);
        pllsty(2);
        plline(2, fx, fy);
        pllsty(1);
    }

    char fit_label[96], range_label[96];
    std::snprintf(fit_label, sizeof fit_label, "T30 fit: %.0f ms", fit.time_s * 1000.0);
    std::snprintf(range_label, sizeof range_label, "fit range %g to %g dB", fit.upper_db,
                  fit.lower_db);
    // The curve comes first in each array below, so a count of 1 shows it alone when there is no
    // valid fit.
    const PLINT entries = fit.valid ? 3 : 1;
    const char *texts[3] = {"energy decay curve", range_label, fit_label};
    const PLINT options[3] = {PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE};
    const PLINT text_colours[3] = {ink, ink, ink};
    const PLINT line_colours[3] = {curve, fitted, fit_line};
    const PLINT line_styles[3] = {1, 1, 2};
    const PLFLT line_widths[3] = {2, 4, 1.5};
    PLFLT legend_width = 0, legend_height = 0;
    plwidth(1);
    pllegend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_TOP | PL_POSITION_RIGHT | PL_POSITION_INSIDE, 0.02, 0.02, 0.08, background,
             ink, 1, 0, 0, entries, options, 1.0, 0.9, 2.0, 0.0, text_colours, texts, nullptr,
             nullptr, nullptr, nullptr, line_colours, line_styles, line_widths, nullptr, nullptr,
             nullptr, nullptr);
    plend();  // closes the stream
    // The stream's callbacks point at the local `written`, so the stream must be closed before
    // this function returns, whoever closes it.
    if (!written.closed) std::fclose(stream);
    plot_file = nullptr;
    // Checked only now because stdio may hold the last bytes back until the close.
    if (written.error) {
        file.discard();
        throw failure("cannot write " + quote(file.target_name()) + ": " +
                      system_text(written.error));
    }
}
