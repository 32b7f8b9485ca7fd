// The plugins' host of the reverb: see plugin_host.h.
#include "plugin/plugin_host.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/reverb_instance.h"
#include "plugin/automation.h"
#include "plugin/plugin_instance.h"
#include "reverb/kernels.h"
#include "reverb/reverb.h"
#include "reverb/step.h"
#include "zun32/zun32.h"
#include "zun32/zun32_values.h"

namespace {

// Frames per processing call while nothing moves: any size gives the same
// output, this one keeps the buffers small.
constexpr size_t piece_frames = 1024;
constexpr size_t piece_values = 2 * piece_frames;  // a stereo path renders pairs

// Calls this short take the reverb's plain step-by-step loop, whose results
// are the block kernel's to the bit, without the kernel's fixed cost per call:
// hosts split blocks at automation points, down to single frames.
constexpr uint32_t plain_loop_frames = 16;

}  // namespace

struct plugin_instance : plugin_state {
    // Controls read, nothing gliding or fading since and every audio port
    // connected: a short call whose controls did not change goes straight to
    // the layout's short path.
    bool steady;
    // What a plain step of each voice takes of its reverb's parameters, for
    // the short paths: taken when the steady state begins.
    plain_settings settings[2];
    void (*run_one)(plugin_instance *);            // one frame
    void (*run_short)(plugin_instance *, size_t);  // under plain_loop_frames
};

