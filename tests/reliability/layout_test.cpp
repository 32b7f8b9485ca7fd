// The widths of everything that crosses the boundary, checked when this file
// compiles: 32 bits throughout on i386, and on x86_64 address width for
// handles, addresses and passed-on values with 32 bits for tokens, counts,
// flags, results, rates and attribute values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "provider/provider_state.h"
#include "provider/services.h"
#include "reverb/reverb.h"
#include "tests/reliability/loaded_module.h"

namespace {

constexpr size_t address_bytes = sizeof(void *);

#if defined(__i386__)
static_assert(address_bytes == 4 && sizeof(uintptr_t) == 4 && sizeof(size_t) == 4);
static_assert(sizeof(INTERFACE_ENTRY) == 16);
static_assert(sizeof(MIXER_RECORD) == 8);
#elif defined(__x86_64__)
static_assert(address_bytes == 8 && sizeof(uintptr_t) == 8);
static_assert(sizeof(INTERFACE_ENTRY) == 32);
static_assert(sizeof(MIXER_RECORD) == 16);
#endif

// INTERFACE_ENTRY: fields in order, each at its width.
static_assert(offsetof(INTERFACE_ENTRY, entry_type) == 0);
static_assert(sizeof(INTERFACE_ENTRY::entry_type) == 4);
static_assert(offsetof(INTERFACE_ENTRY, entry_name) == address_bytes);
static_assert(sizeof(INTERFACE_ENTRY::entry_name) == address_bytes);
static_assert(offsetof(INTERFACE_ENTRY, token_or_function) == 2 * address_bytes);
static_assert(sizeof(INTERFACE_ENTRY::token_or_function) == address_bytes);
static_assert(offsetof(INTERFACE_ENTRY, subtype) == 3 * address_bytes);
static_assert(sizeof(INTERFACE_ENTRY::subtype) == 4);
static_assert(std::is_standard_layout_v<INTERFACE_ENTRY>);

static_assert(offsetof(MIXER_RECORD, host_private) == 0);
static_assert(sizeof(MIXER_RECORD::host_private) == address_bytes);
static_assert(offsetof(MIXER_RECORD, mixer) == address_bytes);

// The module's own records: on i386 the driver record is four 32-bit fields and
// a delay line is an address and three 32-bit fields.
static_assert(offsetof(DRIVER_STATE, output_rate) == 3 * address_bytes);
static_assert(sizeof(DRIVER_STATE::output_rate) == 4);
#if defined(__i386__)
static_assert(sizeof(DRIVER_STATE) == 16);
static_assert(sizeof(DELAY_LINE) == 16);
#endif

// The host functions, as the filter declares them.
static_assert(std::is_same_v<decltype(&VEK_provider_library_handle), uintptr_t(HOST_CALL *)()>);
static_assert(std::is_same_v<decltype(&VEK_register_interface),
                             int32_t(HOST_CALL *)(uintptr_t, const char *, int32_t,
                                                  const INTERFACE_ENTRY *)>);
static_assert(std::is_same_v<decltype(&VEK_unregister_interface),
                             int32_t(HOST_CALL *)(uintptr_t, const char *, int32_t,
                                                  const INTERFACE_ENTRY *)>);
static_assert(std::is_same_v<decltype(&TAM_mem_alloc_lock), void *(HOST_CALL *)(size_t)>);
static_assert(std::is_same_v<decltype(&TAM_mem_free_lock), void(HOST_CALL *)(void *)>);
static_assert(std::is_same_v<decltype(&TAM_digital_configuration),
                             int32_t(HOST_CALL *)(uintptr_t, int32_t *, void *, void *)>);
static_assert(std::is_same_v<decltype(&TAM_MMX_available), uint32_t(HOST_CALL *)()>);
static_assert(std::is_same_v<MIXER_FN, void HOST_CALL(uintptr_t, uintptr_t, uintptr_t, void **,
                                                      void *, uintptr_t, uintptr_t, uintptr_t,
                                                      uintptr_t, uintptr_t, uint32_t, uint32_t)>);

// The services, as the module defines them and as a host calls them through
// the entries: the same widths on both sides.
static_assert(std::is_same_v<decltype(&PROVIDER_query_attribute), uintptr_t(HOST_CALL *)(int32_t)>);
static_assert(std::is_same_v<decltype(&FLT_startup), int32_t(HOST_CALL *)()>);
static_assert(std::is_same_v<decltype(&FLT_error), const char *(HOST_CALL *)()>);
static_assert(std::is_same_v<decltype(&FLT_shutdown), int32_t(HOST_CALL *)()>);
static_assert(std::is_same_v<decltype(&FLT_open_driver),
                             DRIVER_STATE *(HOST_CALL *)(uintptr_t, uintptr_t, uintptr_t)>);
static_assert(std::is_same_v<decltype(&FLT_close_driver), int32_t(HOST_CALL *)(DRIVER_STATE *)>);
static_assert(std::is_same_v<decltype(&FLT_mix_hook), void(HOST_CALL *)(uintptr_t)>);
static_assert(std::is_same_v<decltype(&FLT_set_provider_preference),
                             int32_t(HOST_CALL *)(int32_t, const void *)>);
static_assert(std::is_same_v<decltype(&FLTSMP_open_sample),
                             SAMPLE_STATE *(HOST_CALL *)(DRIVER_STATE *, uintptr_t)>);
static_assert(std::is_same_v<decltype(&FLTSMP_close_sample), int32_t(HOST_CALL *)(SAMPLE_STATE *)>);
static_assert(
    std::is_same_v<decltype(&FLTSMP_sample_process),
                   int32_t(HOST_CALL *)(SAMPLE_STATE *, uintptr_t, uintptr_t, uintptr_t, void **,
                                        void *, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                        uintptr_t, uintptr_t, const MIXER_RECORD *, uint32_t)>);
static_assert(std::is_same_v<decltype(&FLTSMP_sample_attribute),
                             uint32_t(HOST_CALL *)(SAMPLE_STATE *, int32_t)>);
static_assert(std::is_same_v<decltype(&FLTSMP_set_sample_preference),
                             uint32_t(HOST_CALL *)(SAMPLE_STATE *, int32_t, const void *)>);

// The host's typed view of the same services.
static_assert(std::is_same_v<decltype(ZUN_FILTER_SERVICES::query_attribute),
                             uintptr_t(HOST_CALL *)(int32_t)>);
static_assert(std::is_same_v<decltype(ZUN_FILTER_SERVICES::open_driver),
                             void *(HOST_CALL *)(uintptr_t, uintptr_t, uintptr_t)>);
static_assert(std::is_same_v<decltype(ZUN_FILTER_SERVICES::sample_attribute),
                             uint32_t(HOST_CALL *)(void *, int32_t)>);

// The registered entries, read back byte by byte as the host's platform lays
// them out: a token sits sign-extended in the token-or-function field, and the
// subtype follows it at its 32-bit width.
TEST(Layout, RegisteredEntriesReadAtTheirWidths) {
    loaded_module module;
    ASSERT_TRUE(module.load());
    const ZUN_INTERFACE *driver_interface =
        zun32_find_interface(module.handle(), ZUN_FILTER_INTERFACE);
    ASSERT_NE(nullptr, driver_interface);
    ASSERT_EQ(11, driver_interface->entry_count);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&driver_interface->entries[1]);

    uint32_t entry_type;
    std::memcpy(&entry_type, bytes, 4);
    EXPECT_EQ(1u, entry_type);  // "Version", an attribute
    const char *name;
    std::memcpy(&name, bytes + address_bytes, address_bytes);
    EXPECT_STREQ("Version", name);
    uintptr_t token;
    std::memcpy(&token, bytes + 2 * address_bytes, address_bytes);
    EXPECT_EQ(static_cast<uintptr_t>(intptr_t{-101}), token);
    uint32_t subtype;
    std::memcpy(&subtype, bytes + 3 * address_bytes, 4);
    EXPECT_EQ(3u, subtype);
}

}  // namespace
