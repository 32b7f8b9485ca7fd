// The services a filter module publishes, as a host calls them: the names
// to find them by, the function types to cast their entries to, the results
// they give, and what a host must do around them. The filter exports no
// symbol: a host finds every service by interface name and entry name among
// the entries the module registered (VEK_register_interface, host_api.h) and
// casts the entry's token_or_function to the type below.
//
// Loading. The module (ombrel.so; `pkg-config --variable=module
// ombrel-zun32` names the installed one) registers both interfaces when it
// is loaded and withdraws them when it is unloaded. It calls the seven host
// functions of host_api.h and takes them from whatever defines them first in
// the process: a host that defines them in its own executable must export
// them (link with -rdynamic), or the module binds to those of the library
// it was linked with (libzun32.so.0).
//
// Threads. The services start no threads and take no locks; every call runs
// on the caller's thread. Calls must not overlap: one scratch buffer serves
// every instance of every driver, so no two calls may run at once, not even
// for different instances or drivers, and the host mixer must not call back
// into the filter. A host that processes on several threads serialises its
// calls. In the module's Debug build an overlapping call stops the process
// with a message naming both services; other builds give wrong samples.
//
// Records. FLT_open_driver and FLTSMP_open_sample hand out opaque records
// (void * here) that the host passes back. An instance keeps its driver
// record, so every instance is closed before its driver. A closed record is
// dead. Where a service is given a null record it answers its error result
// and changes nothing; a closed record or one the module never handed out
// stops the process in the Debug build and is undefined elsewhere.
//
// Memory. Everything the module holds comes from TAM_mem_alloc_lock. The
// close services give back what their open took, but the scratch buffer
// (FILTER_SCRATCH_BYTES, taken by the first FLT_open_driver) is never freed
// by the module, not even when it is unloaded. A host that unloads modules
// and loads them again must give back, after the unload, every block that
// module took and did not free (libzun32 does so in zun32_unload_provider),
// or it keeps one scratch buffer per load.
#ifndef OMBREL_FILTER_SERVICES_H
#define OMBREL_FILTER_SERVICES_H

#include <stdint.h>

#include "../host/host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// The two interfaces and their services, by the names the host looks up.
#define FILTER_INTERFACE_NAME "ZUN pipeline filter"
#define FILTER_SAMPLE_INTERFACE_NAME "Pipeline filter sample services"

// Results of FLT_startup and FLT_shutdown (and RESULT_OK of the close and
// processing services). RESULT_NO_PREFERENCE is FLT_set_provider_preference's
// one answer.
enum {
    RESULT_OK = 0,
    RESULT_ALREADY_STARTED = 2,  // FLT_error: "Already started"
    RESULT_NOT_INITIALIZED = 8,  // FLT_error: "Not initialized"
    RESULT_NO_PREFERENCE = -1
};

// The answer of FLTSMP_sample_attribute and FLTSMP_set_sample_preference to
// a token they do not know (and to a null instance or value). No parameter
// ever holds this bit pattern (it is a NaN).
#define RESULT_UNKNOWN_TOKEN 0xFFFFFFFFu

// Bytes of the scratch buffer the host mixer renders into: 128,000 signed
// 32-bit values, the most one processing call renders.
#define FILTER_SCRATCH_BYTES 512000

// ---- "ZUN pipeline filter" ------------------------------------------------

// "PROVIDER_query_attribute": the value of a provider attribute, called with
// the token of the "Name" or "Version" attribute entry: the address of the
// text "Ombrel Filter", or 256. Any other token answers 0. Reads no state:
// it may be called at any time, from any thread.
typedef uintptr_t HOST_CALL PROVIDER_QUERY_ATTRIBUTE_FN(int32_t token);

// "FLT_startup": optional; nothing else depends on it. Each call raises a
// count that needs a FLT_shutdown of its own: RESULT_OK from a count of 0
// (and the error text is emptied), else RESULT_ALREADY_STARTED.
typedef int32_t HOST_CALL FLT_STARTUP_FN(void);

// "FLT_shutdown": lowers the count: RESULT_OK, or RESULT_NOT_INITIALIZED
// when it is 0. Frees nothing: records stay open and usable.
typedef int32_t HOST_CALL FLT_SHUTDOWN_FN(void);

// "FLT_error": the last error text, or null when there is none. The text
// ("Already started", "Not initialized", "Out of memory") stays until another
// replaces it or a start-up from a count of 0 empties it; a successful call
// does not clear it, so read it right after the call that failed. The
// pointer stays valid while the module is loaded.
typedef const char *HOST_CALL FLT_ERROR_FN(void);

