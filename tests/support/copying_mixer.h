// A host mixer for tests and benchmarks that render pre-made values: it copies
// them into its span and moves its cursor on by as many bytes as it is told,
// at most to the span's end. Its first pass value is the address of a
// copy_feed.
#ifndef OMBREL_TESTS_SUPPORT_COPYING_MIXER_H
#define OMBREL_TESTS_SUPPORT_COPYING_MIXER_H

#include <cstdint>
#include <cstring>

#include "host/host_api.h"

namespace test_support {

// What the mixer renders on its next call: `values` (at least as many bytes as
// the cursor moves), and how far the cursor moves (all of the span unless less
// is asked).
struct copy_feed {
    const int32_t *values = nullptr;
    int64_t cursor_bytes = INT64_MAX;
};

inline void HOST_CALL copying_mixer(uintptr_t pass_1, uintptr_t, uintptr_t, void **dest_cursor,
                                    void *dest_end, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t, uint32_t, uint32_t) {
    const copy_feed *feed = reinterpret_cast<const copy_feed *>(pass_1);
    auto *dest = static_cast<unsigned char *>(*dest_cursor);
    const int64_t room = static_cast<unsigned char *>(dest_end) - dest;
    const int64_t moved = feed->cursor_bytes < room ? feed->cursor_bytes : room;
    std::memcpy(dest, feed->values, static_cast<size_t>(moved));
    *dest_cursor = dest + moved;
}

inline const MIXER_RECORD copying_mixer_record = {0, copying_mixer};

}  // namespace test_support

#endif
