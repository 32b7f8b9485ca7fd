/*
 * Keeps a one-line progress bar on standard error. advance() counts the work and calls draw() when
 * a redraw is due; draw() rewrites the line in place and clear() erases it. drawn_bar records
 * which bar is on screen, so that say() can remove it before printing a message; a later advance()
 * brings it back.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Not owned: clear(), which the destructor calls too, resets it before the object goes.
progress_line *drawn_bar;  // the bar on the terminal now, if any

constexpr auto redraw_interval = std::chrono::milliseconds(100);

int terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

progress_line::progress_line(const std::string &label, size_t total, bool quiet)
    : label_(label),
      total_(total),
      shown_(!quiet && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

progress_line::~progress_line() { clear(); }

void progress_line::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    if (drawn_bar == this) drawn_bar = nullptr;
}

void progress_line::advance(size_t done) {
    done_ += done;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Skipped calls still count in done_; after clear() the next call draws at once.
    if (drawn_ && now - last_draw_ < redraw_interval) return;
    last_draw_ = now;
    draw();
}

void progress_line::draw() {
    // A total of 0 counts as complete, which avoids a division by zero, and work beyond the total
    // stays at 100%.
    const double share = total_ == 0 || done_ >= total_
                             ? 1.0
                             : static_cast<double>(done_) / static_cast<double>(total_);
    const double elapsed = std::chrono::duration<double>(last_draw_ - start_).count();
    char left[32] = "--:--";
    if (share > 0.01 && elapsed > 0.2) {
        // 30 s spent at a share of 0.25 leave 30 * 0.75 / 0.25 = 90 s, shown as 1:30.
        const long seconds = static_cast<long>(elapsed * (1.0 - share) / share + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    char figures[64];
    std::snprintf(figures, sizeof figures, " %3d%% %5s left", static_cast<int>(share * 100), left);

    // Everything on one line short of the last column, so the terminal never
    // wraps it: the bar shrinks first, then the label goes, then the figures
    // are cut.
    const int width = terminal_columns() - 1;
    const int figures_width = static_cast<int>(std::char_traits<char>::length(figures));
    std::string label = label_ + " ";
    // The 2 is for the brackets. With 30 columns, 16 characters of figures and a 7-character
    // label, 29 - 16 - 2 - 7 = 4 is under 10, so the label goes and the bar gets 11.
    int bar_width = std::min(40, width - figures_width - 2 - static_cast<int>(label.size()));
    if (bar_width < 10) {
        label.clear();
        bar_width = std::min(40, width - figures_width - 2);
    }
    std::string line = label;
    if (bar_width >= 5) {
        const int filled = static_cast<int>(share * bar_width);
        line += '[' + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(bar_width - filled), '.') + ']';
        line += figures;
    } else {
        line += figures + 1;
    }
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(std::max(width, 0)));
    // The escape after the text erases what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
    drawn_bar = this;
}

void say(const std::string &line) {
    if (drawn_bar) drawn_bar->clear();
    std::fprintf(stderr, "ombrel: %s\n", line.c_str());
}
