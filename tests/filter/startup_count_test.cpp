// The start-up count at its limit: the driver-level services built into the
// test, so that the count can be set next to INT32_MAX instead of being
// reached by 2^31 start-ups.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "provider/provider_state.h"
#include "provider/services.h"

namespace {

std::string error_text() {
    const char *text = FLT_error();
    return text ? text : "(null)";
}

// Start-ups beyond INT32_MAX hold the count there (no signed overflow, which
// the sanitizer build reports) and keep answering "Already started"; each
// shutdown then lowers it by one.
TEST(StartupCount, HeldAtItsMaximum) {
    startup_count = INT32_MAX - 1;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(RESULT_ALREADY_STARTED, FLT_startup());
        EXPECT_EQ("Already started", error_text());
        EXPECT_EQ(INT32_MAX, startup_count);
    }
    EXPECT_EQ(RESULT_OK, FLT_shutdown());
    EXPECT_EQ(INT32_MAX - 1, startup_count);
    EXPECT_EQ(RESULT_ALREADY_STARTED, FLT_startup());
    EXPECT_EQ(INT32_MAX, startup_count);

    startup_count = 1;
    EXPECT_EQ(RESULT_OK, FLT_shutdown());
    EXPECT_EQ(RESULT_OK, FLT_startup());
    EXPECT_EQ("(null)", error_text());
    EXPECT_EQ(1, startup_count);
}

}  // namespace
