// The one block loop that every command renders with: input frames from a
// source, through the filter, converted and written block by block, then the
// tail.
#ifndef OMBREL_CLI_RENDER_LOOP_H
#define OMBREL_CLI_RENDER_LOOP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class HostSamples;
class OutputFile;
class Progress;
class Reverberator;
class SampleEncoder;

// How long the output runs on after the input.
struct TailRule {
    // Exactly this many frames (--tail); otherwise until the output has
    // stayed below its resolution for hold_frames, at most cap_frames.
    std::optional<size_t> frames;
    size_t hold_frames = 0;
    size_t cap_frames = 0;
};

// The longest default tail, in seconds.
inline constexpr double tail_cap_s = 30.0;
// The default tail ends once the output has stayed below its resolution for
// Reverb PreDelay plus this long: longer than any silence inside the
// reverberation (the longest comb line is 43.7 ms, the all-passes 6.7 ms).
inline constexpr double tail_hold_margin_s = 0.1;
// At rates so low that this is only a few frames, every line still delays by a
// slot: the hold is never shorter than the path through them.
inline constexpr size_t tail_hold_min_frames = 8;

// The tail for `reverb`: `tail_s` seconds, or by default long enough to ring
// out.
TailRule tail_rule(const Reverberator &reverb, const std::optional<double> &tail_s);

// A rough length of the default tail, for progress.
size_t expected_tail_frames(const Reverberator &reverb, const TailRule &tail);

// Fills `samples` with up to `frames` frames (at most a block) and returns
// how many; 0 ends the input.
using FrameSource = std::function<size_t(HostSamples &samples, size_t frames)>;

struct RenderResult {
    size_t input_frames = 0;
    size_t frames_written = 0;
};

// Renders the source and then the tail into `out`, converting with
// `encoder`. With `capture`, output channel 0's host values are kept there
// too, frame by frame as written.
RenderResult render(Reverberator &reverb, const FrameSource &source, const TailRule &tail,
                    SampleEncoder &encoder, OutputFile &out, Progress &progress,
                    std::vector<int32_t> *capture = nullptr);

#endif
