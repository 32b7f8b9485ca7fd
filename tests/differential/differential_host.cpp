/*
 * Drives a loaded reverb module through its exported service calls and holds each result against a
 * reference model and the allocator's counters. Opening, setting a preference and processing are
 * done on both sides, and audio reaches the module through a test mixer that the module itself
 * must call. Closing an instance first compares its whole state with the model's. The host carries
 * the expected error text, startup count and scratch address from one call to the next, so calls
 * depend on those before them. The first mismatch is kept as the failure text, and later ones do
 * not replace it.
 */
#include "tests/differential/differential_host.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

// The instance record is read only to compare the module's delay lines with
// the model's after a run, slot by slot, which the outputs alone cannot show
// for values far below one (a decaying tail in subnormals).
#include "provider/provider_state.h"
#include "reverb/reverb.h"

namespace differential {

// Pairs the host's driver handle with the record the module returned for it. Instances point at
// this struct directly, so it lives on the heap, where erasing other drivers cannot move it, and
// it must outlive its instances.
struct checking_host::Driver {
    uintptr_t host_driver = 0;
    void *record = nullptr;
    int32_t rate_hz = 0;
};

// Ties the module's opaque sample state to the model run beside it. Whatever changes one has to be
// applied to the other, or check_state reports a difference.
struct checking_host::model_instance {
    void *state = nullptr;
    Driver *driver = nullptr;
    reference::model_instance model;
};

namespace {

// Upper bound of the span one process call may clear and mix, in bytes; larger requests are
// clamped to it.
constexpr int64_t scratch_bytes = reference::scratch_bytes;
// Number of 32-bit values kept on each side of the accumulation room, so that a write before or
// after it shows up in the comparison.
constexpr size_t guard_values = 16;
// Any nonzero value would do: a byte the module failed to clear must differ from zero, and one it
// cleared by mistake must differ from this.
constexpr unsigned char junk_byte = 0xA5;

// The allocator keeps the sizes of the requests made while one of these lives.
struct kept_request_sizes {
    kept_request_sizes() { zun32_keep_request_sizes(1); }
    ~kept_request_sizes() { zun32_keep_request_sizes(0); }
    // A copy's destructor would switch the recording off while the original still relies on it.
    kept_request_sizes(const kept_request_sizes &) = delete;
    kept_request_sizes &operator=(const kept_request_sizes &) = delete;
};

// What the test mixer was asked to do and what it saw.

struct mixer_call {
    const mixer_plan *plan = nullptr;
    const process_call *call = nullptr;
    // Bytes between the cursor and the end pointer that the module should hand over, after
    // clamping to the scratch size.
    int64_t expected_span = 0;
    unsigned char *expected_scratch = nullptr;  // null: not known yet
    int calls = 0;
    // Where the module's scratch turned out to be; process takes it over as the address expected
    // of later calls.
    unsigned char *scratch = nullptr;
    // First mismatch seen inside the mixer, empty if there was none.
    std::string problem;
};

// The mixer runs inside the module's call and returns nothing, so it records the problem here and
// process turns it into a failure afterwards. Only the first is kept, as later ones may just
// follow from it.
void note(mixer_call &m, const std::string &what) {
    if (m.problem.empty()) m.problem = what;
}

// Stands in for the host's mixer. The first pass value carries the address of the mixer_call, the
// only way the callback learns which call it serves; the other values are checked for arriving
// unchanged. It then checks the span and its clearing, writes the planned values and moves the
// cursor as planned.
void HOST_CALL test_mixer(uintptr_t pass_1, uintptr_t pass_2, uintptr_t pass_3, void **dest_cursor,
                          void *dest_end, uintptr_t pass_6, uintptr_t pass_7, uintptr_t pass_8,
                          uintptr_t pass_9, uintptr_t pass_10, uint32_t flags,
                          uint32_t mmx_available) {
    mixer_call &m = *reinterpret_cast<mixer_call *>(pass_1);
    const process_call &c = *m.call;
    ++m.calls;
    // Listed in the order of process_call::pass, so index k matches c.pass[k]; pass_1 is absent
    // because it holds the mixer_call address.
    const uintptr_t passed[7] = {pass_2, pass_3, pass_6, pass_7, pass_8, pass_9, pass_10};
    for (int k = 0; k < 7; ++k)
        if (passed[k] != c.pass[k]) note(m, "a pass value reached the mixer changed");
    if (flags != c.flags) note(m, "the flags reached the mixer changed");
    if (mmx_available != c.mmx_answer) note(m, "the mixer was not handed the MMX answer");

    auto *start = static_cast<unsigned char *>(*dest_cursor);
    m.scratch = start;
    if (m.expected_scratch && start != m.expected_scratch)
        note(m, "the scratch cursor does not start at the scratch buffer");
    // Subtracted as integers, because the two addresses may be wrong and pointer subtraction is
    // defined only within one array.
    const int64_t span = reinterpret_cast<intptr_t>(dest_end) - reinterpret_cast<intptr_t>(start);
    if (span != m.expected_span) {
        note(m, "the mixer's span is " + std::to_string(span) + ", expected " +
                    std::to_string(m.expected_span));
        // With an unexpected span neither reading nor writing the buffer can be relied on to stay
        // inside it, so the mixer leaves without touching it or the cursor.
        return;
    }
    // Exactly the span is cleared: every byte of it is zero, and the byte after
    // it still holds the junk left by the previous call.
    for (int64_t i = 0; i < span; ++i)
        if (start[i] != 0) {
            note(m, "scratch byte " + std::to_string(i) + " of the span was not cleared");
            break;
        }
    // Skipped on the first call, when no junk has been laid down yet, and for a full span, where
    // the next byte would lie outside the buffer.
    if (m.expected_scratch && span < scratch_bytes && start[span] != junk_byte)
        note(m, "a scratch byte beyond the span was cleared");

    const mixer_plan &p = *m.plan;
    // Whole values only: a span of 10 bytes has room for 2 values, and a longer plan is cut to
    // that.
    const size_t room = static_cast<size_t>(span / 4);
    const size_t n = std::min(room, p.values.size());
    // The test for zero keeps memcpy away from the possibly null data pointer of an empty plan.
    // The cursor move below does not depend on n, so a plan can report more or fewer bytes than it
    // wrote.
    if (n) std::memcpy(start, p.values.data(), n * 4);
    *dest_cursor = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(start) +
                                            static_cast<uintptr_t>(p.cursor_move));
}

const MIXER_RECORD test_mixer_record = {0x7E57, test_mixer};

// Comparing bits tells -0 from +0 and lets identical NaNs match, neither of which a float
// comparison does.
uint32_t float_bits_of(float v) { return std::bit_cast<uint32_t>(v); }

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

// Constructor and destructor are defined here rather than in the header because destroying the
// owned Driver and model_instance objects needs their complete types.
checking_host::checking_host() = default;
checking_host::~checking_host() = default;

// Returns false so that a check can end with "return fail(...)". Only the first message is stored,
// since what follows a mismatch is often its consequence.
bool checking_host::fail(const std::string &message) {
    if (failure_.empty()) failure_ = message;
    return false;
}

// An empty expectation stands for a null answer from FLT_error. The text is sticky: a successful
// call does not clear the expectation, so after a failed allocation "Out of memory" is still
// expected until another call sets or clears it.
bool checking_host::check_error(const char *where) {
    const char *text = services_.error();
    if (expected_error_.empty()) {
        if (text) return fail(std::string(where) + ": FLT_error gave \"" + text + "\", not null");
    } else if (!text || expected_error_ != text) {
        return fail(std::string(where) + ": FLT_error gave " +
                    (text ? "\"" + std::string(text) + "\"" : "null") + ", expected \"" +
                    expected_error_ + "\"");
    }
    return true;
}

bool checking_host::load(const char *module_path) {
    if (zun32_load_provider(module_path, &provider_) != 0) return fail(zun32_load_error());
    if (zun32_find_filter_services(provider_.handle, &services_) != 0)
        return fail(zun32_load_error());
    loaded_ = true;
    // Taken after loading, so that blocks already live by then are not counted as leaks in
    // close_all.
    baseline_blocks_ = zun32_alloc_stats().live_blocks;
    return check_error("after load");
}

bool checking_host::unload() {
    // Must come before the provider is unloaded, as both go through the module's functions. If
    // closing fails, shutdown is skipped, but the provider is unloaded all the same.
    bool ok = close_all() && shutdown_all();
    zun32_unload_provider(&provider_);
    loaded_ = false;
    return ok;
}

void checking_host::set_byte_limit(size_t bytes) {
    // The host keeps its own copy of the limit because predict_failure has to reach the same
    // verdict as the allocator; 0 means no limit.
    byte_limit_ = bytes;
    zun32_set_allocation_limit(bytes);
}

// The first startup must answer 0 and later ones 2, yet each is counted and needs its own
// shutdown. Two startups and three shutdowns thus give 0, 2, then 0, 0, 8.
bool checking_host::startup() {
    const int32_t result = services_.startup();
    const int32_t expected = startup_count_ == 0 ? 0 : 2;
    if (startup_count_ == 0)
        expected_error_.clear();
    else
        expected_error_ = "Already started";
    ++startup_count_;
    if (result != expected)
        return fail("FLT_startup gave " + std::to_string(result) + ", expected " +
                    std::to_string(expected));
    return check_error("FLT_startup");
}

// With the count at zero the module must answer 8 and set its text; the count then stays at zero.
// A successful shutdown leaves the expected error text as it was.
bool checking_host::shutdown() {
    const int32_t result = services_.shutdown();
    int32_t expected = 0;
    if (startup_count_ == 0) {
        expected = 8;
        expected_error_ = "Not initialized";
    } else {
        --startup_count_;
    }
    if (result != expected)
        return fail("FLT_shutdown gave " + std::to_string(result) + ", expected " +
                    std::to_string(expected));
    return check_error("FLT_shutdown");
}

bool checking_host::shutdown_all() {
    // Ends because shutdown lowers a positive count before it checks the result.
    while (startup_count_ > 0)
        if (!shutdown()) return false;
    return true;
}

// Calls the provider-wide entry points, which must refuse every preference with -1, even for a
// null value, and leave the error text untouched.
bool checking_host::provider_calls(int32_t token, uintptr_t hook_argument) {
    float value = 1.0f;
    if (services_.set_provider_preference(token, &value) != -1)
        return fail("FLT_set_provider_preference did not answer -1");
    if (services_.set_provider_preference(token, nullptr) != -1)
        return fail("FLT_set_provider_preference did not answer -1 to a null value");
    services_.premix_process(hook_argument);
    services_.postmix_process(hook_argument);
    // Tokens 0 (Name) and 1 (Version) answer something; any other answers 0.
    if (token != 0 && token != 1 && services_.query_attribute(token) != 0)
        return fail("PROVIDER_query_attribute answered an unknown token");
    return check_error("provider calls");
}

// Walks the requests in order and returns the zero-based index of the first that must fail, or -1
// if all succeed. fail_request counts from 1, and 0 asks for no forced failure. Requests that
// succeed add to the live bytes seen by those after them.
int checking_host::predict_failure(const std::vector<size_t> &sizes, size_t fail_request) const {
    size_t live = zun32_alloc_stats().live_bytes;
    for (size_t j = 0; j < sizes.size(); ++j) {
        const size_t bytes = sizes[j];
        if (j + 1 == fail_request) return static_cast<int>(j);
        // Arranged so that nothing overflows: the first test keeps the subtraction from wrapping.
        // With a limit of 1000 and 900 bytes live, a request for 200 fails because 900 is more
        // than 800.
        if (byte_limit_ != 0 && (bytes > byte_limit_ || live > byte_limit_ - bytes))
            return static_cast<int>(j);
        live += bytes;
    }
    return -1;
}

// Returns the new driver's index, or -1 both for a failure that was predicted and for a mismatch;
// only the recorded failure text tells them apart. The module allocates its scratch once, on the
// first open that gets it, and a record on every open.
int checking_host::open_driver(int32_t rate_hz, size_t fail_request) {
    const kept_request_sizes keeping;
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    std::vector<size_t> sizes;
    if (!scratch_allocated_) sizes.push_back(scratch_bytes);
    sizes.push_back(sizeof(DRIVER_STATE));
    const int failing = predict_failure(sizes, fail_request);

    const uintptr_t host_driver = zun32_open_driver(rate_hz);
    // Armed right before the module's call and disarmed right after it, so no other allocation can
    // take the forced failure.
    zun32_fail_allocation(fail_request);
    void *record = services_.open_driver(host_driver, 0x1234, 0x5678);
    zun32_fail_allocation(0);
    const ZUN_ALLOC_STATS after = zun32_alloc_stats();

    // The failing request is itself counted and must be the last one: with scratch and record both
    // due, a failure at index 0 means one request, at index 1 two.
    const size_t made = failing < 0 ? sizes.size() : static_cast<size_t>(failing) + 1;
    if (after.requests - before.requests != made) {
        zun32_close_driver(host_driver);
        fail("FLT_open_driver made " + std::to_string(after.requests - before.requests) +
             " allocation requests, expected " + std::to_string(made));
        return -1;
    }
    // Saved now because the flag is updated just below, while the later checks need its value from
    // before this call.
    const bool scratch_first = !scratch_allocated_;
    if (scratch_first && zun32_request_bytes(before.requests) != size_t(scratch_bytes)) {
        fail("the scratch request was not 512,000 bytes");
        return -1;
    }
    // The scratch outlives a failure of the record that follows it, so the next open must ask for
    // the record alone.
    if (failing < 0 || (scratch_first && failing == 1)) scratch_allocated_ = true;
    if (failing >= 0) {
        zun32_close_driver(host_driver);
        if (record) {
            fail("FLT_open_driver succeeded where an allocation failed");
            return -1;
        }
        // A failed scratch leaves the text alone; a failed record says so.
        if (!(scratch_first && failing == 0)) expected_error_ = "Out of memory";
        // One block may remain after a failure: the scratch, if it was obtained before the record
        // failed.
        const size_t kept = (scratch_first && failing == 1) ? 1 : 0;
        if (after.live_blocks != before.live_blocks + kept) {
            fail("a failed FLT_open_driver left blocks behind");
            return -1;
        }
        check_error("failed FLT_open_driver");
        return -1;
    }
    if (!record) {
        zun32_close_driver(host_driver);
        fail("FLT_open_driver failed with no allocation failing");
        return -1;
    }
    if (after.live_blocks != before.live_blocks + made) {
        fail("FLT_open_driver holds an unexpected number of blocks");
        return -1;
    }
    if (!check_error("FLT_open_driver")) return -1;
    auto d = std::make_unique<Driver>();
    d->host_driver = host_driver;
    d->record = record;
    d->rate_hz = rate_hz;
    drivers_.push_back(std::move(d));
    // Valid until a driver with a lower index is closed, which shifts the later ones down.
    return static_cast<int>(drivers_.size() - 1);
}

bool checking_host::close_driver(int driver) {
    Driver *d = drivers_.at(driver).get();
    // Runs from the back because close_instance erases the entry, which would shift the ones still
    // to be visited in a forward loop.
    for (size_t i = instances_.size(); i-- > 0;)
        if (instances_[i]->driver == d && !close_instance(static_cast<int>(i))) return false;
    // Read after the instances are gone, so that the only block to disappear is the driver's
    // record; the shared scratch has to stay.
    const size_t live = zun32_alloc_stats().live_blocks;
    if (services_.close_driver(d->record) != 0) return fail("FLT_close_driver did not answer 0");
    if (zun32_alloc_stats().live_blocks != live - 1)
        return fail("FLT_close_driver did not free exactly its record");
    zun32_close_driver(d->host_driver);
    drivers_.erase(drivers_.begin() + driver);
    return check_error("FLT_close_driver");
}

// Opens an instance and checks the number, order and size of its allocations: the state record,
// each delay line, then the pre-delay buffer. Returns its index, or -1 for a predicted failure as
// well as for a mismatch.
int checking_host::open_instance(int driver, size_t fail_request) {
    const kept_request_sizes keeping;
    Driver *d = drivers_.at(driver).get();
    const reference::slot_counts slots = reference::buffer_slots(d->rate_hz);
    std::vector<size_t> sizes;
    sizes.push_back(sizeof(SAMPLE_STATE));
    // The model counts slots of four bytes, and the allocator counts bytes.
    for (uint32_t n : slots.lines) sizes.push_back(size_t{n} * 4);
    sizes.push_back(size_t{slots.predelay} * 4);

    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    const int failing = predict_failure(sizes, fail_request);

    zun32_fail_allocation(fail_request);
    void *state = services_.open_sample(d->record, 0xABCD);
    zun32_fail_allocation(0);
    const ZUN_ALLOC_STATS after = zun32_alloc_stats();

    const size_t made = failing < 0 ? sizes.size() : static_cast<size_t>(failing) + 1;
    if (after.requests - before.requests != made) {
        fail("FLTSMP_open_sample at " + std::to_string(d->rate_hz) + " Hz made " +
             std::to_string(after.requests - before.requests) + " requests, expected " +
             std::to_string(made));
        return -1;
    }
    // before.requests is the index of this call's first request, so adding j lines the log up with
    // the predicted sizes.
    for (size_t j = 0; j < made; ++j)
        if (zun32_request_bytes(before.requests + j) != sizes[j]) {
            fail("FLTSMP_open_sample at " + std::to_string(d->rate_hz) + " Hz: request " +
                 std::to_string(j) + " asked " +
                 std::to_string(zun32_request_bytes(before.requests + j)) + " bytes, expected " +
                 std::to_string(sizes[j]));
            return -1;
        }
    if (failing >= 0) {
        if (state) {
            fail("FLTSMP_open_sample succeeded where an allocation failed");
            return -1;
        }
        expected_error_ = "Out of memory";
        // Unlike the driver's scratch, nothing may survive here: blocks obtained before the
        // failing request must all have been given back.
        if (after.live_blocks != before.live_blocks || after.live_bytes != before.live_bytes) {
            fail("a failed FLTSMP_open_sample left blocks behind");
            return -1;
        }
        check_error("failed FLTSMP_open_sample");
        return -1;
    }
    if (!state) {
        fail("FLTSMP_open_sample failed with no allocation failing");
        return -1;
    }
    if (after.live_blocks != before.live_blocks + 8) {
        fail("FLTSMP_open_sample does not hold eight blocks");
        return -1;
    }
    auto s = std::make_unique<model_instance>();
    s->state = state;
    s->driver = d;
    // The model starts only once the module has succeeded, both from the same rate, so a failed
    // open leaves no model behind.
    s->model = reference::open_instance(d->rate_hz);
    instances_.push_back(std::move(s));
    const int index = static_cast<int>(instances_.size() - 1);
    // Token 3 lies outside the known 0 to 2, so the answer to an unknown token is checked as well.
    if (!check_error("FLTSMP_open_sample") || !check_attributes(index, 3)) return -1;
    return index;
}

bool checking_host::close_instance(int instance) {
    // The comparison has to come first, since the state may not be read once the module has freed
    // it.
    if (!check_state(instance)) return false;
    model_instance *s = instances_.at(instance).get();
    const size_t live = zun32_alloc_stats().live_blocks;
    if (services_.close_sample(s->state) != 0) return fail("FLTSMP_close_sample did not answer 0");
    if (zun32_alloc_stats().live_blocks != live - 8)
        return fail("FLTSMP_close_sample did not free eight blocks");
    // Shifts the instances after it down by one, so indices held by a caller beyond this one
    // change.
    instances_.erase(instances_.begin() + instance);
    return check_error("FLTSMP_close_sample");
}

// Closes instances before the drivers they belong to, each from the back, then checks the
// allocator for leaks.
bool checking_host::close_all() {
    while (!instances_.empty())
        if (!close_instance(static_cast<int>(instances_.size() - 1))) return false;
    while (!drivers_.empty())
        if (!close_driver(static_cast<int>(drivers_.size() - 1))) return false;
    const ZUN_ALLOC_STATS stats = zun32_alloc_stats();
    // The scratch belongs to no driver and stays live after the last one closes, which adds one
    // block to the baseline.
    const size_t expected = baseline_blocks_ + (scratch_allocated_ ? 1 : 0);
    if (stats.live_blocks != expected)
        return fail("after closing everything " + std::to_string(stats.live_blocks) +
                    " blocks are live, expected " + std::to_string(expected));
    if (stats.bad_frees != 0) return fail("the module freed a block it did not allocate");
    return true;
}

// Searched each time instead of stored, because closing a driver shifts the indices; -1 if the
// driver is not in the list.
int checking_host::instance_driver(int instance) const {
    const Driver *d = instances_.at(instance)->driver;
    for (size_t i = 0; i < drivers_.size(); ++i)
        if (drivers_[i].get() == d) return static_cast<int>(i);
    return -1;
}

int32_t checking_host::driver_rate(int driver) const { return drivers_.at(driver)->rate_hz; }

// The reference is good only until the instance is closed.
const reference::model_instance &checking_host::model(int instance) const {
    return instances_.at(instance)->model;
}

// Compares the three known attributes and one more token of the caller's choice with the model, as
// raw bits.
bool checking_host::check_attributes(int instance, int32_t extra_token) {
    model_instance *s = instances_.at(instance).get();
    for (int32_t token : {0, 1, 2, extra_token}) {
        const uint32_t got = services_.sample_attribute(s->state, token);
        const uint32_t want = reference::attribute(s->model, token);
        if (got != want)
            return fail("attribute " + std::to_string(token) + " is " + hex(got) + ", expected " +
                        hex(want));
    }
    return true;
}

// Applies the value to module and model alike, then compares the returned bits and the attributes.
// Taking the value as bits lets a caller pass NaNs, subnormals or a negative zero exactly.
bool checking_host::set_preference(int instance, int32_t token, uint32_t value_bits) {
    model_instance *s = instances_.at(instance).get();
    float value = std::bit_cast<float>(value_bits);
    const bool known = token >= 0 && token <= 2;
    // An unknown token must not read the value: it gets a null pointer.
    const uint32_t got = services_.set_sample_preference(s->state, token, known ? &value : nullptr);
    const uint32_t want = reference::set_preference(s->model, token, value);
    if (got != want)
        return fail("preference " + std::to_string(token) + " := " + hex(value_bits) + " gave " +
                    hex(got) + ", expected " + hex(want));
    // After an unknown token that same token is read back too; after a known one -1 serves as the
    // unknown token.
    return check_attributes(instance, known ? -1 : token) && check_error("preference");
}

// Runs one block through module and model and requires identical accumulation values, cursor
// movement and mixer use. The model receives the same planned values the mixer writes. Instance
// state is not compared here, only in check_state.
bool checking_host::process(int instance, const process_call &call, const mixer_plan &plan) {
    model_instance *s = instances_.at(instance).get();
    const bool stereo = (call.flags & 1u) != 0;
    // A negative span counts as 0 and one beyond the scratch as the scratch size, while the module
    // still receives the unclamped end pointer.
    const int64_t limited = std::clamp<int64_t>(call.span_bytes, 0, scratch_bytes);

    // The accumulation buffer: guard words, then room for every value the call
    // may add (at most the limited span), then guard words; dest just after the
    // leading guard.
    const size_t room = static_cast<size_t>(limited / 4);
    // Filled with seeded noise instead of zeros, so that a value overwritten where it should be
    // added to, or touched where it should be left alone, is noticed. The seed makes a run
    // repeatable.
    std::vector<int32_t> accum(guard_values + room + guard_values);
    std::mt19937_64 random(call.accum_seed);
    for (int32_t &v : accum) v = static_cast<int32_t>(random());
    // Copied before the call, so values the model does not touch keep demanding their old
    // contents.
    std::vector<int32_t> expected = accum;
    int32_t *dest = accum.data() + guard_values;
    void *cursor = dest;
    void *accum_end = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(dest) +
                                               static_cast<uintptr_t>(call.span_bytes));

