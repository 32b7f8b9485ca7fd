// A host that drives the loaded filter module through its registered tables
// and checks every answer against the reference model: processing results value
// by value, cursor movements, what the mixer is handed, the error text, the
// allocator's requests and live counts, and guard words around the
// accumulation buffer. The random suites and the fuzz target both use it.
#ifndef OMBREL_DIFFERENTIAL_HOST_H
#define OMBREL_DIFFERENTIAL_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/model/reference_model.h"
#include "zun32/zun32.h"

namespace differential {

// What the test mixer does in one call: it writes `values` from the scratch
// start (as many as there are whole values in the span) and then moves the
// scratch cursor by `cursor_move` bytes from the start, whatever that is:
// fewer, 4n + 2, nothing, backwards, past the end.
struct mixer_plan {
    std::vector<int32_t> values;
    int64_t cursor_move = 0;
};

// One processing call as the host makes it.
struct process_call {
    int64_t span_bytes = 0;  // accum_end - dest; negative: dest beyond the end
    uint32_t flags = 0;
    uint32_t mmx_answer = 0;
    uintptr_t pass[7] = {};   // pass_2, pass_3, pass_6 .. pass_10
    uintptr_t unused = 0;     // the ignored 12th argument
    uint64_t accum_seed = 0;  // contents of the accumulation buffer and guards
};

class checking_host {
   public:
    checking_host();
    ~checking_host();

    // Loads the module; false with a message in failure() when it cannot.
    bool load(const char *module_path);
    // Closes everything still open (instances first), checks the allocator is
    // back where it was after loading (the scratch block stays) and unloads.
    bool unload();
    const std::string &failure() const { return failure_; }

    bool startup();
    bool shutdown();
    // Shuts down until the count is 0.
    bool shutdown_all();
    bool provider_calls(int32_t token, uintptr_t hook_argument);

    // Opens a host driver at this rate and a filter driver on it. With
    // fail_request n >= 1 the n-th allocation request of the open fails; with a
    // byte limit set, requests above it fail. The outcome is predicted and
    // checked. Returns the driver's index, or -1 when the open failed as
    // predicted (or a check failed: see failure()).
    int open_driver(int32_t rate_hz, size_t fail_request = 0);
    bool close_driver(int driver);  // closes the driver's instances first

    int open_instance(int driver, size_t fail_request = 0);
    bool close_instance(int instance);
    bool close_all();

    // Sets a preference to this bit pattern; an unknown token is passed a null
    // value pointer. Checks the previous value and every attribute afterwards.
    bool set_preference(int instance, int32_t token, uint32_t value_bits);
    bool check_attributes(int instance, int32_t extra_token);

    // One processing call with the test mixer doing what `plan` says.
    bool process(int instance, const process_call &call, const mixer_plan &plan);

    // Compares the module's instance record with the model's: parameters,
    // lengths, gains, positions and every slot, to the bit.
    bool check_state(int instance);

    void set_byte_limit(size_t bytes);

    size_t driver_count() const { return drivers_.size(); }
    size_t instance_count() const { return instances_.size(); }
    int instance_driver(int instance) const;
    int32_t driver_rate(int driver) const;
    const reference::model_instance &model(int instance) const;
    uint64_t processed_values() const { return processed_values_; }

    struct Driver;
    struct model_instance;

   private:
    bool fail(const std::string &message);
    bool check_error(const char *where);
    // Predicts whether a sequence of requests fails (index of the failing one,
    // or -1), given the live bytes before it.
    int predict_failure(const std::vector<size_t> &sizes, size_t fail_request) const;

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
    bool loaded_ = false;
    std::string failure_;
    int32_t startup_count_ = 0;
    std::string expected_error_;  // "" when FLT_error should answer null
    bool scratch_allocated_ = false;
    unsigned char *scratch_ = nullptr;  // learnt from the first mixer call
    size_t baseline_blocks_ = 0;
    size_t byte_limit_ = 0;
    uint64_t processed_values_ = 0;
    std::vector<std::unique_ptr<Driver>> drivers_;
    std::vector<std::unique_ptr<model_instance>> instances_;
};

}  // namespace differential

#endif
