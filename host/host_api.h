// The host library's side of the boundary: the records that cross it and the
// seven host operations the filter calls. The host defines the functions; the
// filter takes them from whatever defines them first in the process (a host
// that defines them in its executable exports them: -rdynamic). The services
// the filter publishes, and the host's rules around them (calls into the
// filter never overlap), are in filter_services.h.
#ifndef OMBREL_HOST_API_H
#define OMBREL_HOST_API_H

#include <stddef.h>
#include <stdint.h>

// The calling convention of every function that crosses the boundary: the
// seven host functions, the host mixer and the services in the tables. The
// platform's default (cdecl) unless the build defines another, e.g.
// -DHOST_CALL=__stdcall for a host built with that.
#ifndef HOST_CALL
#ifdef _WIN32
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Entry types of an interface table.
enum { ENTRY_FUNCTION = 0, ENTRY_ATTRIBUTE = 1, ENTRY_PREFERENCE = 2 };

// Subtypes: the form of an attribute's or preference's value.
enum { SUBTYPE_INTEGER = 3, SUBTYPE_FLOAT = 4, SUBTYPE_TEXT_ADDRESS = 7 };

// One entry of a registered interface table. Tables are contiguous arrays with
// no terminating entry; the count travels separately.
typedef struct INTERFACE_ENTRY {
    uint32_t entry_type;          // ENTRY_FUNCTION, ENTRY_ATTRIBUTE or ENTRY_PREFERENCE
    const char *entry_name;       // lives as long as the provider library
    uintptr_t token_or_function;  // function address, or a sign-extended 32-bit token
    uint32_t subtype;             // 0 for functions
} INTERFACE_ENTRY;

// The layout that provider and broker agree on: on i386, the host's own
// platform, every field is 32 bits and an entry occupies 16 bytes; on x86_64
// the name and the token or function take the width of an address.
#if defined(__cplusplus)
#define OMBREL_LAYOUT_CHECK(condition) static_assert(condition, #condition)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OMBREL_LAYOUT_CHECK(condition) _Static_assert(condition, #condition)
#else
// C99 has no static assertion: an array type that cannot exist when the
// condition fails, named after its line.
#define OMBREL_LAYOUT_CHECK_NAME(line) ombrel_layout_check_##line
#define OMBREL_LAYOUT_CHECK_AT(condition, line) \
    typedef char OMBREL_LAYOUT_CHECK_NAME(line)[(condition) ? 1 : -1]
#define OMBREL_LAYOUT_CHECK(condition) OMBREL_LAYOUT_CHECK_AT(condition, __LINE__)
#endif
#if defined(__i386__)
OMBREL_LAYOUT_CHECK(sizeof(INTERFACE_ENTRY) == 16);
OMBREL_LAYOUT_CHECK(offsetof(INTERFACE_ENTRY, entry_name) == 4);
OMBREL_LAYOUT_CHECK(offsetof(INTERFACE_ENTRY, token_or_function) == 8);
OMBREL_LAYOUT_CHECK(offsetof(INTERFACE_ENTRY, subtype) == 12);
#elif defined(__x86_64__)
OMBREL_LAYOUT_CHECK(sizeof(INTERFACE_ENTRY) == 32);
OMBREL_LAYOUT_CHECK(offsetof(INTERFACE_ENTRY, entry_name) == 8);
OMBREL_LAYOUT_CHECK(offsetof(INTERFACE_ENTRY, token_or_function) == 16);
OMBREL_LAYOUT_CHECK(offsetof(INTERFACE_ENTRY, subtype) == 24);
#endif
#undef OMBREL_LAYOUT_CHECK
#undef OMBREL_LAYOUT_CHECK_AT
#undef OMBREL_LAYOUT_CHECK_NAME

// The host mixer. Renders a sample as signed 32-bit values from *dest_cursor
// up to dest_end (byte addresses), adding into a span that the caller cleared,
// and leaves *dest_cursor just past the last value rendered. In stereo (bit 0
// of flags) it renders whole pairs. It must not call back into the filter.
typedef void HOST_CALL MIXER_FN(uintptr_t pass_1, uintptr_t pass_2, uintptr_t pass_3,
                                void **dest_cursor, void *dest_end, uintptr_t pass_6,
                                uintptr_t pass_7, uintptr_t pass_8, uintptr_t pass_9,
                                uintptr_t pass_10, uint32_t flags, uint32_t mmx_available);

typedef struct MIXER_RECORD {
    uintptr_t host_private;  // the host's; the filter never reads it
    MIXER_FN *mixer;         // called once per processing call
} MIXER_RECORD;

// Returns the handle under which the calling provider registers. Called once,
// at load, before any registration; the result is stored unexamined.
uintptr_t HOST_CALL VEK_provider_library_handle(void);

// Registers a table under a provider handle. The entries are temporary: the
// broker copies what it keeps during the call. The result is ignored.
int32_t HOST_CALL VEK_register_interface(uintptr_t provider, const char *interface_name,
                                         int32_t entry_count, const INTERFACE_ENTRY *entries);

// With (provider, null, 0, null) withdraws every interface registered under the
// provider. The result is ignored.
int32_t HOST_CALL VEK_unregister_interface(uintptr_t provider, const char *interface_name,
                                           int32_t entry_count, const INTERFACE_ENTRY *entries);

// Returns a block of at least `bytes` bytes, suitably aligned for 32-bit integers
// and floats, or null when none can be had. Its contents are not relied on.
void *HOST_CALL TAM_mem_alloc_lock(size_t bytes);

// Returns a block obtained from TAM_mem_alloc_lock.
void HOST_CALL TAM_mem_free_lock(void *block);

// Writes the driver's output rate in samples per second into *output_rate. The
// filter passes null for both reserved arguments and ignores the result.
int32_t HOST_CALL TAM_digital_configuration(uintptr_t driver, int32_t *output_rate,
                                            void *reserved_1, void *reserved_2);

// Answers whether MMX is available; the filter hands the answer unexamined to
// the host mixer as its last argument.
uint32_t HOST_CALL TAM_MMX_available(void);

#ifdef __cplusplus
}
#endif

#endif
