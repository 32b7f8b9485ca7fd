// Host driver records, which answer an output rate, and the MMX query.
#include <unordered_map>

#include "zun32/zun32.h"

namespace {

std::unordered_map<uintptr_t, int32_t> driver_rates;
uintptr_t last_driver;
size_t configuration_queries;
uint32_t mmx_answer;
size_t mmx_queries;

}  // namespace

extern "C" {

uintptr_t zun32_open_driver(int32_t rate_hz) {
    // The counter rises before use and never goes back, so the first handles are 0x5001 and
    // 0x5002. A closed handle is not given out again, and player_close can take 0 to mean no
    // driver.
    const uintptr_t driver = 0x5000 + ++last_driver;
    driver_rates[driver] = rate_hz;
    return driver;
}

void zun32_close_driver(uintptr_t driver) { driver_rates.erase(driver); }

int32_t TAM_digital_configuration(uintptr_t driver, int32_t *output_rate, void *, void *) {
    // Counted before the lookup, so a query that fails for an unknown driver counts too.
    ++configuration_queries;
    const auto found = driver_rates.find(driver);
    if (found == driver_rates.end()) return -1;  // unknown driver: nothing written
    if (output_rate) *output_rate = found->second;
    return 0;
}

size_t zun32_configuration_queries(void) { return configuration_queries; }

uint32_t TAM_MMX_available(void) {
    // The answer stays 0 until zun32_set_mmx_available changes it.
    ++mmx_queries;
    return mmx_answer;
}

void zun32_set_mmx_available(uint32_t answer) { mmx_answer = answer; }

size_t zun32_mmx_queries(void) { return mmx_queries; }
}