// "FLT_open_driver": a driver record for one output driver of the host, or
// null. `driver` is the host's handle of its driver: the module asks
// TAM_digital_configuration(driver, ...) once, now, for the output rate and
// keeps it for the record's life. `param_2` and `param_3` are stored and
// never read (pass 0). The first call also takes the scratch buffer; when
// that fails the answer is null with no error text, and the next call tries
// again; when the record cannot be had, null with "Out of memory".
typedef void *HOST_CALL FLT_OPEN_DRIVER_FN(uintptr_t driver, uintptr_t param_2, uintptr_t param_3);

// "FLT_close_driver": frees the record, after every instance opened on it
// has been closed. RESULT_OK, also for null.
typedef int32_t HOST_CALL FLT_CLOSE_DRIVER_FN(void *driver);

// "FLT_premix_process" and "FLT_postmix_process" (one function): ignore
// their argument and do nothing. A host may call them around each mixing
// pass or never.
typedef void HOST_CALL FLT_MIX_HOOK_FN(uintptr_t ignored);

// "FLT_set_provider_preference": the provider has no preferences:
// RESULT_NO_PREFERENCE for every call; nothing is read.
typedef int32_t HOST_CALL FLT_SET_PROVIDER_PREFERENCE_FN(int32_t token, const void *value);

// ---- "Pipeline filter sample services" ------------------------------------

// "FLTSMP_open_sample": a new reverb instance on a driver record, silent,
// with the default parameters, its delay lines sized for the driver's output
// rate; null with "Out of memory" when its memory cannot be had (whatever was
// taken is given back), or null with no text for a null driver. `sample` is
// the host's handle of the sample the instance serves: stored, never read.
typedef void *HOST_CALL FLTSMP_OPEN_SAMPLE_FN(void *driver, uintptr_t sample);

// "FLTSMP_close_sample": frees the instance. 0, also for null.
typedef int32_t HOST_CALL FLTSMP_CLOSE_SAMPLE_FN(void *state);

// "FLTSMP_sample_process": one processing call. The module clears as many
// bytes of its scratch buffer as [*accum_cursor, accum_end) holds (at most
// FILTER_SCRATCH_BYTES), asks TAM_MMX_available, and calls
// mixer_record->mixer with pass_1 to pass_3, a cursor and end in the
// scratch, pass_6 to pass_10, flags and the MMX answer. It reverberates the
// whole values the mixer rendered (whole pairs in stereo: bit 0 of flags),
// adds the result into the accumulation buffer from *accum_cursor with
// 32-bit wrap-around, and moves *accum_cursor past the values it added.
// `unused` is ignored. Always 0.
//
// A call may add fewer values than the span holds: when the mixer renders
// fewer (the sample ends), and when the span is above the scratch buffer.
// The host loops, calling again from where *accum_cursor was left, until it
// reaches accum_end or a call moves it no further. Output is added, never
// stored: the host clears the accumulation buffer before its mixing pass.
// With a null record, cursor or mixer, nothing is touched.
typedef int32_t HOST_CALL FLTSMP_SAMPLE_PROCESS_FN(
    void *state, uintptr_t pass_1, uintptr_t pass_2, uintptr_t pass_3, void **accum_cursor,
    void *accum_end, uintptr_t pass_6, uintptr_t pass_7, uintptr_t pass_8, uintptr_t pass_9,
    uintptr_t pass_10, uintptr_t unused, const MIXER_RECORD *mixer_record, uint32_t flags);

// "FLTSMP_sample_attribute": the parameter with the token of an attribute
// entry ("Reverb Time", "Reverb PreDelay", "Reverb Mix") as the bit pattern
// of its 32-bit float, or RESULT_UNKNOWN_TOKEN.
typedef uint32_t HOST_CALL FLTSMP_SAMPLE_ATTRIBUTE_FN(void *state, int32_t token);

// "FLTSMP_set_sample_preference": stores *(const float *)value, clamped to
// the parameter's range (NaN to its lower bound), for the token of a
// preference entry, and answers the previous value's bit pattern; it takes
// effect from the next processing call. RESULT_UNKNOWN_TOKEN, with nothing
// read or changed, for an unknown token or a null instance or value.
typedef uint32_t HOST_CALL FLTSMP_SET_SAMPLE_PREFERENCE_FN(void *state, int32_t token,
                                                           const void *value);

#ifdef __cplusplus
}
#endif

#endif
