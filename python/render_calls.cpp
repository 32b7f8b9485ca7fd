#include "render_calls.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "engine/decay.h"
#include "engine/errors.h"
#include "engine/json.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "exceptions.h"
#include "instance_reverb.h"
#include "reverb/reverb_parameters.h"
#include "sample_arrays.h"

namespace py = pybind11;

namespace {

// The reverb core per call, as a Reverb runs it: no lock and no buffer shared
// with another call, so calls on several threads run at once and a process
// forked while one runs renders as well.
std::unique_ptr<instance_reverb> open_reverb(int32_t rate_hz, int32_t input_channels, bool stereo,
                                             const reverb_settings &settings) {
    try {
        return std::make_unique<instance_reverb>(rate_hz, input_channels, stereo, settings);
    } catch (const failure &error) {
        rethrow_open_failure(error);
    }
}

py::array render_samples(const py::object &samples, const py::object &rate,
                         const py::object &time_ms, const py::object &predelay_ms,
                         const py::object &mix, const py::object &tail, bool stereo,
                         const py::object &dtype, bool dither) {
    const input_samples in = input_of(samples, "samples");
    check_stereo_input(stereo, in);
    const int32_t rate_hz = rate_value(rate);
    const reverb_settings settings{
        parameter_argument(time_ms, "time_ms", TOKEN_REVERB_TIME),
        parameter_argument(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
        parameter_argument(mix, "mix", TOKEN_REVERB_MIX)};
    const std::optional<double> tail_s = tail_value(tail);
    const sample_type type = output_type_of(dtype);
    const int32_t output_channels = stereo ? 2 : in.channels;

    gathered_output out;
    size_t frames_written = 0;
    {
        py::gil_scoped_release unlocked;
        const std::unique_ptr<instance_reverb> reverb =
            open_reverb(rate_hz, in.channels, stereo, settings);
        const tail_policy rule = tail_rule(*reverb, tail_s);
        sample_encoder encoder(encoder_bits(type),
                               dithers(dither, type, reverb->stored(TOKEN_REVERB_MIX)),
                               output_channels, instance_reverb::block_frames);
        size_t read = 0;
        const frame_source source = [&](host_samples &into, size_t frames) {
            frames = std::min(frames, in.frames - read);
            read_frames(in, read, frames, into);
            read += frames;
            return frames;
        };
        const block_sink sink = [&](const sample_encoder &block, size_t frames) {
            gather(block, frames * static_cast<size_t>(output_channels), type, out);
        };
        frames_written = ::render(*reverb, source, rule, encoder, sink).frames_written;
    }
    return to_array(std::move(out), type,
                    output_shape(frames_written, output_channels, in.one_dimensional && !stereo));
}

// ---- The impulse response and its figures ----------------------------------

std::optional<double> fit_ms(const decay_fit &fit) {
    if (!fit.valid) return std::nullopt;
    return fit.time_s * 1000.0;
}

py::dict impulse(const py::object &rate, const py::object &time_ms, const py::object &predelay_ms,
                 const py::object &mix) {
    const int32_t rate_hz = rate_value(rate);
    const reverb_settings settings{
        parameter_argument(time_ms, "time_ms", TOKEN_REVERB_TIME),
        parameter_argument(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
        parameter_argument(mix, "mix", TOKEN_REVERB_MIX)};
    std::vector<float> response;
    std::vector<int32_t> values;
    float stored[reverb_parameter_count];
    decay_analysis analysis;
    {
        py::gil_scoped_release unlocked;
        {
            const std::unique_ptr<instance_reverb> reverb =
                open_reverb(rate_hz, 1, false, settings);
            for (int32_t i = 0; i < reverb_parameter_count; ++i)
                stored[i] = reverb->stored(reverb_parameters[i].token);
            // As `ombrel impulse` renders it: float samples, the default tail.
            sample_encoder encoder(0, false, 1, instance_reverb::block_frames);
            const block_sink sink = [&](const sample_encoder &block, size_t frames) {
                response.insert(response.end(), block.floats(), block.floats() + frames);
            };
            ::render(*reverb, impulse_source(), tail_rule(*reverb, std::nullopt), encoder, sink,
                     &values);
        }
        analysis = analyse_decay(values, rate_hz);
    }
    const bool measured = !analysis.edc_db.empty();
    py::dict result;
    const std::vector<ssize_t> response_shape{static_cast<ssize_t>(response.size())};
    const std::vector<ssize_t> curve_shape{static_cast<ssize_t>(analysis.edc_db.size())};
    result["response"] = owned_array(std::move(response), response_shape);
    result["rate"] = rate_hz;
    result["time_ms"] = stored[TOKEN_REVERB_TIME];
    result["predelay_ms"] = stored[TOKEN_REVERB_PREDELAY];
    result["mix"] = stored[TOKEN_REVERB_MIX];
    result["first_arrival_ms"] =
        measured ? py::object(py::float_(1000.0 * static_cast<double>(analysis.onset) / rate_hz))
                 : py::object(py::none());
    result["edt_ms"] = fit_ms(analysis.edt);
    result["t20_ms"] = fit_ms(analysis.t20);
    result["t30_ms"] = fit_ms(analysis.t30);
    result["edc_db"] = owned_array(std::move(analysis.edc_db), curve_shape);
    return result;
}

}  // namespace

void bind_render_calls(py::module_ &m) {
    const reverb_parameter &time = parameter_of(TOKEN_REVERB_TIME);
    const reverb_parameter &predelay = parameter_of(TOKEN_REVERB_PREDELAY);
    const reverb_parameter &mix = parameter_of(TOKEN_REVERB_MIX);
    // Defaults as Python values, so that signatures show them.
    const py::float_ time_default = figure(time.default_value),
                     predelay_default = figure(predelay.default_value),
                     mix_default = figure(mix.default_value);

    static const std::string render_doc =
        "Reverberates a whole signal in one call, as `ombrel render` does a file.\n\n"
        "tail    None rings out as `ombrel render` does: until the output has stayed\n"
        "        below its resolution for PreDelay + " +
        json_number(tail_hold_margin_s) + " s, at most " + json_number(tail_cap_s) +
        " s;\n        a number of seconds (0 to " + json_number(tail_limit_s) +
        ") appends exactly that long\n\n"
        "The other arguments are those of Reverb and Reverb.process. With tail=0 the\n"
        "output has the input's frames; an empty input gives an empty output, or just\n"
        "the tail.";
    m.def("render", &render_samples, py::arg("samples"), py::arg("rate"),
          py::arg("time_ms") = time_default, py::arg("predelay_ms") = predelay_default,
          py::arg("mix") = mix_default, py::arg("tail") = py::none(), py::arg("stereo") = false,
          py::kw_only(), py::arg("dtype") = py::none(), py::arg("dither") = true,
          render_doc.c_str());

    m.def("_impulse", &impulse, py::arg("rate"), py::arg("time_ms"), py::arg("predelay_ms"),
          py::arg("mix"));
}
