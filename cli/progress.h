// A progress bar with percent and time left on standard error, drawn only
// when standard error is a terminal and the program is not quiet: at most ten
// redraws a second, never wider than the terminal, and cleared before any
// other message (say()).
#ifndef OMBREL_CLI_PROGRESS_H
#define OMBREL_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

class progress_line {
   public:
    progress_line(const std::string &label, size_t total, bool quiet);
    ~progress_line();  // clears the bar
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    void advance(size_t done);

    // Clears the bar's line; the next advance draws it again.
    void clear();

   private:
    void draw();

    std::string label_;
    size_t total_;
    size_t done_ = 0;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

// Prints "ombrel: " and `line` on standard error, after clearing the bar.
void say(const std::string &line);

#endif
