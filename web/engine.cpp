// The page's engine: the filter linked in, found by name through the host
// stand-in like any host finds it, and the program's own code for what the
// page shows and writes (the impulse response and its figures, the demo
// signal, the render of a file). Called from JavaScript through the exported
// functions below, one thread at a time (the page's, or the audio worklet's,
// each with an instance of its own).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/decay.h"
#include "engine/decay_note.h"
#include "engine/demo_signal.h"
#include "engine/filter_host.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "reverb/reverb_parameters.h"
#include "reverb/reverb_presets.h"
#include "web/linked_module.h"

#define ENGINE_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

const filter_module &module() {
    static const filter_module linked(linked_module_name);
    return linked;
}

bool rate_supported(int32_t rate_hz) { return rate_hz >= 1 && rate_hz <= reverb_highest_rate_hz; }

const reverb_parameter *parameter_at(int32_t index) {
    return index >= 0 && index < reverb_parameter_count ? &reverb_parameters[index] : nullptr;
}

constexpr int32_t preset_count =
    static_cast<int32_t>(sizeof reverb_presets / sizeof reverb_presets[0]);

const reverb_preset *preset_at(int32_t index) {
    return index >= 0 && index < preset_count ? &reverb_presets[index] : nullptr;
}

// What the last engine_impulse measured.
struct impulse_result {
    float stored[reverb_parameter_count] = {};
    size_t frames = 0;
    decay_analysis analysis;
    std::string note;  // the program's note on the figures, or why there are none
} impulse;

// Figure `which` of the last measurement: 0 EDT, 1 T20, 2 T30; null for none.
const decay_fit *impulse_fit(int32_t which) {
    const decay_fit *fits[] = {&impulse.analysis.edt, &impulse.analysis.t20, &impulse.analysis.t30};
    return which >= 0 && which <= 2 ? fits[which] : nullptr;
}

std::vector<float> demo;
std::vector<double> double_samples;
std::vector<float> float_samples;
std::vector<float> render_input;
std::vector<float> render_output;

}  // namespace

// ---- The parameter and preset tables ---------------------------------------

ENGINE_EXPORT int32_t engine_parameter_count() { return reverb_parameter_count; }
ENGINE_EXPORT int32_t engine_parameter_token(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->token : -1;
}
ENGINE_EXPORT const char *engine_parameter_name(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->name : "";
}
ENGINE_EXPORT const char *engine_parameter_symbol(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->symbol : "";
}
ENGINE_EXPORT const char *engine_parameter_unit(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->unit : "";
}
ENGINE_EXPORT float engine_parameter_lower(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->lower : NAN;
}
ENGINE_EXPORT float engine_parameter_upper(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->upper : NAN;
}
ENGINE_EXPORT float engine_parameter_default(int32_t i) {
    return parameter_at(i) ? parameter_at(i)->default_value : NAN;
}

ENGINE_EXPORT int32_t engine_highest_rate_hz() { return reverb_highest_rate_hz; }

ENGINE_EXPORT int32_t engine_preset_count() { return preset_count; }
ENGINE_EXPORT const char *engine_preset_key(int32_t i) {
    return preset_at(i) ? preset_at(i)->key : "";
}
ENGINE_EXPORT const char *engine_preset_label(int32_t i) {
    return preset_at(i) ? preset_at(i)->label : "";
}
ENGINE_EXPORT float engine_preset_value(int32_t i, int32_t parameter) {
    return preset_at(i) && parameter_at(parameter) ? preset_at(i)->values[parameter] : NAN;
}

// ---- The demo signal ---------------------------------------------------------

// `ombrel demo`'s dry signal: engine_demo_frames() mono frames at
// engine_demo_rate_hz().
ENGINE_EXPORT const float *engine_demo_signal() {
    demo = demo_signal(demo_rate_hz, demo_seconds);
    return demo.data();
}
ENGINE_EXPORT int32_t engine_demo_rate_hz() { return demo_rate_hz; }
ENGINE_EXPORT int32_t engine_demo_frames() { return static_cast<int32_t>(demo.size()); }

// ---- Samples read from a file ---------------------------------------------------

// Room for `count` double samples; engine_float_samples() gives them as the
// program's reader gives a double file's samples to the mixer.
ENGINE_EXPORT double *engine_double_samples(int32_t count) {
    double_samples.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
    return double_samples.data();
}
ENGINE_EXPORT const float *engine_float_samples() {
    float_samples.resize(double_samples.size());
    std::transform(double_samples.begin(), double_samples.end(), float_samples.begin(),
                   float_sample);
    return float_samples.data();
}

// ---- The impulse response ----------------------------------------------------

