// The services the two interface tables publish, as the module defines them
// (with its own record types). None is exported: a host reaches them only
// through the entries it received at registration. What each does for the
// host, and what the host must do around it, is host/filter_services.h.
#ifndef OMBREL_SERVICES_H
#define OMBREL_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "host/filter_services.h"
#include "host/host_api.h"

struct DRIVER_STATE;
struct SAMPLE_STATE;

enum : int32_t { TOKEN_NAME = -100, TOKEN_VERSION = -101 };

// Bytes of the scratch buffer that the host mixer renders into: the most a
// processing call renders. Hosts in this repository, their tests and the
// benchmarks take the size from here.
inline constexpr size_t mix_scratch_bytes = FILTER_SCRATCH_BYTES;

extern "C" {

// Load and unload routine: reason 1 registers both tables, reason 0 withdraws
// them; any other reason does nothing. Always returns 1.
int32_t library_notification(void *module_instance, uint32_t reason, void *reserved);

uintptr_t HOST_CALL PROVIDER_query_attribute(int32_t token);

// The start-up count stays at INT32_MAX once there rather than overflowing.
int32_t HOST_CALL FLT_startup(void);
const char *HOST_CALL FLT_error(void);
int32_t HOST_CALL FLT_shutdown(void);
DRIVER_STATE *HOST_CALL FLT_open_driver(uintptr_t driver, uintptr_t param_2, uintptr_t param_3);
int32_t HOST_CALL FLT_close_driver(DRIVER_STATE *driver);
// Both FLT_premix_process and FLT_postmix_process.
void HOST_CALL FLT_mix_hook(uintptr_t ignored);
int32_t HOST_CALL FLT_set_provider_preference(int32_t token, const void *value);

SAMPLE_STATE *HOST_CALL FLTSMP_open_sample(DRIVER_STATE *driver, uintptr_t sample);
int32_t HOST_CALL FLTSMP_close_sample(SAMPLE_STATE *state);
int32_t HOST_CALL FLTSMP_sample_process(SAMPLE_STATE *state, uintptr_t pass_1, uintptr_t pass_2,
                                        uintptr_t pass_3, void **accum_cursor, void *accum_end,
                                        uintptr_t pass_6, uintptr_t pass_7, uintptr_t pass_8,
                                        uintptr_t pass_9, uintptr_t pass_10, uintptr_t unused,
                                        const MIXER_RECORD *mixer_record, uint32_t flags);
uint32_t HOST_CALL FLTSMP_sample_attribute(SAMPLE_STATE *state, int32_t token);
uint32_t HOST_CALL FLTSMP_set_sample_preference(SAMPLE_STATE *state, int32_t token,
                                                const void *value);
}

#endif