namespace {

void report(const char *reporter, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", reporter, message.c_str());
}

// An instance's memory is one block from the host's allocator, the record,
// its buffers and every voice's lines and history laid out in its whole pages,
// in that order, each part on cache lines of its own. Instances that a host
// makes one after another on its main thread and runs on different threads
// then share no page: taken block by block, each voice's eight blocks lay in
// the heap beside those of instances that other threads run, and the plugin
// ran 1.05 times as fast on 2 threads as on one and 2.3 times on 4
// (bench/plugin_threads.cpp, plugin_blocks_made_on_main).
constexpr uint64_t page_bytes = 4096;
constexpr uint64_t cache_line_bytes = 64;

uint64_t round_up(uint64_t bytes, uint64_t unit) { return (bytes + unit - 1) / unit * unit; }

// Where each part of an instance lies, in bytes from the first whole page.
struct instance_layout {
    uint64_t rendered, accum, voices[2], histories[2], end;
};

instance_layout layout_for(uint32_t voices, float rate_hz) {
    instance_layout at{};
    const uint64_t buffer_bytes = round_up(piece_values * 4, cache_line_bytes);
    at.rendered = round_up(sizeof(plugin_instance), cache_line_bytes);
    at.accum = at.rendered + buffer_bytes;
    uint64_t next = at.accum + buffer_bytes;
    for (uint32_t c = 0; c < voices; ++c) {
        at.voices[c] = next;
        at.histories[c] = next + round_up(reverb_instance_bytes(rate_hz), cache_line_bytes);
        next = at.histories[c] + round_up(predelay_buffer_bytes_for(rate_hz), cache_line_bytes);
    }
    at.end = next;
    return at;
}

void silence_voice(voice &v, float rate_hz) {
    for (DELAY_LINE &line : v.reverb.lines) std::memset(line.buffer, 0, size_t{line.length} * 4);
    std::memset(v.reverb.predelay_buffer, 0, v.reverb.predelay_size);
    std::memset(v.history, 0, size_t{v.history_slots} * 4);
    v.history_position = 0;
    reset_reverb_parameters(&v.reverb);
    recompute_reverb(&v.reverb, rate_hz);
}

// A piece shorter than plain_loop_frames is rendered value by value, by the
// mixer's own rounding, without a call into the mixer and its pass over the
// largest magnitude.
void render_short(const float *input, size_t frames, bool stereo_path, int32_t *rendered) {
    for (size_t j = 0; j < frames; ++j) {
        const int32_t value = zun32_values::saturated_nearest(input[j], ZUN_FULL_SCALE);
        if (stereo_path)
            rendered[2 * j] = rendered[2 * j + 1] = value;
        else
            rendered[j] = value;
    }
}

// One piece on one voice, its blend added into `accum`, which holds zeros.
// From plain_loop_frames frames on, these are the steps of the module's
// processing service, as the Python package's Reverb takes them
// (engine/reverb_instance.h). A shorter piece, which hosts make at automation
// points and the glides every glide_step_frames frames, is rendered by
// render_short() and runs the reverb's plain loop: the same values and the
// same results to the bit, without the fixed cost per call of the mixer and
// the block kernel. Either way the pre-delay's inputs go into the history that
// the crossfade reads.
void run_voice(plugin_instance *p, voice &v, const float *input, size_t frames, int32_t *accum) {
    const uint32_t flags = p->layout->flags;
    const bool stereo_path = flags & 1u;
    if (frames >= plain_loop_frames) {
        reverberate_piece(&v.reverb, ZUN_FORMAT_FLOAT32, input, frames, flags, p->rendered, accum);
    } else {
        const auto count = static_cast<uint32_t>(frames);
        render_short(input, frames, stereo_path, p->rendered);
        if (stereo_path)
            plain_loop_stereo(&v.reverb, p->rendered, accum, count);
        else
            plain_loop_mono(&v.reverb, p->rendered, accum, count);
    }
    record_history(v, p->rendered, frames, stereo_path ? 2 : 1);
}

// The values as shares of full scale, each left at 0 for the next piece: a
// short piece value by value, by the mixer's own conversion, a longer one by
// the mixer's loops.
void take_shares(int32_t *values, size_t stride, float *shares, size_t frames) {
    if (frames < plain_loop_frames) {
        for (size_t j = 0; j < frames; ++j) {
            shares[j] = zun32_values::value_share(values[stride * j]);
            values[stride * j] = 0;
        }
    } else {
        zun32_take_value_shares(values, stride, shares, 1, frames);
    }
}

// The value a plain step adds, as the share of full scale that the mixer's
// conversion gives for an accumulation value that was 0 before.
float share_of_step(double added) {
    return zun32_values::value_share(static_cast<int32_t>(nearest_low_bits(added)));
}

// The input value as the mixer renders it, also recorded in the voice's
// history.
OMBREL_INLINE int32_t render_value(voice &v, float input) {
    const int32_t value = zun32_values::saturated_nearest(input, ZUN_FULL_SCALE);
    v.history[v.history_position] = static_cast<float>(value);
    if (++v.history_position == v.history_slots) v.history_position = 0;
    return value;
}

// One plain step of voice c, its one or two outputs written at frame j.
template <bool stereo_path>
OMBREL_INLINE void step_into_outputs(plugin_instance *p, uint32_t c, const int32_t *value,
                                     size_t j) {
    const step_outputs out = plain_step<stereo_path>(p->voices[c].reverb, p->settings[c], value);
    p->outputs[c][j] = share_of_step(out.out_1);
    if (stereo_path) p->outputs[1][j] = share_of_step(out.out_2);
}

// A call under plain_loop_frames while nothing glides or fades, which is
// what the pieces of plugin_run come to then, without their bookkeeping: every
// input is rendered (also into its voice's history) before any output is
// written, since outputs may share the inputs' buffers; then each voice runs
// its plain steps and writes what each one adds straight as the output share,
// without an accumulation buffer to clear and read back. One copy for each
// layout, without branches on it, and one without a loop for a single frame,
// where the loop's setup would cost more than the frame.
template <uint32_t voices, bool stereo_path>
void run_one(plugin_instance *p) {
    int32_t values[voices];
    for (uint32_t c = 0; c < voices; ++c) values[c] = render_value(p->voices[c], *p->inputs[c]);
    for (uint32_t c = 0; c < voices; ++c) step_into_outputs<stereo_path>(p, c, &values[c], 0);
}

template <uint32_t voices, bool stereo_path>
void run_short(plugin_instance *p, size_t frames) {
    int32_t *const rendered = p->rendered;
    for (uint32_t c = 0; c < voices; ++c)
        for (size_t j = 0; j < frames; ++j)
            rendered[c * frames + j] = render_value(p->voices[c], p->inputs[c][j]);
    for (uint32_t c = 0; c < voices; ++c)
        for (size_t j = 0; j < frames; ++j)
            step_into_outputs<stereo_path>(p, c, rendered + c * frames + j, j);
}

// The layout's short paths.
void choose_short_paths(plugin_instance *p) {
    const plugin_layout &layout = *p->layout;
    if (layout.flags & 1u) {
        p->run_one = run_one<1, true>;
        p->run_short = run_short<1, true>;
    } else if (layout.inputs == 2) {
        p->run_one = run_one<2, false>;
        p->run_short = run_short<2, false>;
    } else {
        p->run_one = run_one<1, false>;
        p->run_short = run_short<1, false>;
    }
}

// Whether every control port holds the bits last read, in one pass without
// branches.
bool controls_unchanged(const plugin_instance *p) {
    uint32_t differ = 0;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < plugin_control_count; ++i)
        differ |= std::bit_cast<uint32_t>(*p->controls[i]) ^ p->given[i];
    return differ == 0;
}