    mixer_call m;
    m.plan = &plan;
    m.call = &call;
    m.expected_span = limited;
    // Null until a first call has shown where the scratch is; from then on all instances must use
    // that address.
    m.expected_scratch = scratch_;
    zun32_set_mmx_available(call.mmx_answer);
    // Only the increase matters, as the counter runs on from one call to the next.
    const size_t mmx_before = zun32_mmx_queries();
    const int32_t result = services_.sample_process(
        s->state, reinterpret_cast<uintptr_t>(&m), call.pass[0], call.pass[1], &cursor, accum_end,
        call.pass[2], call.pass[3], call.pass[4], call.pass[5], call.pass[6], call.unused,
        &test_mixer_record, call.flags);

    if (result != 0) return fail("FLTSMP_sample_process did not answer 0");
    // Checked before anything the mixer recorded is used: without a call there would be no scratch
    // address and no problem text.
    if (m.calls != 1) return fail("the mixer was called " + std::to_string(m.calls) + " times");
    if (zun32_mmx_queries() != mmx_before + 1) return fail("TAM_MMX_available not asked once");
    if (!m.problem.empty()) return fail(m.problem);

    // The model: the scratch as the mixer left it, whole values of the span.
    std::vector<int32_t> rendered(room, 0);
    // Cut to the span just as in the mixer; values beyond a short plan stay zero, matching the
    // cleared scratch.
    std::copy_n(plan.values.begin(), std::min(room, plan.values.size()), rendered.begin());
    const uint32_t count = reference::values_consumed(call.span_bytes, plan.cursor_move, stereo);
    // Must precede the model's run, which would otherwise go past the end of both buffers.
    if (count > room) return fail("the model consumed more values than the span holds");
    reference::process(s->model, rendered.data(), count, stereo, expected.data() + guard_values);
    processed_values_ += count;

