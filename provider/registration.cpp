// Registration with the host's interface broker, and the provider attributes.
// The library exports nothing: the host reaches every service through the two
// tables registered here when the library is loaded.
#include "provider/services.h"
#include "reverb/reverb_parameters.h"

namespace {

uintptr_t provider_handle;  // set once at load, never cleared

constexpr char provider_name[] = "Ombrel Filter";
constexpr uintptr_t provider_version = 0x100;

constexpr char driver_interface_name[] = FILTER_INTERFACE_NAME;
constexpr char sample_interface_name[] = FILTER_SAMPLE_INTERFACE_NAME;

constexpr uintptr_t token(int32_t value) { return static_cast<uintptr_t>(intptr_t{value}); }

// A parameter's attribute or preference entry, named as in the parameter table.
constexpr INTERFACE_ENTRY parameter_entry(uint32_t entry_type, int32_t parameter_token) {
    return {entry_type, find_reverb_parameter(parameter_token)->name, token(parameter_token),
            SUBTYPE_FLOAT};
}

// An address constant: the tables are static data with relocations, complete
// before any code of the library runs.
#define SERVICE_ADDRESS(service) reinterpret_cast<uintptr_t>(&service)

const INTERFACE_ENTRY driver_interface[] = {
    {ENTRY_ATTRIBUTE, "Name", token(TOKEN_NAME), SUBTYPE_TEXT_ADDRESS},
    {ENTRY_ATTRIBUTE, "Version", token(TOKEN_VERSION), SUBTYPE_INTEGER},
    {ENTRY_FUNCTION, "PROVIDER_query_attribute", SERVICE_ADDRESS(PROVIDER_query_attribute), 0},
    {ENTRY_FUNCTION, "FLT_startup", SERVICE_ADDRESS(FLT_startup), 0},
    {ENTRY_FUNCTION, "FLT_error", SERVICE_ADDRESS(FLT_error), 0},
    {ENTRY_FUNCTION, "FLT_shutdown", SERVICE_ADDRESS(FLT_shutdown), 0},
    {ENTRY_FUNCTION, "FLT_open_driver", SERVICE_ADDRESS(FLT_open_driver), 0},
    {ENTRY_FUNCTION, "FLT_close_driver", SERVICE_ADDRESS(FLT_close_driver), 0},
    {ENTRY_FUNCTION, "FLT_premix_process", SERVICE_ADDRESS(FLT_mix_hook), 0},
    {ENTRY_FUNCTION, "FLT_postmix_process", SERVICE_ADDRESS(FLT_mix_hook), 0},
    {ENTRY_FUNCTION, "FLT_set_provider_preference", SERVICE_ADDRESS(FLT_set_provider_preference),
     0},
};

const INTERFACE_ENTRY sample_interface[] = {
    {ENTRY_FUNCTION, "FLTSMP_open_sample", SERVICE_ADDRESS(FLTSMP_open_sample), 0},
    {ENTRY_FUNCTION, "FLTSMP_close_sample", SERVICE_ADDRESS(FLTSMP_close_sample), 0},
    {ENTRY_FUNCTION, "FLTSMP_sample_process", SERVICE_ADDRESS(FLTSMP_sample_process), 0},
    {ENTRY_FUNCTION, "FLTSMP_sample_attribute", SERVICE_ADDRESS(FLTSMP_sample_attribute), 0},
    {ENTRY_FUNCTION, "FLTSMP_set_sample_preference", SERVICE_ADDRESS(FLTSMP_set_sample_preference),
     0},
    parameter_entry(ENTRY_ATTRIBUTE, TOKEN_REVERB_TIME),
    parameter_entry(ENTRY_PREFERENCE, TOKEN_REVERB_TIME),
    parameter_entry(ENTRY_ATTRIBUTE, TOKEN_REVERB_PREDELAY),
    parameter_entry(ENTRY_PREFERENCE, TOKEN_REVERB_PREDELAY),
    parameter_entry(ENTRY_ATTRIBUTE, TOKEN_REVERB_MIX),
    parameter_entry(ENTRY_PREFERENCE, TOKEN_REVERB_MIX),
};

template <typename item, int32_t count>
constexpr int32_t count_of(const item (&)[count]) {
    return count;
}

}  // namespace

extern "C" {

int32_t library_notification(void *, uint32_t reason, void *) {
    if (reason == 1) {
        // Broker results are not examined: the library never refuses to load.
        provider_handle = VEK_provider_library_handle();
        VEK_register_interface(provider_handle, driver_interface_name, count_of(driver_interface),
                               driver_interface);
        VEK_register_interface(provider_handle, sample_interface_name, count_of(sample_interface),
                               sample_interface);
    } else if (reason == 0) {
        VEK_unregister_interface(provider_handle, nullptr, 0, nullptr);
    }
    return 1;
}

uintptr_t PROVIDER_query_attribute(int32_t token) {
    if (token == TOKEN_VERSION) return provider_version;
    if (token == TOKEN_NAME) return reinterpret_cast<uintptr_t>(provider_name);
    return 0;
}
}
