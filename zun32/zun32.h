// libzun32: a stand-in for the host audio library. It defines the seven host
// functions that a filter provider calls (host/host_api.h) and, besides them,
// the little that a host program or a test needs: an interface broker that
// keeps copies of registered tables, a counting allocator that can be told to
// fail, driver records with an output rate, host samples and a host mixer, and
// a loader that opens a provider module and finds its services by name.
//
// Not thread-safe apart from the allocator: like the real host, it expects the
// calls into a provider to be serialised.
#ifndef ZUN32_H
#define ZUN32_H

#include <stddef.h>
#include <stdint.h>

#include "../host/filter_services.h"
#include "../host/host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Broker -------------------------------------------------------------

// One registered interface, as the broker keeps it: its own copy of the name
// and of the entry array (entry names still point into the provider).
typedef struct ZUN_INTERFACE {
    uintptr_t provider;
    const char *name;
    int32_t entry_count;
    const INTERFACE_ENTRY *entries;
} ZUN_INTERFACE;

enum { ZUN_CALL_REGISTER = 1, ZUN_CALL_UNREGISTER = 2, ZUN_CALL_HANDLE = 3 };

// One call a provider made into the broker, in the order made.
typedef struct ZUN_BROKER_CALL {
    int32_t kind;           // ZUN_CALL_*
    uintptr_t provider;     // the handle passed (or, for ZUN_CALL_HANDLE, returned)
    char name[64];          // interface name, "" when null
    int32_t name_was_null;  // the name argument was null
    int32_t entry_count;
    int32_t entries_were_null;
} ZUN_BROKER_CALL;

// The interface registered under `provider` with this name, or null.
const ZUN_INTERFACE *zun32_find_interface(uintptr_t provider, const char *interface_name);

// The first entry of that interface with this name and entry type, or null.
const INTERFACE_ENTRY *zun32_find_entry(uintptr_t provider, const char *interface_name,
                                        const char *entry_name, uint32_t entry_type);

// Interfaces currently registered, under `provider` or (with 0) in all.
int32_t zun32_registered_interface_count(uintptr_t provider);

// Starts (non-zero) or stops (0) logging the calls made into the broker from
// now on; stopping forgets the calls logged. Off at load: a host that loads and
// unloads providers for as long as it runs must not see the log grow, so only
// a test that reads the calls keeps them.
void zun32_keep_broker_log(int32_t keep);

// The calls made into the broker since the log was last cleared, while kept.
size_t zun32_broker_call_count(void);
const ZUN_BROKER_CALL *zun32_broker_call(size_t index);
void zun32_clear_broker_log(void);

// Makes the next `count` registrations fail: they return -1 and keep nothing.
void zun32_fail_registrations(int32_t count);

// ---- Allocator ----------------------------------------------------------

typedef struct ZUN_ALLOC_STATS {
    size_t live_blocks;
    size_t live_bytes;
    size_t allocations;  // successful TAM_mem_alloc_lock calls, ever
    size_t requests;     // TAM_mem_alloc_lock calls, ever, failed ones included
    size_t failures;     // requests answered with null
    size_t bad_frees;    // frees of a block this allocator did not hand out
    size_t kept_sizes;   // request sizes held for zun32_request_bytes
    // Blocks given back because the provider module whose code took them was
    // unloaded (zun32_unload_provider), ever.
    size_t reclaimed_blocks;
} ZUN_ALLOC_STATS;

ZUN_ALLOC_STATS zun32_alloc_stats(void);

// Makes the n-th allocation request from now fail (1: the next one); 0 disarms.
void zun32_fail_allocation(size_t n);

// Fails every request that would raise the live bytes above `bytes`; 0 lifts the
// limit.
void zun32_set_allocation_limit(size_t bytes);

// Starts (non-zero) or stops (0) keeping the size of every request from now
// on, for zun32_request_bytes; stopping forgets the sizes kept. Off at load: a
// host that opens and closes for as long as it runs must not see the allocator
// grow with its requests, so only a test that reads sizes keeps them.
void zun32_keep_request_sizes(int32_t keep);

// Starts (non-zero) or stops (0) holding back the last block freed and handing
// it to the next request that fits, so that a test can see a freed record's
// block taken by the next one, as a host's allocator may do; stopping frees
// the block held. Off at load.
void zun32_reuse_freed_block(int32_t reuse);

// Size of the request with this number (0 for the first request ever), or 0 if
// there was none or its size was not kept.
size_t zun32_request_bytes(size_t request);

// ---- Drivers and the MMX answer -------------------------------------------

// A host driver whose output rate TAM_digital_configuration reports. Handles are
// never reused.
uintptr_t zun32_open_driver(int32_t rate_hz);
void zun32_close_driver(uintptr_t driver);

// TAM_digital_configuration calls answered so far.
size_t zun32_configuration_queries(void);

void zun32_set_mmx_available(uint32_t answer);
size_t zun32_mmx_queries(void);

// ---- Host samples and the host mixer --------------------------------------

// A full-scale frame (int16 -32768, float -1.0) renders as -2^23: eight bits of
// headroom above the 24-bit signal for whatever a filter adds.
#define ZUN_FULL_SCALE 8388608.0

enum { ZUN_FORMAT_INT16 = 0, ZUN_FORMAT_FLOAT32 = 1 };