    // The cursor must advance by what was consumed, four bytes a value, not by the requested span.
    const intptr_t moved =
        reinterpret_cast<intptr_t>(cursor) - reinterpret_cast<intptr_t>(static_cast<void *>(dest));
    if (moved != static_cast<intptr_t>(count) * 4)
        return fail("the accumulation cursor moved " + std::to_string(moved) + " bytes, expected " +
                    std::to_string(static_cast<intptr_t>(count) * 4) + " (span " +
                    std::to_string(call.span_bytes) + ", mixer moved " +
                    std::to_string(plan.cursor_move) + ", " + (stereo ? "stereo" : "mono") + ")");
    // Covers the guards as well as the values.
    for (size_t i = 0; i < accum.size(); ++i)
        if (accum[i] != expected[i]) {
            // Position relative to dest: index 15 is -1, the last leading guard, and index 16 is
            // value 0. Positions from count on must be unchanged too.
            const long long at = static_cast<long long>(i) - static_cast<long long>(guard_values);
            return fail(std::string(at < 0 || at >= count ? "guard word or value outside the "
                                                            "rendered ones changed"
                                                          : "output differs") +
                        " at accumulation value " + std::to_string(at) + ": " +
                        std::to_string(accum[i]) + ", expected " + std::to_string(expected[i]) +
                        " (" + (stereo ? "stereo" : "mono") + ", " + std::to_string(count) +
                        " values, rate " + std::to_string(s->driver->rate_hz) + ")");
        }
    // Leave junk for the next call to find cleared: over the whole scratch the
    // first time, then over what this call cleared and the mixer wrote.
    if (!scratch_)
        std::memset(m.scratch, junk_byte, scratch_bytes);
    else
        std::memset(m.scratch, junk_byte, static_cast<size_t>(limited));
    // Remembered only after the junk is in place, since the test above uses the null to recognise
    // the first call.
    scratch_ = m.scratch;
    return true;
}

