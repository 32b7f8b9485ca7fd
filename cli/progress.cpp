#include "progress.h"

#include <unistd.h>

#include <cstdio>

Progress::Progress(const std::string &label, size_t total, bool quiet)
    : label_(label),
      total_(total),
      shown_(!quiet && total > 0 && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
}

void Progress::advance(size_t done) {
    done_ += done;
    if (!shown_) return;
    const double share = done_ >= total_ ? 1.0 : static_cast<double>(done_) / total_;
    const int permille = static_cast<int>(share * 1000);
    if (permille == last_permille_) return;
    last_permille_ = permille;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    constexpr int width = 30;
    char bar[width + 1];
    const int filled = static_cast<int>(share * width);
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    char left[32] = "--:--";
    if (share > 0.01 && elapsed > 0.2) {
        const int seconds = static_cast<int>(elapsed * (1.0 - share) / share + 0.5);
        std::snprintf(left, sizeof left, "%d:%02d", seconds / 60, seconds % 60);
    }
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s left", label_.c_str(), bar, permille / 10, left);
    std::fflush(stderr);
    drawn_ = true;
}
