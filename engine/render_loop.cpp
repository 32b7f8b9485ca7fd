/*
 * Supplies a source that gives one impulse frame and then ends.
 */
#include "engine/render_loop.h"

frame_source impulse_source() {
    return [sent = false](host_samples &samples, size_t) mutable -> size_t {
        if (sent) return 0;
        sent = true;
        // Writes through floats(), so the block must be in the float format.
        samples.floats(0)[0] = 1.0f;
        return 1;
    };
}
