// Sample-level services: they take the instance's memory from the host, hand
// the host mixer its span of the scratch buffer, and leave the signal
// processing to the reverb.
#include <cstring>

#include "provider/contract_checks.h"
#include "provider/provider_state.h"
#include "provider/reverb_memory.h"
#include "provider/services.h"
#include "reverb/reverb.h"

namespace {

void free_instance(SAMPLE_STATE *state) {
    give_back_reverb_buffers(state);
    TAM_mem_free_lock(state);
}

// Bytes the mixer may fill: what the accumulation buffer has left, limited to
// the scratch buffer; 0 when the cursor lies at or beyond the end.
size_t scratch_span(const void *dest, const void *accum_end) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t end = reinterpret_cast<uintptr_t>(accum_end);
    if (end <= begin) return 0;
    const uintptr_t span = end - begin;
    return span < mix_scratch_bytes ? span : mix_scratch_bytes;
}

// Whole values between the scratch start and where the mixer left its cursor;
// a cursor moved backwards counts as nothing rendered, one moved past the end
// as the full span.
uint32_t rendered_values(const void *scratch_cursor, size_t span) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mix_scratch);
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(scratch_cursor);
    if (cursor < begin) return 0;
    const uintptr_t bytes = cursor - begin;
    return static_cast<uint32_t>((bytes < span ? bytes : span) / 4);
}

}  // namespace

extern "C" {

SAMPLE_STATE *FLTSMP_open_sample(DRIVER_STATE *driver, uintptr_t sample) {
    const service_call call("FLTSMP_open_sample");
    if (!driver) return nullptr;  // no record to size the lines from; no text
    check_driver("FLTSMP_open_sample", driver);
    auto *state = static_cast<SAMPLE_STATE *>(TAM_mem_alloc_lock(sizeof(SAMPLE_STATE)));
    if (!state) {
        write_error(error_out_of_memory);
        return nullptr;
    }
    std::memset(state, 0, sizeof *state);
    state->sample = sample;
    state->driver = driver;
    reset_reverb_parameters(state);

    if (!take_reverb_buffers(state, driver->output_rate)) {
        free_instance(state);
        write_error(error_out_of_memory);
        return nullptr;
    }
    note_instance_opened(state, driver);
    return state;
}

int32_t FLTSMP_close_sample(SAMPLE_STATE *state) {
    const service_call call("FLTSMP_close_sample");
    if (!state) return 0;  // nothing to close, as free(NULL)
    note_instance_closing("FLTSMP_close_sample", state);
    free_instance(state);
    return 0;
}

int32_t FLTSMP_sample_process(SAMPLE_STATE *state, uintptr_t pass_1, uintptr_t pass_2,
                              uintptr_t pass_3, void **accum_cursor, void *accum_end,
                              uintptr_t pass_6, uintptr_t pass_7, uintptr_t pass_8,
                              uintptr_t pass_9, uintptr_t pass_10, uintptr_t,
                              const MIXER_RECORD *mixer_record, uint32_t flags) {
    const service_call call("FLTSMP_sample_process");
    // Nothing to process into, nothing to render with: nothing is touched.
    if (!state || !accum_cursor || !*accum_cursor || !mixer_record || !mixer_record->mixer)
        return 0;
    check_instance("FLTSMP_sample_process", state);
    if (!mix_scratch) return 0;  // no driver opened yet: nothing to render into
    unsigned char *const dest = static_cast<unsigned char *>(*accum_cursor);
    const size_t span = scratch_span(dest, accum_end);

    unsigned char *const scratch = static_cast<unsigned char *>(mix_scratch);
    std::memset(scratch, 0, span);
    void *scratch_cursor = scratch;
    const uint32_t mmx_available = TAM_MMX_available();
    mixer_record->mixer(pass_1, pass_2, pass_3, &scratch_cursor, scratch + span, pass_6, pass_7,
                        pass_8, pass_9, pass_10, flags, mmx_available);

    uint32_t count = rendered_values(scratch_cursor, span);
    const auto *rendered = static_cast<const int32_t *>(mix_scratch);
    if (flags & 1u) {
        count &=
            ~1u;  // an unpaired last value is skipped: its pair would lie past what was rendered
        if (count) reverb_process_stereo(state, rendered, dest, count / 2);
    } else if (count) {
        reverb_process_mono(state, rendered, dest, count);
    }
    *accum_cursor = dest + size_t{count} * 4;
    return 0;
}

uint32_t FLTSMP_sample_attribute(SAMPLE_STATE *state, int32_t token) {
    const service_call call("FLTSMP_sample_attribute");
    if (!state) return RESULT_UNKNOWN_TOKEN;
    check_instance("FLTSMP_sample_attribute", state);
    return reverb_attribute(state, token);
}

uint32_t FLTSMP_set_sample_preference(SAMPLE_STATE *state, int32_t token, const void *value) {
    const service_call call("FLTSMP_set_sample_preference");
    // No instance, or no value to store: the answer of an unknown token, and
    // nothing changes.
    if (!state || !value) return RESULT_UNKNOWN_TOKEN;
    check_instance("FLTSMP_set_sample_preference", state);
    // Only the tokens that derive from the rate read the driver's record; the
    // pre-delay that follows is capped at its buffer whatever the record holds.
    const bool needs_rate = token == TOKEN_REVERB_TIME || token == TOKEN_REVERB_PREDELAY;
    const float rate_hz = needs_rate ? state->driver->output_rate : 0.0f;
    return set_reverb_parameter(state, token, static_cast<const float *>(value), rate_hz);
}
}
