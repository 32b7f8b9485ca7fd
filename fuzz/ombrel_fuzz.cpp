// Differential fuzz target: each input becomes a sequence of host calls on the
// loaded module through its registered tables (start-up and shutdown, drivers
// at any rate, instances, preferences of any bit pattern, unknown tokens,
// processing calls with any span, flags, accumulation contents and mixer
// behaviour, allocation failures), every answer checked against the reference
// model. A mismatch, a write outside the accumulation buffer or a block left
// behind aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/differential/differential_host.h"

namespace {

// Live bytes the allocator grants: a driver at a huge rate opens, and its
// instances fail cleanly instead of taking gigabytes.
constexpr size_t allocation_limit = 8u << 20;
// Values processed per input before further processing calls are skipped, so
// that one input stays fast.
constexpr uint64_t values_per_input = 40000;
constexpr int operations_per_input = 80;

differential::checking_host *host;

[[noreturn]] void mismatch(const char *where) {
    std::fprintf(stderr, "ombrel_fuzz: %s: %s\n", where, host->failure().c_str());
    std::abort();
}

void check(bool ok, const char *where) {
    if (!ok) mismatch(where);
}

int32_t pick_rate(FuzzedDataProvider &in) {
    static const int32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1000, 200, 1, 0};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.PickValueInArray(rates);
        case 1: return in.ConsumeIntegralInRange<int32_t>(-1000, 200000);
        case 2: return in.ConsumeIntegralInRange<int32_t>(0, 400);
        default: return in.ConsumeIntegral<int32_t>();  // huge and negative too
    }
}

int32_t pick_token(FuzzedDataProvider &in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 3)
                            : in.ConsumeIntegral<int32_t>();
}

int64_t pick_span(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: return -in.ConsumeIntegralInRange<int64_t>(1, 1 << 20);  // dest beyond the end
        case 1: return in.ConsumeIntegralInRange<int64_t>(reference::scratch_bytes, 1ll << 32);
        case 2:
        case 3:
        case 4: return in.ConsumeIntegralInRange<int64_t>(0, 16);
        case 5: return in.ConsumeIntegralInRange<int64_t>(0, reference::scratch_bytes);
        case 6: return in.ConsumeIntegralInRange<int64_t>(0, 65536);
        default: return in.ConsumeIntegralInRange<int64_t>(0, 4096);
    }
}

// The mixer's behaviour and the values it renders, drawn from the input.
differential::mixer_plan pick_plan(FuzzedDataProvider &in, int64_t limited, bool stereo) {
    differential::mixer_plan plan;
    const int64_t room = limited / 4;
    int64_t n = stereo ? room & ~int64_t{1} : room;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: plan.cursor_move = n * 4; break;  // renders all
        case 1:                                   // fewer, any parity (odd counts in stereo)
            n = in.ConsumeIntegralInRange<int64_t>(0, room);
            plan.cursor_move = n * 4;
            break;
        case 2:  // 4n + 2 bytes
            n = in.ConsumeIntegralInRange<int64_t>(0, room);
            plan.cursor_move = n * 4 + 2;
            break;
        case 3: plan.cursor_move = 0; break;  // writes, but moves nothing
        case 4: plan.cursor_move = -in.ConsumeIntegralInRange<int64_t>(1, 1 << 20); break;
        case 5: plan.cursor_move = limited + in.ConsumeIntegralInRange<int64_t>(1, 1 << 20); break;
        case 6: plan.cursor_move = in.ConsumeIntegralInRange<int64_t>(0, limited); break;
        default: plan.cursor_move = in.ConsumeIntegral<int32_t>(); break;
    }
    const size_t written = static_cast<size_t>(std::min(n, room));
    plan.values.resize(written);
    // The signal: a level and a seed from the input, the values from a generator.
    const int kind = in.ConsumeIntegralInRange<int>(0, 4);
    std::mt19937 random(in.ConsumeIntegral<uint32_t>());
    const int32_t first = in.ConsumeIntegral<int32_t>();
    for (size_t i = 0; i < written; ++i) {
        const uint32_t r = random();
        switch (kind) {
            case 0: plan.values[i] = 0; break;
            case 1: plan.values[i] = static_cast<int32_t>(r % 201) - 100; break;
            case 2: plan.values[i] = static_cast<int32_t>(r % 16777217) - 8388608; break;
            case 3: plan.values[i] = static_cast<int32_t>(r); break;
            default: plan.values[i] = i == 0 ? first : 0; break;  // one impulse
        }
    }
    return plan;
}

