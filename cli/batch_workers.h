// render -j N: a batch's inputs rendered N at a time, each in a worker
// process of its own. The filter's calls must never overlap within a process
// (one scratch buffer serves them all), so the renders run side by side in
// separate processes, each with the filter loaded once.
#ifndef OMBREL_CLI_BATCH_WORKERS_H
#define OMBREL_CLI_BATCH_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/batch_plan.h"

// One input's end as the batch reports it.
struct batch_outcome {
    std::string json;  // its object in the batch's JSON array
    bool failed = false;
};

// Renders one input and says what it did, its failure too; runs in a worker.
using batch_step = std::function<batch_outcome(const planned_render &planned)>;

// Runs `step` for every input of `plan`, at most `jobs` at once, and returns
// their outcomes in the plan's order. A worker that ends without one (killed)
// fails its input, said in one line. A signal that ends this process ends
// the workers first (temporary_file.h).
std::vector<batch_outcome> run_in_workers(const std::vector<planned_render> &plan, size_t jobs,
                                          const batch_step &step);

#endif
