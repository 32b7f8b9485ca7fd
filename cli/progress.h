// A progress bar with percent and time left on standard error, drawn only
// when standard error is a terminal and the program is not quiet.
#ifndef OMBREL_CLI_PROGRESS_H
#define OMBREL_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

class Progress {
   public:
    Progress(const std::string &label, size_t total, bool quiet);
    ~Progress();  // clears the bar
    void advance(size_t done);

   private:
    std::string label_;
    size_t total_;
    size_t done_ = 0;
    bool shown_;
    bool drawn_ = false;
    int last_permille_ = -1;
    std::chrono::steady_clock::time_point start_;
};

#endif
