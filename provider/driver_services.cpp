// Driver-level services: start-up count, error text, driver records and the
// shared scratch buffer.
#include "provider/contract_checks.h"
#include "provider/provider_state.h"
#include "provider/services.h"

char last_error[last_error_bytes];
int32_t startup_count;
void *mix_scratch;

extern "C" {

int32_t FLT_startup(void) {
    const service_call call("FLT_startup");
    const int32_t previous = startup_count;
    // Held at its maximum rather than overflowing: a host that starts 2^31
    // times without a shutdown still gets "Already started".
    if (previous != INT32_MAX) ++startup_count;
    if (previous != 0) {
        write_error(error_already_started);
        return RESULT_ALREADY_STARTED;
    }
    last_error[0] = '\0';
    return RESULT_OK;
}

const char *FLT_error(void) {
    const service_call call("FLT_error");
    return last_error[0] == '\0' ? nullptr : last_error;
}

int32_t FLT_shutdown(void) {
    const service_call call("FLT_shutdown");
    if (startup_count == 0) {
        write_error(error_not_initialized);
        return RESULT_NOT_INITIALIZED;
    }
    --startup_count;
    return RESULT_OK;
}

DRIVER_STATE *FLT_open_driver(uintptr_t driver, uintptr_t param_2, uintptr_t param_3) {
    const service_call call("FLT_open_driver");
    if (!mix_scratch) {
        mix_scratch = TAM_mem_alloc_lock(mix_scratch_bytes);
        if (!mix_scratch) return nullptr;
    }
    auto *record = static_cast<DRIVER_STATE *>(TAM_mem_alloc_lock(sizeof(DRIVER_STATE)));
    if (!record) {
        write_error(error_out_of_memory);
        return nullptr;
    }
    record->driver_handle = driver;
    record->open_param_2 = param_2;
    record->open_param_3 = param_3;
    int32_t rate_hz = 0;  // stays 0 if the host writes nothing
    TAM_digital_configuration(driver, &rate_hz, nullptr, nullptr);
    record->output_rate = static_cast<float>(rate_hz);
    note_driver_opened(record);
    return record;
}

int32_t FLT_close_driver(DRIVER_STATE *driver) {
    const service_call call("FLT_close_driver");
    if (!driver) return RESULT_OK;  // nothing to close, as free(NULL)
    note_driver_closing("FLT_close_driver", driver);
    TAM_mem_free_lock(driver);
    return RESULT_OK;
}

void FLT_mix_hook(uintptr_t) {}

int32_t FLT_set_provider_preference(int32_t, const void *) { return RESULT_NO_PREFERENCE; }
}
