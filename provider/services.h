// The services the two interface tables publish. None is exported: a host
// reaches them only through the entries it received at registration. Every
// service runs on the host's calling thread, and calls must not overlap.
#ifndef OMBREL_SERVICES_H
#define OMBREL_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "host/host_api.h"

struct DRIVER_STATE;
struct SAMPLE_STATE;

enum : int32_t { TOKEN_NAME = -100, TOKEN_VERSION = -101 };

// Bytes of the scratch buffer that the host mixer renders into (128,000
// values): the most a processing call renders. Hosts in this repository, their
// tests and the benchmarks take the size from here.
inline constexpr size_t mix_scratch_bytes = 512000;

extern "C" {

// Load and unload routine: reason 1 registers both tables, reason 0 withdraws
// them; any other reason does nothing. Always returns 1.
int32_t library_notification(void *module_instance, uint32_t reason, void *reserved);

// TOKEN_NAME: address of "Ombrel Filter"; TOKEN_VERSION: 256; otherwise 0.
uintptr_t HOST_CALL PROVIDER_query_attribute(int32_t token);

// Raises the start-up count, which stays at INT32_MAX once there. 0 from a
// count of 0 (and empties the error text), otherwise 2 with "Already started".
int32_t HOST_CALL FLT_startup(void);

// The last error text, or null while there is none. Reading does not clear it.
const char *HOST_CALL FLT_error(void);

// Lowers the start-up count: 0, or 8 with "Not initialized" when it is 0.
// Releases nothing.
int32_t HOST_CALL FLT_shutdown(void);

// A new driver record holding the driver's output rate, or null: silently when
// the shared scratch buffer cannot be had (the next open retries), with
// "Out of memory" when the record cannot.
DRIVER_STATE *HOST_CALL FLT_open_driver(uintptr_t driver, uintptr_t param_2, uintptr_t param_3);

// Frees the record; every instance opened on it must be closed first. Returns 0.
int32_t HOST_CALL FLT_close_driver(DRIVER_STATE *driver);

// The pre-mix and post-mix hook: ignores its argument and does nothing.
void HOST_CALL FLT_mix_hook(uintptr_t ignored);

// The provider has no preferences: always -1.
int32_t HOST_CALL FLT_set_provider_preference(int32_t token, const void *value);

// A new silent reverb instance with the default parameters, sized for the
// driver's output rate; null with "Out of memory" when any of its blocks cannot
// be had (whatever was obtained is freed again).
SAMPLE_STATE *HOST_CALL FLTSMP_open_sample(DRIVER_STATE *driver, uintptr_t sample);

// Frees the instance and its buffers. Returns 0.
int32_t HOST_CALL FLTSMP_close_sample(SAMPLE_STATE *state);

// Lets the host mixer render into the scratch buffer, reverberates what it
// rendered and adds the blend into the accumulation buffer from *accum_cursor,
// then moves *accum_cursor past the values added. Always returns 0.
int32_t HOST_CALL FLTSMP_sample_process(SAMPLE_STATE *state, uintptr_t pass_1, uintptr_t pass_2,
                                        uintptr_t pass_3, void **accum_cursor, void *accum_end,
                                        uintptr_t pass_6, uintptr_t pass_7, uintptr_t pass_8,
                                        uintptr_t pass_9, uintptr_t pass_10, uintptr_t unused,
                                        const MIXER_RECORD *mixer_record, uint32_t flags);

// The parameter's bit pattern, or 0xFFFFFFFF for an unknown token.
uint32_t HOST_CALL FLTSMP_sample_attribute(SAMPLE_STATE *state, int32_t token);

// Stores the clamped *value and returns the previous bit pattern; 0xFFFFFFFF
// for an unknown token, with `value` not read and nothing changed.
uint32_t HOST_CALL FLTSMP_set_sample_preference(SAMPLE_STATE *state, int32_t token,
                                                const void *value);
}

#endif