// Renders the response to a full-scale impulse as `ombrel impulse` does (mono,
// the default tail rule, float samples) and measures its decay. Returns the
// response's length in frames, or -1 for a rate the front ends do not open.
ENGINE_EXPORT int32_t engine_impulse(int32_t rate_hz, float time_ms, float predelay_ms, float mix) {
    if (!rate_supported(rate_hz)) return -1;
    reverberator reverb(module(), rate_hz, 1, false, {time_ms, predelay_ms, mix});
    const tail_policy tail = tail_rule(reverb, std::nullopt);
    sample_encoder encoder(0, false, 1, reverberator::block_frames);
    const frame_source source = [sent = false](host_samples &samples, size_t) mutable -> size_t {
        if (sent) return 0;
        sent = true;
        samples.floats(0)[0] = 1.0f;
        return 1;
    };
    std::vector<int32_t> response;
    render(
        reverb, source, tail, encoder, [](const sample_encoder &, size_t) {}, &response);
    for (int32_t i = 0; i < reverb_parameter_count; ++i)
        impulse.stored[i] = reverb.stored(reverb_parameters[i].token);
    impulse.frames = response.size();
    impulse.analysis = analyse_decay(response, rate_hz);
    impulse.note = impulse.analysis.edc_db.empty()
                       ? no_reverberated_part_text(reverb.stored(TOKEN_REVERB_MIX))
                       : decay_note(impulse.analysis, reverb.stored(TOKEN_REVERB_TIME));
    return static_cast<int32_t>(impulse.frames);
}

// The value the filter stored for parameter `index`, as the figures used it.
ENGINE_EXPORT float engine_impulse_setting(int32_t index) {
    return parameter_at(index) ? impulse.stored[index] : NAN;
}

// 0 EDT, 1 T20, 2 T30, in ms; NaN for a figure that cannot be fitted.
ENGINE_EXPORT double engine_impulse_figure(int32_t which) {
    const decay_fit *fit = impulse_fit(which);
    return fit && fit->valid ? fit->time_s * 1000.0 : NAN;
}

// The levels figure `which` is fitted between, in dB below the curve's start:
// `bound` 0 the upper, 1 the lower, whether or not the curve reached them;
// NaN when there is no reverberated part to fit.
ENGINE_EXPORT double engine_impulse_fit_range_db(int32_t which, int32_t bound) {
    const decay_fit *fit = impulse_fit(which);
    if (!fit || impulse.analysis.edc_db.empty() || bound < 0 || bound > 1) return NAN;
    return bound == 0 ? fit->upper_db : fit->lower_db;
}

// The first arrival in ms (NaN when the response is silent), and the energy
// decay curve from it on, in dB, one value a frame.
ENGINE_EXPORT double engine_impulse_first_arrival_ms() {
    return impulse.analysis.edc_db.empty()
               ? NAN
               : 1000.0 * static_cast<double>(impulse.analysis.onset) / impulse.analysis.rate_hz;
}
// What `ombrel impulse` notes on these figures, "" for nothing.
ENGINE_EXPORT const char *engine_impulse_note() { return impulse.note.c_str(); }

ENGINE_EXPORT const double *engine_impulse_curve() { return impulse.analysis.edc_db.data(); }
ENGINE_EXPORT int32_t engine_impulse_curve_length() {
    return static_cast<int32_t>(impulse.analysis.edc_db.size());
}

// ---- Rendering a sound ---------------------------------------------------------

// Room for `values` input samples: channel after channel, `frames` each.
ENGINE_EXPORT float *engine_render_input(int32_t values) {
    render_input.assign(static_cast<size_t>(values), 0.0f);
    return render_input.data();
}

// Renders the input as `ombrel render --float --tail 0` renders a file of
// these samples: each channel its own reverb on a mono driver, or a mono
// input through the stereo path. Returns the output's channels (the frames,
// interleaved, are at engine_render_output()), or -1 for a rate the front ends
// do not open or channels that do not fill engine_render_input's room.
ENGINE_EXPORT int32_t engine_render(int32_t rate_hz, int32_t channels, int32_t stereo,
                                    float time_ms, float predelay_ms, float mix, int32_t frames) {
    if (!rate_supported(rate_hz) || channels < 1 || frames < 0 || (stereo && channels != 1) ||
        static_cast<size_t>(channels) * static_cast<size_t>(frames) != render_input.size())
        return -1;
    reverberator reverb(module(), rate_hz, channels, stereo != 0, {time_ms, predelay_ms, mix});
    const int32_t out_channels = reverb.output_channels();
    sample_encoder encoder(0, false, out_channels, reverberator::block_frames);
    const size_t total = static_cast<size_t>(frames);
    size_t done = 0;
    const frame_source source = [&](host_samples &samples, size_t count) {
        count = std::min(count, total - done);
        for (int32_t c = 0; c < channels; ++c)
            std::copy_n(render_input.data() + c * total + done, count, samples.floats(c));
        done += count;
        return count;
    };
    render_output.clear();
    render_output.reserve(total * static_cast<size_t>(out_channels));
    render(reverb, source, tail_rule(reverb, 0.0), encoder,
           [&](const sample_encoder &block, size_t count) {
               render_output.insert(render_output.end(), block.floats(),
                                    block.floats() + count * static_cast<size_t>(out_channels));
           });
    return out_channels;
}
ENGINE_EXPORT const float *engine_render_output() { return render_output.data(); }