// Compares parameters, positions, gains and stored samples bit for bit. Sizes and lengths are
// compared before the contents, because they bound the reads that follow.
bool checking_host::check_state(int instance) {
    const model_instance *s = instances_.at(instance).get();
    const auto *st = static_cast<const SAMPLE_STATE *>(s->state);
    const reference::model_instance &r = s->model;
    auto differs = [&](const std::string &what) {
        return fail("instance state differs from the model (rate " +
                    std::to_string(s->driver->rate_hz) + "): " + what);
    };
    if (float_bits_of(st->reverb_time) != float_bits_of(r.reverb_time_ms) ||
        float_bits_of(st->predelay) != float_bits_of(r.predelay_ms) ||
        float_bits_of(st->mix) != float_bits_of(r.mix))
        return differs("parameters");
    if (st->predelay_length != r.predelay_length) return differs("pre-delay length");
    if (st->predelay_position != r.predelay_position) return differs("pre-delay position");
    // The module keeps this size in bytes and the model in slots. Once they agree, the memcmp
    // below stays within the model's buffer.
    if (st->predelay_size != r.predelay_slots.size() * 4) return differs("pre-delay size");
    if (std::memcmp(st->predelay_buffer, r.predelay_slots.data(), st->predelay_size) != 0)
        return differs("pre-delay slots");
    for (int k = 0; k < 6; ++k) {
        const DELAY_LINE &line = st->lines[k];
        const reference::line_state &model_line = r.lines[k];
        const std::string name = "line " + std::to_string(k);
        if (line.length != model_line.length) return differs(name + " length");
        if (line.position != model_line.position) return differs(name + " position");
        if (float_bits_of(line.gain) != float_bits_of(model_line.gain))
            return differs(name + " gain");
        // Reports the first differing slot with both bit patterns, as decimal text could hide a
        // difference between subnormals.
        for (uint32_t i = 0; i < line.length; ++i)
            if (float_bits_of(line.buffer[i]) != float_bits_of(model_line.slots[i]))
                return differs(name + " slot " + std::to_string(i) + ": " +
                               hex(float_bits_of(line.buffer[i])) + ", expected " +
                               hex(float_bits_of(model_line.slots[i])));
    }
    return true;
}

}  // namespace differential
