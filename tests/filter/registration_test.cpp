// Registration with the broker at load, withdrawal at unload, the two tables
// entry by entry, and the provider's own attributes.
#include <cstring>
#include <set>
#include <string>

#include "tests/filter/filter_fixture.h"

namespace filter_test {
namespace {

// Checks what the module registers with the broker by comparing each registered table, entry by
// entry and in order, with a constant expected one. The fixture loads the provider before each
// test, so the broker's call log already holds that load's calls when a test body begins. Tests
// that study a later load or unload clear the log first and then read the calls by position. The
// last tests tie the tables to behaviour: the tokens stored in entries must be the ones the
// attribute query answers and the ones a lookup by name returns.
struct expected_entry {
    uint32_t type;
    const char *name;
    // Selects the check for the last column: a function entry needs only a nonzero address, since
    // its value varies by load, while the others must match `token` exactly.
    bool is_function;
    int32_t token;  // for attributes and preferences
    uint32_t subtype;
};

// Order matters, because entries are compared by index. The pre-mix and post-mix hooks sit at
// indexes 8 and 9, which the table test relies on.
constexpr expected_entry driver_table[11] = {
    {ENTRY_ATTRIBUTE, "Name", false, -100, 7},
    {ENTRY_ATTRIBUTE, "Version", false, -101, 3},
    {ENTRY_FUNCTION, "PROVIDER_query_attribute", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_startup", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_error", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_shutdown", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_open_driver", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_close_driver", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_premix_process", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_postmix_process", true, 0, 0},
    {ENTRY_FUNCTION, "FLT_set_provider_preference", true, 0, 0},
};

// Each parameter appears twice in a row, as attribute and as preference, with the same token, so a
// name alone does not identify an entry.
constexpr expected_entry sample_table[11] = {
    {ENTRY_FUNCTION, "FLTSMP_open_sample", true, 0, 0},
    {ENTRY_FUNCTION, "FLTSMP_close_sample", true, 0, 0},
    {ENTRY_FUNCTION, "FLTSMP_sample_process", true, 0, 0},
    {ENTRY_FUNCTION, "FLTSMP_sample_attribute", true, 0, 0},
    {ENTRY_FUNCTION, "FLTSMP_set_sample_preference", true, 0, 0},
    {ENTRY_ATTRIBUTE, "Reverb Time", false, 0, 4},
    {ENTRY_PREFERENCE, "Reverb Time", false, 0, 4},
    {ENTRY_ATTRIBUTE, "Reverb PreDelay", false, 1, 4},
    {ENTRY_PREFERENCE, "Reverb PreDelay", false, 1, 4},
    {ENTRY_ATTRIBUTE, "Reverb Mix", false, 2, 4},
    {ENTRY_PREFERENCE, "Reverb Mix", false, 2, 4},
};

using registration_test = filter_fixture;

// Adds the function addresses it meets to the caller's set, so one set can span both tables. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void expect_table(uintptr_t provider, const char *interface_name,
                  const expected_entry (&expected)[11], std::set<uintptr_t> &functions) {
    const ZUN_INTERFACE *found = zun32_find_interface(provider, interface_name);
    ASSERT_NE(found, nullptr) << interface_name;
    // Must hold before the loop, which indexes 11 entries without looking at the count again.
    ASSERT_EQ(found->entry_count, 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(std::string(interface_name) + " entry " + std::to_string(i + 1));
        const INTERFACE_ENTRY &entry = found->entries[i];
        EXPECT_EQ(entry.entry_type, expected[i].type);
        ASSERT_NE(entry.entry_name, nullptr);
        EXPECT_STREQ(entry.entry_name, expected[i].name);
        EXPECT_EQ(entry.subtype, expected[i].subtype);
        if (expected[i].is_function) {
            EXPECT_NE(entry.token_or_function, 0u);
            functions.insert(entry.token_or_function);
        } else {
            // A signed token travels sign-extended to the width of an address.
            EXPECT_EQ(entry.token_or_function,
                      static_cast<uintptr_t>(static_cast<intptr_t>(expected[i].token)));
        }
    }
}

TEST_F(registration_test, BothTablesHoldEveryEntryAsLaidOut) {
    std::set<uintptr_t> functions;
    expect_table(provider_.handle, ZUN_FILTER_INTERFACE, driver_table, functions);
    expect_table(provider_.handle, ZUN_SAMPLE_INTERFACE, sample_table, functions);
    // 14 function entries, of which the pre-mix and post-mix hooks are one function.
    EXPECT_EQ(functions.size(), 13u);
    const INTERFACE_ENTRY *driver =
        zun32_find_interface(provider_.handle, ZUN_FILTER_INTERFACE)->entries;
    // The set's size shows only that some two entries share an address; this pins down which two.
    EXPECT_EQ(driver[8].token_or_function, driver[9].token_or_function);
}

TEST_F(registration_test, LoadAsksForTheHandleThenRegistersDriverThenSampleLevel) {
    // Stops the test if the log is short, since the next lines dereference entries 0 to 2.
    ASSERT_EQ(zun32_broker_call_count(), 3u);
    const ZUN_BROKER_CALL &handle = *zun32_broker_call(0);
    const ZUN_BROKER_CALL &first = *zun32_broker_call(1);
    const ZUN_BROKER_CALL &second = *zun32_broker_call(2);
    EXPECT_EQ(handle.kind, ZUN_CALL_HANDLE);
    EXPECT_EQ(handle.provider, provider_.handle);
    for (const ZUN_BROKER_CALL *call : {&first, &second}) {
        EXPECT_EQ(call->kind, ZUN_CALL_REGISTER);
        EXPECT_EQ(call->provider, provider_.handle);
        EXPECT_EQ(call->entry_count, 11);
        EXPECT_FALSE(call->entries_were_null);
    }
    EXPECT_STREQ(first.name, "ZUN pipeline filter");
    EXPECT_STREQ(second.name, "Pipeline filter sample services");
    EXPECT_EQ(zun32_registered_interface_count(provider_.handle), 2);
}

TEST_F(registration_test, UnloadMakesOneWithdrawalWithTheHandleAndThreeZeros) {
    // Copied first, so that the later comparison does not depend on what the unload leaves in
    // `provider_`.
    const uintptr_t handle = provider_.handle;
    // What the services created stays theirs: the module's unload releases
    // nothing, and every block it left (the scratch, the driver record, the
    // instance's eight) is given back by the stand-in once it is unloaded.
    ASSERT_NE(open_instance(44100), nullptr);
    // Drops the fixture's pointers without closing what they refer to: the count taken next still
    // finds all ten blocks live.
    samples_.clear(), drivers_.clear();
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    zun32_clear_broker_log();
    zun32_unload_provider(&provider_);

    ASSERT_EQ(zun32_broker_call_count(), 1u);
    const ZUN_BROKER_CALL &call = *zun32_broker_call(0);
    EXPECT_EQ(call.kind, ZUN_CALL_UNREGISTER);
    EXPECT_EQ(call.provider, handle);
    EXPECT_TRUE(call.name_was_null);
    EXPECT_EQ(call.entry_count, 0);
    EXPECT_TRUE(call.entries_were_null);
    EXPECT_EQ(zun32_registered_interface_count(0), 0);
    const ZUN_ALLOC_STATS after = zun32_alloc_stats();
    EXPECT_EQ(before.live_blocks, 10u);
    EXPECT_EQ(after.live_blocks, 0u);
    // Compared as a difference, so blocks reclaimed earlier do not matter. The ten are one
    // scratch, one driver record and eight for the instance.
    EXPECT_EQ(after.reclaimed_blocks - before.reclaimed_blocks, 10u);
}

TEST_F(registration_test, FailedRegistrationsDoNotStopTheLoad) {
    // The fixture's load has already registered normally, so it is undone to let the next load
    // meet the failures.
    zun32_unload_provider(&provider_);

    // The first registration fails: the second is still made, and the module
    // is loaded with the sample-level interface alone.
    zun32_clear_broker_log();
    // Set between unload and load, so that the failure falls on the driver-level registration, the
    // first one made.
    zun32_fail_registrations(1);
    ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0) << zun32_load_error();
    // A refused registration is logged too: the handle request plus two attempts make three.
    ASSERT_EQ(zun32_broker_call_count(), 3u);
    EXPECT_EQ(zun32_broker_call(1)->kind, ZUN_CALL_REGISTER);
    EXPECT_EQ(zun32_broker_call(2)->kind, ZUN_CALL_REGISTER);
    EXPECT_STREQ(zun32_broker_call(2)->name, "Pipeline filter sample services");
    EXPECT_EQ(zun32_find_interface(provider_.handle, ZUN_FILTER_INTERFACE), nullptr);
    EXPECT_NE(zun32_find_interface(provider_.handle, ZUN_SAMPLE_INTERFACE), nullptr);
    zun32_unload_provider(&provider_);