// A sample the host mixer renders: interleaved frames, one or two channels.
typedef struct ZUN_SAMPLE {
    int32_t format;      // ZUN_FORMAT_*
    int32_t channels;    // 1 or 2
    const void *frames;  // frame_count frames of `channels` values
    size_t frame_count;
    size_t position;  // next frame to render
    float volume;     // linear gain, 1 for unity
} ZUN_SAMPLE;

// The host mixer (a MIXER_FN). pass_1 is the ZUN_SAMPLE; the other pass values
// and the MMX answer are ignored. Renders from the sample's position, one value
// per frame in mono and a pair per frame in stereo (bit 0 of flags), adding
// nearest(value * volume * ZUN_FULL_SCALE), saturated to 32 bits (0 for a NaN
// or infinite value), into each destination value. It renders whole values (whole pairs in stereo)
// up to dest_end or the sample's end, whichever comes first, and moves both the cursor and the
// sample's position past them. A mono sample in stereo gives both values of a pair; a stereo sample
// in mono gives the mean of the two. A sample of any other channel count renders nothing.
void HOST_CALL zun32_mix(uintptr_t pass_1, uintptr_t pass_2, uintptr_t pass_3, void **dest_cursor,
                         void *dest_end, uintptr_t pass_6, uintptr_t pass_7, uintptr_t pass_8,
                         uintptr_t pass_9, uintptr_t pass_10, uint32_t flags,
                         uint32_t mmx_available);

// The share of full scale that a 32-bit value stands for: value / 2^23,
// rounded once to single precision. A host writing the accumulation buffer back
// as float audio uses this, the inverse of the mixer's scaling.
float zun32_value_share(int32_t value);

// zun32_value_share of `count` values in one pass: shares[i * share_stride] =
// zun32_value_share(values[i * value_stride]), so that a host can take one
// channel of interleaved values or write one channel of interleaved audio.
void zun32_value_shares(const int32_t *values, size_t value_stride, float *shares,
                        size_t share_stride, size_t count);

// zun32_value_shares, leaving each value it reads at 0: a host that hands the
// same accumulation buffer to the next processing call takes the output and
// clears the buffer in one pass.
void zun32_take_value_shares(int32_t *values, size_t value_stride, float *shares,
                             size_t share_stride, size_t count);

// A mixer record whose mixer is zun32_mix.
const MIXER_RECORD *zun32_mixer_record(void);

// ---- Loading a provider and finding its services ---------------------------

typedef struct ZUN_PROVIDER {
    void *library;     // the dlopen or LoadLibrary handle
    uintptr_t handle;  // the broker handle the provider registered under
} ZUN_PROVIDER;

// Loads a provider module by path; its load routine registers its interfaces.
// Returns 0, or -1 with a message in zun32_load_error() when the module cannot
// be loaded or registered no interface.
int32_t zun32_load_provider(const char *path, ZUN_PROVIDER *provider);

// Unloads the module; its unload routine withdraws its interfaces.
void zun32_unload_provider(ZUN_PROVIDER *provider);

// The reason the last zun32_load_provider or zun32_find_filter_services failed.
const char *zun32_load_error(void);

// The services of a pipeline filter, typed, as found by name: each as
// host/filter_services.h describes it.
typedef FLTSMP_SAMPLE_PROCESS_FN ZUN_SAMPLE_PROCESS_FN;

typedef struct ZUN_FILTER_SERVICES {
    PROVIDER_QUERY_ATTRIBUTE_FN *query_attribute;
    FLT_STARTUP_FN *startup;
    FLT_ERROR_FN *error;
    FLT_SHUTDOWN_FN *shutdown;
    FLT_OPEN_DRIVER_FN *open_driver;
    FLT_CLOSE_DRIVER_FN *close_driver;
    FLT_MIX_HOOK_FN *premix_process;
    FLT_MIX_HOOK_FN *postmix_process;
    FLT_SET_PROVIDER_PREFERENCE_FN *set_provider_preference;
    FLTSMP_OPEN_SAMPLE_FN *open_sample;
    FLTSMP_CLOSE_SAMPLE_FN *close_sample;
    FLTSMP_SAMPLE_PROCESS_FN *sample_process;
    FLTSMP_SAMPLE_ATTRIBUTE_FN *sample_attribute;
    FLTSMP_SET_SAMPLE_PREFERENCE_FN *set_sample_preference;
} ZUN_FILTER_SERVICES;

#define ZUN_FILTER_INTERFACE FILTER_INTERFACE_NAME
#define ZUN_SAMPLE_INTERFACE FILTER_SAMPLE_INTERFACE_NAME

// Finds every service of both interfaces by name under `provider`. Returns 0, or
// -1 (naming the missing entry in zun32_load_error()) when one is missing.
int32_t zun32_find_filter_services(uintptr_t provider, ZUN_FILTER_SERVICES *services);

// The token of a parameter entry ("Reverb Time", ...) of the sample interface:
// ENTRY_ATTRIBUTE or ENTRY_PREFERENCE. Returns 0 with the token, -1 if absent.
int32_t zun32_find_token(uintptr_t provider, const char *entry_name, uint32_t entry_type,
                         int32_t *token);

// One processing call as a host makes it: the filter lets zun32_mix render
// `sample` into accum[0 .. values - 1] (values counted in 32-bit values, pairs
// count two) and adds its output there. Returns how many values the filter
// moved the cursor by.
size_t zun32_process_block(const ZUN_FILTER_SERVICES *services, void *state, ZUN_SAMPLE *sample,
                           int32_t *accum, size_t values, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
