// The Debug build's checks of the host's side of the contract: see
// contract_checks.h. The records in use are kept in fixed tables, so that the
// checks take nothing from the host's allocator and the build's allocation
// counts stay those of every other build. Past a table's size, records are no
// longer followed, and one not found is then not taken for a foreign one.
#include "provider/contract_checks.h"

#ifdef OMBREL_CHECK_CONTRACT

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// Stops the process on overlapping calls and on records that are closed or foreign. A service_call
// holds the single running slot for its lifetime; within it the note functions add and remove
// table entries and the check functions look them up. The tables have no lock of their own, so a
// service constructs its service_call before touching them.
std::atomic<const char *> running_service{nullptr};

constexpr size_t most_drivers = 1024;
constexpr size_t most_instances = 16384;

struct open_instance {
    const SAMPLE_STATE *state;
    const DRIVER_STATE *driver;
};

const DRIVER_STATE *drivers[most_drivers];
size_t driver_count;
bool drivers_overflowed;
open_instance instances[most_instances];
size_t instance_count;
bool instances_overflowed;

[[noreturn]] void contract_broken(const char *service, const char *what, const void *record) {
    std::fprintf(stderr, "ombrel: %s: %s (%p)\n", service, what, record);
    std::abort();
}

size_t driver_index(const DRIVER_STATE *driver) {
    for (size_t i = 0; i < driver_count; ++i)
        if (drivers[i] == driver) return i;
    return most_drivers;
}

size_t instance_index(const SAMPLE_STATE *state) {
    for (size_t i = 0; i < instance_count; ++i)
        if (instances[i].state == state) return i;
    return most_instances;
}

}  // namespace

service_call::service_call(const char *service) {
    const char *running = nullptr;
    // The exchange succeeds only while the slot is null; on failure it loads the holder's name
    // into `running`, which the message then prints.
    if (running_service.compare_exchange_strong(running, service)) return;
    std::fprintf(stderr,
                 "ombrel: %s called while %s is running: calls into the filter must not "
                 "overlap (one scratch buffer serves every instance of every driver)\n",
                 service, running);
    std::abort();
}

// A constructor that loses the exchange aborts, so only the holder gets here and can clear the
// slot without comparing.
service_call::~service_call() { running_service.store(nullptr); }

// Compares addresses and never reads through the pointer, so a record already freed can be checked
// too.
void check_driver(const char *service, const DRIVER_STATE *driver) {
    if (driver_index(driver) == most_drivers && !drivers_overflowed)
        contract_broken(
            service, "the driver record is closed, or was not opened by FLT_open_driver", driver);
}

void check_instance(const char *service, const SAMPLE_STATE *state) {
    if (instance_index(state) == most_instances && !instances_overflowed)
        contract_broken(service, "the instance is closed, or was not opened by FLTSMP_open_sample",
                        state);
}

void note_driver_opened(const DRIVER_STATE *driver) {
    // The flag is never cleared: after a 1025th driver open at once, unknown records pass even
    // when entries free up again.
    if (driver_count == most_drivers) {
        drivers_overflowed = true;
        return;
    }
    drivers[driver_count++] = driver;
}

void note_driver_closing(const char *service, const DRIVER_STATE *driver) {
    check_driver(service, driver);
    for (size_t i = 0; i < instance_count; ++i)
        if (instances[i].driver == driver)
            contract_broken(service,
                            "an instance opened on the driver record is still open: close every "
                            "instance before its driver",
                            driver);
    const size_t i = driver_index(driver);
    // The last entry fills the gap, so order is not kept: closing index 0 of 3 moves entry 2 there
    // and leaves 2.
    if (i != most_drivers) drivers[i] = drivers[--driver_count];
}

void note_instance_opened(const SAMPLE_STATE *state, const DRIVER_STATE *driver) {
    if (instance_count == most_instances) {
        instances_overflowed = true;
        return;
    }
    instances[instance_count++] = {state, driver};
}

void note_instance_closing(const char *service, const SAMPLE_STATE *state) {
    check_instance(service, state);
    // Past the check, the index is most_instances only when the table has overflowed, and then
    // nothing is removed.
    const size_t i = instance_index(state);
    if (i != most_instances) instances[i] = instances[--instance_count];
}

#endif