// ---- Real-time playback ----------------------------------------------------------

// A reverb that plays as the sound goes: one driver at the sound's rate and
// its instances (one per input channel, or one on the stereo path), whose
// parameters change between blocks.
struct web_player {
    int32_t input_channels = 1;
    bool stereo = false;
    uintptr_t host_driver = 0;
    void *driver = nullptr;
    std::vector<void *> instances;
    std::vector<float> input;   // channel after channel, engine_block_frames() each
    std::vector<float> output;  // likewise, for each output channel
    std::vector<int32_t> accum;
};

ENGINE_EXPORT int32_t engine_block_frames() {
    return static_cast<int32_t>(reverberator::block_frames);
}

ENGINE_EXPORT void player_close(web_player *player);

// Null when the filter cannot open a driver or an instance at this rate.
ENGINE_EXPORT web_player *player_open(int32_t rate_hz, int32_t input_channels, int32_t stereo) {
    if (!rate_supported(rate_hz) || input_channels < 1 || input_channels > 2 ||
        (stereo && input_channels != 1))
        return nullptr;
    const ZUN_FILTER_SERVICES &filter = module().services();
    auto *player = new web_player;
    player->input_channels = input_channels;
    player->stereo = stereo != 0;
    const size_t block = reverberator::block_frames;
    player->input.assign(block * static_cast<size_t>(input_channels), 0.0f);
    player->output.assign(block * 2, 0.0f);
    player->accum.assign(block * 2, 0);
    player->host_driver = zun32_open_driver(rate_hz);
    player->driver = filter.open_driver(player->host_driver, 0, 0);
    for (int32_t i = 0; player->driver && i < (stereo ? 1 : input_channels); ++i) {
        void *instance = filter.open_sample(player->driver, static_cast<uintptr_t>(i));
        if (!instance) break;
        player->instances.push_back(instance);
    }
    if (player->instances.size() != static_cast<size_t>(stereo ? 1 : input_channels)) {
        player_close(player);
        return nullptr;
    }
    return player;
}

ENGINE_EXPORT void player_close(web_player *player) {
    if (!player) return;
    const ZUN_FILTER_SERVICES &filter = module().services();
    for (void *instance : player->instances) filter.close_sample(instance);
    if (player->driver) filter.close_driver(player->driver);
    if (player->host_driver) zun32_close_driver(player->host_driver);
    delete player;
}

// A channel's block of engine_block_frames() samples, or null for a channel
// the player does not have.
ENGINE_EXPORT float *player_input(web_player *player, int32_t channel) {
    if (channel < 0 || channel >= player->input_channels) return nullptr;
    return player->input.data() + static_cast<size_t>(channel) * reverberator::block_frames;
}
ENGINE_EXPORT float *player_output(web_player *player, int32_t channel) {
    if (channel < 0 || channel >= (player->stereo ? 2 : player->input_channels)) return nullptr;
    return player->output.data() + static_cast<size_t>(channel) * reverberator::block_frames;
}

// Sets parameter `index` (in the order of the parameter table) in every
// instance; returns the value the filter stored.
ENGINE_EXPORT float player_set(web_player *player, int32_t index, float value) {
    const reverb_parameter *parameter = parameter_at(index);
    if (!parameter) return NAN;
    const ZUN_FILTER_SERVICES &filter = module().services();
    const int32_t preference = module().token(parameter->name, ENTRY_PREFERENCE);
    const int32_t attribute = module().token(parameter->name, ENTRY_ATTRIBUTE);
    uint32_t bits = 0;
    for (void *instance : player->instances) {
        filter.set_sample_preference(instance, preference, &value);
        bits = filter.sample_attribute(instance, attribute);
    }
    return std::bit_cast<float>(bits);
}

// Runs `frames` (at most engine_block_frames()) frames of player_input through
// the filter into player_output, as shares of full scale. 0, or -1 when the
// filter processed less than asked.
ENGINE_EXPORT int32_t player_process(web_player *player, int32_t frames) {
    const size_t count = static_cast<size_t>(frames);
    if (count > reverberator::block_frames) return -1;
    const size_t per_frame = player->stereo ? 2 : 1;
    const size_t block = reverberator::block_frames;
    for (size_t c = 0; c < player->instances.size(); ++c) {
        ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, player->input.data() + c * block, count, 0, 1.0f};
        const size_t values = count * per_frame;
        std::fill_n(player->accum.data(), values, 0);
        const size_t moved =
            zun32_process_block(&module().services(), player->instances[c], &sample,
                                player->accum.data(), values, player->stereo ? 1u : 0u);
        if (moved != values) return -1;
        for (size_t k = 0; k < per_frame; ++k)
            zun32_value_shares(player->accum.data() + k, per_frame,
                               player->output.data() + (c + k) * block, 1, count);
    }
    return 0;
}