// The steady state begins: nothing glides or fades, the voices' parameters
// stay as they are until the controls change.
void begin_steady(plugin_instance *p) {
    for (uint32_t c = 0; c < voice_count(p); ++c)
        p->settings[c] = plain_settings_of(p->voices[c].reverb);
    p->steady = true;
}

// Any call that is not a short one in the steady state: reads the controls
// and runs in pieces while something glides or fades.
__attribute__((noinline)) void run_general(plugin_instance *p, size_t frame_count) {
    read_controls(p);
    p->fresh = false;

    if (frame_count < plain_loop_frames && !p->moving && !p->predelay_pending && !fading(p->fade)) {
        begin_steady(p);
        return frame_count == 1 ? p->run_one(p) : p->run_short(p, frame_count);
    }
    const plugin_layout &layout = *p->layout;
    const bool stereo_path = layout.flags & 1u;
    for (size_t done = 0; done < frame_count;) {
        size_t frames = frame_count - done < piece_frames ? frame_count - done : piece_frames;
        start_fade(p);
        // A piece ends at the end of a glide's step at the latest, so that the
        // glides move on the same frames whatever the host's call sizes.
        if (p->moving)
            for (const glide &g : p->glides)
                if (gliding(g) && frames > glide_step_end(g) - g.done)
                    frames = glide_step_end(g) - g.done;
        if (fading(p->fade)) {
            const predelay_fade &f = p->fade;
            const size_t limits[] = {f.length - f.done, f.from_steps, f.to_steps};
            for (size_t limit : limits)
                if (frames > limit) frames = limit;
        }
        if (p->moving)
            for (uint32_t i = 0; i < plugin_control_count; ++i)
                if (gliding(p->glides[i]))
                    set_on_voices(p, i, glide_value(p->glides[i], reverb_parameters[i].token));

        // Every voice runs before any output is written: outputs may share the
        // inputs' buffers. The stereo layout's two voices fill one half of the
        // accumulation each; a stereo path's output interleaves two channels.
        for (uint32_t c = 0; c < layout.inputs; ++c) {
            voice &v = p->voices[c];
            if (fading(p->fade)) fill_fade_piece(p, v, frames);
            run_voice(p, v, p->inputs[c] + done, frames, p->accum + c * frames);
            if (fading(p->fade) && p->fade.done + frames == p->fade.length) end_fade(p, v);
        }
        for (uint32_t c = 0; c < layout.outputs; ++c) {
            int32_t *values = stereo_path ? p->accum + c : p->accum + c * frames;
            take_shares(values, stereo_path ? 2 : 1, p->outputs[c] + done, frames);
        }

        if (p->moving) {
            p->moving = false;
            for (glide &g : p->glides) {
                if (gliding(g)) g.done = g.done + frames >= g.length ? g.length : g.done + frames;
                p->moving = p->moving || gliding(g);
            }
        }
        if (fading(p->fade)) p->fade.done += frames;
        done += frames;
    }
    if (!p->moving && !p->predelay_pending && !fading(p->fade))
        begin_steady(p);
    else
        p->steady = false;
}

}  // namespace

