// Process-wide state of the provider shell and the per-driver record. Plain
// data, read and written without synchronisation: the host calls into the
// provider one call at a time.
#ifndef OMBREL_PROVIDER_STATE_H
#define OMBREL_PROVIDER_STATE_H

#include <stddef.h>
#include <stdint.h>

enum : int32_t {
    RESULT_OK = 0,
    RESULT_ALREADY_STARTED = 2,
    RESULT_NOT_INITIALIZED = 8,
};

inline constexpr size_t MIX_SCRATCH_BYTES = 512000;  // 128,000 values
inline constexpr size_t LAST_ERROR_BYTES = 256;

inline constexpr char ERROR_ALREADY_STARTED[] = "Already started";
inline constexpr char ERROR_NOT_INITIALIZED[] = "Not initialized";
inline constexpr char ERROR_OUT_OF_MEMORY[] = "Out of memory";

struct DRIVER_STATE {
    uintptr_t driver_handle;  // the host's driver, stored only
    uintptr_t open_param_2;   // stored unchanged, never read
    uintptr_t open_param_3;   // stored unchanged, never read
    float output_rate;        // samples per second, as reported at open
};

extern char last_error[LAST_ERROR_BYTES];
extern int32_t startup_count;
// The buffer the host mixer renders into; allocated by the first successful
// driver open and kept for as long as the library is loaded.
extern void *mix_scratch;

// Copies one of the constant messages, with its terminating zero, to the start
// of last_error. Bytes beyond the terminator keep what they held.
template <size_t N>
void write_error(const char (&message)[N]) {
    static_assert(N <= LAST_ERROR_BYTES);
    for (size_t i = 0; i < N; ++i) last_error[i] = message[i];
}

#endif