void process(FuzzedDataProvider &in) {
    if (host->instance_count() == 0) return;
    const int i = in.ConsumeIntegralInRange<int>(0, static_cast<int>(host->instance_count()) - 1);
    differential::process_call call;
    call.span_bytes = pick_span(in);
    call.flags = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                  : in.ConsumeIntegralInRange<uint32_t>(0, 1);
    call.mmx_answer = in.ConsumeIntegral<uint32_t>();
    call.pass[0] = in.ConsumeIntegral<uintptr_t>();
    call.pass[6] = in.ConsumeIntegral<uintptr_t>();
    call.unused = in.ConsumeIntegral<uintptr_t>();
    call.accum_seed = in.ConsumeIntegral<uint64_t>();
    const int64_t limited = std::clamp<int64_t>(call.span_bytes, 0, reference::scratch_bytes);
    const differential::mixer_plan plan = pick_plan(in, limited, call.flags & 1u);
    check(host->process(i, call, plan), "processing");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host = new differential::checking_host;
    check(host->load(OMBREL_MODULE_PATH), "load");
    host->set_byte_limit(allocation_limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint64_t processed_before = host->processed_values();
    for (int op = 0; op < operations_per_input && in.remaining_bytes() > 0; ++op) {
        const int drivers = static_cast<int>(host->driver_count());
        const int instances = static_cast<int>(host->instance_count());
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0: check(host->startup(), "FLT_startup"); break;
            case 1: check(host->shutdown(), "FLT_shutdown"); break;
            case 2:
                check(host->provider_calls(in.ConsumeIntegral<int32_t>(),
                                           in.ConsumeIntegral<uintptr_t>()),
                      "provider calls");
                break;
            case 3: {
                const int32_t rate = pick_rate(in);
                const size_t fail = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(1, 3) : 0;
                if (host->open_driver(rate, fail) < 0)
                    check(host->failure().empty(), "FLT_open_driver");
                break;
            }
            case 4:
                if (drivers > 0)
                    check(host->close_driver(in.ConsumeIntegralInRange<int>(0, drivers - 1)),
                          "FLT_close_driver");
                break;
            case 5: {
                if (drivers == 0) break;
                const int d = in.ConsumeIntegralInRange<int>(0, drivers - 1);
                const size_t fail = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(1, 9) : 0;
                if (host->open_instance(d, fail) < 0)
                    check(host->failure().empty(), "FLTSMP_open_sample");
                break;
            }
            case 6:
                if (instances > 0)
                    check(host->close_instance(in.ConsumeIntegralInRange<int>(0, instances - 1)),
                          "FLTSMP_close_sample");
                break;
            case 7:
            case 8:
                if (instances > 0) {
                    const int i = in.ConsumeIntegralInRange<int>(0, instances - 1);
                    const int32_t token = pick_token(in);
                    check(host->set_preference(i, token, in.ConsumeIntegral<uint32_t>()),
                          "FLTSMP_set_sample_preference");
                }
                break;
            case 9:
                if (instances > 0)
                    check(host->check_attributes(in.ConsumeIntegralInRange<int>(0, instances - 1),
                                                 in.ConsumeIntegral<int32_t>()),
                          "FLTSMP_sample_attribute");
                break;
            default:
                if (host->processed_values() - processed_before < values_per_input) process(in);
                break;
        }
    }
    check(host->close_all(), "closing everything");
    check(host->shutdown_all(), "shutting down");
    return 0;
}