    // Both fail: the module still loads and makes both calls; our loader then
    // finds nothing registered and unloads it, which withdraws as usual.
    zun32_clear_broker_log();
    zun32_fail_registrations(2);
    EXPECT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), -1);
    // The handle request, two refused registrations and the loader's own withdrawal. No unload is
    // needed here before loading again.
    ASSERT_EQ(zun32_broker_call_count(), 4u);
    EXPECT_EQ(zun32_broker_call(1)->kind, ZUN_CALL_REGISTER);
    EXPECT_EQ(zun32_broker_call(2)->kind, ZUN_CALL_REGISTER);
    EXPECT_EQ(zun32_broker_call(3)->kind, ZUN_CALL_UNREGISTER);

    // A fresh load afterwards registers normally.
    ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0) << zun32_load_error();
    EXPECT_EQ(zun32_registered_interface_count(provider_.handle), 2);
    // `flt_` was filled from a load that has since been undone, so it is looked up again for the
    // current one.
    ASSERT_EQ(zun32_find_filter_services(provider_.handle, &flt_), 0);
}

TEST_F(registration_test, ProviderAttributesAnswerNameAndVersionAndZeroOtherwise) {
    // The answer is an address or a plain number depending on the token: here a string's address,
    // for -101 the number itself.
    const uintptr_t name = flt_.query_attribute(-100);
    ASSERT_NE(name, 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(name), "Ombrel Filter");
    EXPECT_EQ(flt_.query_attribute(-101), 256u);
    // Covers the neighbours of both valid tokens, the extremes, and 0 to 2, which are parameter
    // tokens at sample level but mean nothing to this query.
    for (int32_t other : {0, 1, 2, -1, -99, -102, INT32_MIN, INT32_MAX})
        EXPECT_EQ(flt_.query_attribute(other), 0u) << other;

    // The attribute entries carry the tokens that the query answers.
    const INTERFACE_ENTRY *n =
        zun32_find_entry(provider_.handle, ZUN_FILTER_INTERFACE, "Name", ENTRY_ATTRIBUTE);
    const INTERFACE_ENTRY *v =
        zun32_find_entry(provider_.handle, ZUN_FILTER_INTERFACE, "Version", ENTRY_ATTRIBUTE);
    ASSERT_TRUE(n && v);
    // Narrowing to 32 bits undoes the sign extension and gives -100 again. Comparing with `name`
    // compares addresses, so repeated queries must return the same string.
    EXPECT_EQ(flt_.query_attribute(static_cast<int32_t>(n->token_or_function)), name);
    EXPECT_EQ(flt_.query_attribute(static_cast<int32_t>(v->token_or_function)), 256u);
}

TEST_F(registration_test, ParameterTokensAreFoundByName) {
    const char *names[3] = {"Reverb Time", "Reverb PreDelay", "Reverb Mix"};
    // The index serves as both the position in `names` and the token expected for it.
    for (int32_t expected = 0; expected < 3; ++expected) {
        for (uint32_t type : {ENTRY_ATTRIBUTE, ENTRY_PREFERENCE}) {
            // Starts at a value no parameter uses, so a lookup that reports success without
            // writing a token fails the comparison.
            int32_t token = -7;
            ASSERT_EQ(zun32_find_token(provider_.handle, names[expected], type, &token), 0);
            EXPECT_EQ(token, expected) << names[expected];
        }
    }
}

}  // namespace
}  // namespace filter_test