extern "C" {

plugin_instance *plugin_open(const plugin_layout *layout, double rate_hz, const char *reporter) {
    if (!(rate_hz >= 1.0 && rate_hz <= reverb_highest_rate_hz) ||
        rate_hz != static_cast<int32_t>(rate_hz)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", rate_hz);
        report(reporter, std::string("sample rate ") + text +
                             " Hz is not a whole number from 1 to " +
                             std::to_string(reverb_highest_rate_hz));
        return nullptr;
    }
    const float rate = static_cast<float>(rate_hz);
    const instance_layout at = layout_for(layout->inputs, rate);
    const uint64_t bytes = round_up(at.end, page_bytes) + page_bytes;
    void *const block =
        bytes <= SIZE_MAX ? TAM_mem_alloc_lock(static_cast<size_t>(bytes)) : nullptr;
    if (!block) {
        report(reporter, "out of memory");
        return nullptr;
    }
    unsigned char *const first_page =
        reinterpret_cast<unsigned char *>(round_up(reinterpret_cast<uintptr_t>(block), page_bytes));
    std::memset(first_page, 0, at.accum + round_up(piece_values * 4, cache_line_bytes));
    auto *p = new (first_page) plugin_instance{};
    p->block = block;
    p->layout = layout;
    p->reporter = reporter;
    p->rate_hz = rate;
    p->fresh = true;
    choose_short_paths(p);
    for (uint32_t i = 0; i < plugin_control_count; ++i) {
        p->defaults[i] = reverb_parameters[i].default_value;
        p->controls[i] = &p->defaults[i];
    }
    reset_reverb_parameters(&p->targets);
    p->rendered = reinterpret_cast<int32_t *>(first_page + at.rendered);
    p->accum = reinterpret_cast<int32_t *>(first_page + at.accum);
    for (uint32_t c = 0; c < layout->inputs; ++c) {
        voice &v = p->voices[c];
        place_reverb_instance(&v.reverb, 0, rate, first_page + at.voices[c]);
        v.history = reinterpret_cast<float *>(first_page + at.histories[c]);
        v.history_slots = v.reverb.predelay_size / 4;
        std::memset(v.history, 0, v.reverb.predelay_size);
    }
    return p;
}

void plugin_connect(plugin_instance *p, uint32_t port, float *location) {
    const uint32_t first_output = plugin_first_output_port(*p->layout);
    if (port < plugin_control_count)
        p->controls[port] = location ? location : &p->defaults[port];
    else if (port < first_output)
        p->inputs[port - plugin_first_input_port] = location;
    else if (port < first_output + p->layout->outputs)
        p->outputs[port - first_output] = location;
    bool connected = true;
    for (uint32_t c = 0; c < p->layout->inputs; ++c) connected = connected && p->inputs[c];
    for (uint32_t c = 0; c < p->layout->outputs; ++c) connected = connected && p->outputs[c];
    p->audio_connected = connected;
    p->steady = p->steady && connected;
}

void plugin_activate(plugin_instance *p) {
    if (p->fresh) return;
    for (uint32_t c = 0; c < voice_count(p); ++c) silence_voice(p->voices[c], p->rate_hz);
    for (glide &g : p->glides) g = {};
    p->fade = {};
    p->given_valid = false;
    p->predelay_pending = false;
    p->moving = false;
    p->steady = false;
    p->fresh = true;
}

void plugin_run(plugin_instance *p, size_t frame_count) {
    if (p->steady && controls_unchanged(p)) {
        if (frame_count == 1) return p->run_one(p);
        if (frame_count - 1 < plain_loop_frames - 1) return p->run_short(p, frame_count);
    }
    if (frame_count == 0 || !p->audio_connected) return;
    run_general(p, frame_count);
}

void plugin_close(plugin_instance *p) { TAM_mem_free_lock(p->block); }
}
