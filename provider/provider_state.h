// Process-wide state of the provider shell and the per-driver record. Plain
// data, read and written without synchronisation: the host calls into the
// provider one call at a time.
#ifndef OMBREL_PROVIDER_STATE_H
#define OMBREL_PROVIDER_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "host/filter_services.h"

inline constexpr size_t last_error_bytes = 256;

inline constexpr char error_already_started[] = "Already started";
inline constexpr char error_not_initialized[] = "Not initialized";
inline constexpr char error_out_of_memory[] = "Out of memory";

struct DRIVER_STATE {
    uintptr_t driver_handle;  // the host's driver, stored only
    uintptr_t open_param_2;   // stored unchanged, never read
    uintptr_t open_param_3;   // stored unchanged, never read
    float output_rate;        // samples per second, as reported at open
};

extern char last_error[last_error_bytes];
extern int32_t startup_count;
// The buffer the host mixer renders into; allocated by the first successful
// driver open and kept for as long as the library is loaded.
extern void *mix_scratch;

// Copies one of the constant messages, with its terminating zero, to the start
// of last_error. Bytes beyond the terminator keep what they held.
template <size_t size>
void write_error(const char (&message)[size]) {
    static_assert(size <= last_error_bytes);
    for (size_t i = 0; i < size; ++i) last_error[i] = message[i];
}

#endif
