// Long calls run with the GIL released; between their blocks they let Python
// run its signal handlers now and then, so that Ctrl-C (KeyboardInterrupt),
// or any handler that raises, ends the call within a fraction of a second.
#ifndef OMBREL_PYTHON_INTERRUPTION_H
#define OMBREL_PYTHON_INTERRUPTION_H

#include <chrono>

class interruption_check {
   public:
    // How often a call looks: often enough to answer Ctrl-C at once, seldom
    // enough that taking the GIL costs nothing beside the blocks.
    static constexpr std::chrono::milliseconds interval{50};

    // Between blocks, with the GIL released: once an interval has passed
    // since the first block, takes the GIL and runs the handlers of the
    // signals that came (in the main thread only, as Python does); throws
    // py::error_already_set when one raised. A call of one block reads the
    // clock once and takes no GIL.
    void operator()();

   private:
    std::chrono::steady_clock::time_point next_{};  // none yet
};

#endif
