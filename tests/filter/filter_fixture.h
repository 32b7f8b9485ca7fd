// A fixture that loads the filter module the way a host does: through the host
// stand-in's loader, with every service found by name in the registered tables.
// Each test starts from a freshly loaded module and unloads it at the end.
#ifndef OMBREL_TESTS_FILTER_FIXTURE_H
#define OMBREL_TESTS_FILTER_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "provider/services.h"
#include "zun32/zun32.h"

namespace filter_test {

inline constexpr size_t scratch_bytes = mix_scratch_bytes;
inline constexpr uint32_t unknown_answer = 0xFFFFFFFFu;
inline constexpr uint32_t stereo_flag = 1u;

inline uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Line lengths of the worked example (delay times 29.7, 37.1, 41.1, 43.7, 5 and
// 1.7 ms at the output rate).
struct line_lengths {
    int32_t rate_hz;
    uint32_t length[6];
};
inline constexpr line_lengths lengths_44100 = {44100, {1310, 1636, 1813, 1927, 220, 75}};
inline constexpr line_lengths lengths_48000 = {48000, {1426, 1781, 1973, 2098, 240, 82}};
inline constexpr line_lengths lengths_22050 = {22050, {655, 818, 906, 964, 110, 37}};

// A mixer whose behaviour a test scripts, and which records how it was called.
// It stores `values` from the start of the span it is given (never past its
// end) and leaves the cursor just past them, or at `cursor_offset` bytes from
// where it started when that is set.
struct mixer_script {
    std::vector<int32_t> values;
    bool move_cursor_by_offset = false;
    intptr_t cursor_offset = 0;
    bool fill_span = false;  // store fill_byte over the whole span first
    unsigned char fill_byte = 0;
    // Expected-untouched check: this many bytes past the span must still hold
    // `beyond_byte` (what an earlier call stored there).
    size_t beyond_bytes = 0;
    unsigned char beyond_byte = 0;

    // What the mixer saw.
    int calls = 0;
    uintptr_t pass[12] = {};  // arguments 1-3 and 6-10 as given; 4, 5 unused
    unsigned char *start = nullptr;
    size_t span_bytes = 0;
    bool end_before_start = false;
    bool span_was_zero = false;
    bool beyond_kept = false;
    uint32_t flags = 0;
    uint32_t mmx = 0;
    size_t mmx_queries = 0;  // TAM_MMX_available calls made before this call
    size_t values_stored = 0;
};

inline mixer_script *active_script = nullptr;

inline void HOST_CALL scripted_mixer(uintptr_t pass_1, uintptr_t pass_2, uintptr_t pass_3,
                                     void **dest_cursor, void *dest_end, uintptr_t pass_6,
                                     uintptr_t pass_7, uintptr_t pass_8, uintptr_t pass_9,
                                     uintptr_t pass_10, uint32_t flags, uint32_t mmx_available) {
    mixer_script &s = *active_script;
    ++s.calls;
    s.pass[1] = pass_1, s.pass[2] = pass_2, s.pass[3] = pass_3, s.pass[6] = pass_6;
    s.pass[7] = pass_7, s.pass[8] = pass_8, s.pass[9] = pass_9, s.pass[10] = pass_10;
    s.flags = flags;
    s.mmx = mmx_available;
    s.mmx_queries = zun32_mmx_queries();
    auto *start = static_cast<unsigned char *>(*dest_cursor);
    auto *end = static_cast<unsigned char *>(dest_end);
    s.start = start;
    s.end_before_start = end < start;
    s.span_bytes = end > start ? static_cast<size_t>(end - start) : 0;
    s.span_was_zero = std::all_of(start, start + s.span_bytes, [](unsigned char b) { return !b; });
    s.beyond_kept = std::all_of(start + s.span_bytes, start + s.span_bytes + s.beyond_bytes,
                                [&](unsigned char b) { return b == s.beyond_byte; });
    if (s.fill_span) std::memset(start, s.fill_byte, s.span_bytes);
    const size_t room = s.span_bytes / 4;
    s.values_stored = std::min(room, s.values.size());
    if (s.values_stored) std::memcpy(start, s.values.data(), s.values_stored * 4);
    *dest_cursor = s.move_cursor_by_offset ? static_cast<void *>(start + s.cursor_offset)
                                           : static_cast<void *>(start + s.values_stored * 4);
}

inline const MIXER_RECORD scripted_mixer_record = {0xABCDu, scripted_mixer};

// An accumulation buffer with guard words on both sides, to show that nothing
// is written outside it.
class guarded_accum {
   public:
    static constexpr size_t guard_count = 16;
    static constexpr int32_t guard_word = 0x5A5A5A5A;

    explicit guarded_accum(size_t values, int32_t fill = 0)
        : storage_(values + 2 * guard_count, guard_word) {
        std::fill(data(), data() + values, fill);
        size_ = values;
    }
    int32_t *data() { return storage_.data() + guard_count; }
    int32_t *end() { return data() + size_; }
    int32_t &operator[](size_t i) { return data()[i]; }
    size_t size() const { return size_; }
    std::vector<int32_t> values() const {
        return {storage_.begin() + guard_count, storage_.begin() + guard_count + size_};
    }
    bool guards_intact() const {
        const auto intact = [](int32_t w) { return w == guard_word; };
        return std::all_of(storage_.begin(), storage_.begin() + guard_count, intact) &&
               std::all_of(storage_.end() - guard_count, storage_.end(), intact);
    }

   private:
    std::vector<int32_t> storage_;
    size_t size_;
};

class filter_fixture : public ::testing::Test {
   protected:
    void SetUp() override {
        zun32_clear_broker_log();
        zun32_keep_broker_log(1);
        zun32_keep_request_sizes(1);
        ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0) << zun32_load_error();
        ASSERT_EQ(zun32_find_filter_services(provider_.handle, &flt_), 0) << zun32_load_error();
    }

    void TearDown() override {
        for (void *state : samples_) flt_.close_sample(state);
        for (void *driver : drivers_) flt_.close_driver(driver);
        zun32_unload_provider(&provider_);
        zun32_keep_broker_log(0);
        zun32_fail_allocation(0);
        zun32_set_allocation_limit(0);
        zun32_fail_registrations(0);
        zun32_set_mmx_available(0);
        zun32_keep_request_sizes(0);
        zun32_reuse_freed_block(0);
        active_script = nullptr;
    }

    // A filter driver record on a host driver of this rate (null on failure).
    void *open_driver(int32_t rate_hz) {
        void *driver = flt_.open_driver(zun32_open_driver(rate_hz), 0, 0);
        if (driver) drivers_.push_back(driver);
        return driver;
    }
    void close_driver(void *driver) {
        drivers_.erase(std::find(drivers_.begin(), drivers_.end(), driver));
        EXPECT_EQ(flt_.close_driver(driver), 0);
    }

    void *open_sample(void *driver, uintptr_t sample = 0x77) {
        void *state = flt_.open_sample(driver, sample);
        if (state) samples_.push_back(state);
        return state;
    }
    // A reverb instance on a fresh driver of this rate.
    void *open_instance(int32_t rate_hz) {
        void *driver = open_driver(rate_hz);
        return driver ? open_sample(driver) : nullptr;
    }
    void close_sample(void *state) {
        samples_.erase(std::find(samples_.begin(), samples_.end(), state));
        EXPECT_EQ(flt_.close_sample(state), 0u);
    }

    uint32_t set(void *state, int32_t token, float value) {
        return flt_.set_sample_preference(state, token, &value);
    }
    uint32_t get(void *state, int32_t token) { return flt_.sample_attribute(state, token); }

    // One processing call over [*cursor, end) with the scripted mixer; returns
    // the number of values the cursor moved by.
    intptr_t process(void *state, void **cursor, void *end, mixer_script &script,
                     uint32_t flags = 0) {
        active_script = &script;
        const auto *before = static_cast<int32_t *>(*cursor);
        EXPECT_EQ(flt_.sample_process(state, 11, 12, 13, cursor, end, 16, 17, 18, 19, 20, 21,
                                      &scripted_mixer_record, flags),
                  0);
        active_script = nullptr;
        return static_cast<int32_t *>(*cursor) - before;
    }

    // Runs `input` through the instance in one call into a zeroed, guarded
    // accumulation buffer of the same size and returns what was added.
    std::vector<int32_t> run(void *state, const std::vector<int32_t> &input, uint32_t flags = 0) {
        guarded_accum accum(input.size());
        mixer_script script;
        script.values = input;
        void *cursor = accum.data();
        EXPECT_EQ(process(state, &cursor, accum.end(), script, flags),
                  static_cast<intptr_t>(input.size()));
        EXPECT_TRUE(accum.guards_intact());
        return accum.values();
    }

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES flt_{};
    std::vector<void *> drivers_;
    std::vector<void *> samples_;
};

// An impulse of `height` followed by zeros, `values` long.
inline std::vector<int32_t> impulse(size_t values, int32_t height) {
    std::vector<int32_t> v(values, 0);
    v[0] = height;
    return v;
}

// Index of the first non-zero value at or after `from`, or -1.
inline long first_nonzero(const std::vector<int32_t> &v, size_t from = 0) {
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != 0) return static_cast<long>(i);
    return -1;
}

}  // namespace filter_test

#endif
