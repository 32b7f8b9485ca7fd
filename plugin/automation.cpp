// The automation of a plugin instance: see automation.h.
#include "plugin/automation.h"

#include <bit>
#include <cmath>

float current_value(const plugin_state *p, uint32_t i) {
    return std::bit_cast<float>(reverb_attribute(&p->voices[0].reverb, reverb_parameters[i].token));
}

float target_value(const plugin_state *p, uint32_t i) {
    return std::bit_cast<float>(reverb_attribute(&p->targets, reverb_parameters[i].token));
}

void set_on_voices(plugin_state *p, uint32_t i, float value) {
    for (uint32_t c = 0; c < voice_count(p); ++c) {
        voice &v = p->voices[c];
        set_reverb_parameter(&v.reverb, reverb_parameters[i].token, &value, p->rate_hz);
    }
}

namespace {

// Steps by which a pre-delay length delays: a length of 0 delays by one.
uint32_t delay_steps(uint32_t length) { return length == 0 ? 1 : length; }

float control_value(const plugin_state *p, uint32_t i) { return *p->controls[i]; }

}  // namespace

// Reads the control ports; a value that differs from the last one read (bit
// for bit, so that a NaN counts once) becomes the parameter's target, as the
// reverb clamps it. Before the first run the targets apply at once; later a
// Reverb Time or Reverb Mix starts gliding from where it is.
void read_controls(plugin_state *p) {
    if (p->given_valid) {  // the usual case, decided in one pass: nothing moved
        bool changed = false;
        for (uint32_t i = 0; i < plugin_control_count; ++i)
            changed = changed || std::bit_cast<uint32_t>(control_value(p, i)) != p->given[i];
        if (!changed) return;
    }
    for (uint32_t i = 0; i < plugin_control_count; ++i) {
        const float value = control_value(p, i);
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        if (p->given_valid && bits == p->given[i]) continue;
        p->given[i] = bits;
        if (reverb_parameters[i].token == TOKEN_REVERB_PREDELAY) p->predelay_pending = true;
        set_reverb_parameter(&p->targets, reverb_parameters[i].token, &value, p->rate_hz);
        const float target = target_value(p, i);
        const float current = current_value(p, i);
        if (p->fresh) {
            set_on_voices(p, i, target);
        } else if (reverb_parameters[i].token != TOKEN_REVERB_PREDELAY &&
                   std::bit_cast<uint32_t>(target) != std::bit_cast<uint32_t>(current)) {
            const size_t length = static_cast<size_t>(std::lround(glide_s * p->rate_hz));
            p->glides[i] = {current, target, 0, length < 1 ? 1 : length};
            p->moving = true;
        }
    }
    p->given_valid = true;
}

size_t glide_step_end(const glide &g) {
    const size_t end = (g.done / glide_step_frames + 1) * glide_step_frames;
    return end < g.length ? end : g.length;
}

float glide_value(const glide &g, int32_t token) {
    const size_t at = glide_step_end(g);
    if (at >= g.length) return g.to;
    const double t = static_cast<double>(at) / static_cast<double>(g.length);
    if (token == TOKEN_REVERB_TIME)
        return static_cast<float>(
            std::exp(std::log(g.from) + (std::log(g.to) - std::log(g.from)) * t));
    return static_cast<float>(g.from + (g.to - g.from) * t);
}

// Starts a crossfade to the target pre-delay when it changed and differs from
// the one the voices run at and no fade is under way (a change during a fade
// waits for its end): the voices take the new value (the reverb derives its
// length), and the fade carries the combs' input over.
void start_fade(plugin_state *p) {
    const uint32_t predelay = TOKEN_REVERB_PREDELAY;
    if (!p->predelay_pending || fading(p->fade)) return;
    p->predelay_pending = false;
    if (std::bit_cast<uint32_t>(target_value(p, predelay)) ==
        std::bit_cast<uint32_t>(current_value(p, predelay)))
        return;
    const uint32_t from_steps = delay_steps(p->voices[0].reverb.predelay_length);
    set_on_voices(p, predelay, target_value(p, predelay));
    const uint32_t to_length = p->voices[0].reverb.predelay_length;
    if (delay_steps(to_length) == from_steps) return;  // 0 and 1 delay alike
    const size_t length = static_cast<size_t>(std::lround(fade_s * p->rate_hz));
    p->fade = {from_steps, delay_steps(to_length), to_length, 0, length < 1 ? 1 : length};
}

namespace {

// The pre-delay input `back` steps before the next one (1: the last one).
float history_at(const voice &v, uint32_t back) {
    const uint32_t slots = v.history_slots;
    return v.history[(v.history_position + slots - back % slots) % slots];
}

}  // namespace

// During a fade the pre-delay ring is given the length of the piece to run
// and filled with what the combs are to receive in it: the input delayed by
// the old and by the new steps, blended linearly (the two delays of a moving
// pre-delay lie close, where an equal-power blend would swell). The piece is
// never longer than either delay, so every value lies in the history already.
void fill_fade_piece(plugin_state *p, voice &v, size_t frames) {
    const predelay_fade &f = p->fade;
    for (size_t j = 0; j < frames; ++j) {
        const float w =
            static_cast<float>(static_cast<double>(f.done + j + 1) / static_cast<double>(f.length));
        const auto step = static_cast<uint32_t>(j);
        const float from = history_at(v, f.from_steps - step);
        const float to = history_at(v, f.to_steps - step);
        v.reverb.predelay_buffer[j] = from + (to - from) * w;
    }
    v.reverb.predelay_length = static_cast<uint32_t>(frames);
    v.reverb.predelay_position = 0;
}

// After a fade the ring runs at the new length again, holding the inputs of
// the new delay's span, so that it goes on as if the new value had always
// been set.
void end_fade(plugin_state *p, voice &v) {
    const predelay_fade &f = p->fade;
    for (uint32_t j = 0; j < f.to_steps; ++j)
        v.reverb.predelay_buffer[j] = history_at(v, f.to_steps - j);
    v.reverb.predelay_length = f.to_length;
    v.reverb.predelay_position = 0;
}

// Appends the piece's pre-delay inputs to the history, in at most two runs
// up to the end of the ring and from its start, which the compiler vectorises.
void record_history(voice &v, const int32_t *rendered, size_t frames, size_t stride) {
    const uint32_t slots = v.history_slots;
    const size_t first = frames > slots ? frames - slots : 0;
    size_t count = frames - first;
    const int32_t *from = rendered + first * stride;
    while (count > 0) {
        const size_t room = slots - v.history_position;
        const size_t run = count < room ? count : room;
        float *to = v.history + v.history_position;
        if (stride == 1)
            for (size_t i = 0; i < run; ++i) to[i] = static_cast<float>(from[i]);
        else
            for (size_t i = 0; i < run; ++i) to[i] = static_cast<float>(from[2 * i]);
        v.history_position =
            static_cast<uint32_t>(v.history_position + run == slots ? 0 : v.history_position + run);
        from += run * stride;
        count -= run;
    }
}
