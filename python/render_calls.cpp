/*
 * Implements the one-call render and impulse functions. Each checks its arguments under the GIL,
 * releases it while the reverb is opened and the render loop runs, and takes it back to build the
 * numpy results. The loop pulls input through a source and passes encoded blocks to a sink, which
 * appends them to growing vectors and looks for pending signals. Code in the unlocked scope must
 * therefore work on plain C++ data, and what the result needs is declared outside that scope.
 */
#include "python/render_calls.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/decay.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "engine/sample_range.h"
#include "python/arguments.h"
#include "python/exceptions.h"
#include "python/instance_reverb.h"
#include "python/interruption.h"
#include "python/reverb_opening.h"
#include "python/sample_arrays.h"
#include "python/sample_warnings.h"
#include "reverb/reverb_parameters.h"

namespace py = pybind11;

namespace {

// The reverb core per call, as a Reverb runs it: no lock and no buffer are
// shared with another call, so calls on several threads run at once and a
// process forked while one runs renders too.
py::array render_samples(const py::object &samples, const py::object &rate,
                         const py::object &time_ms, const py::object &predelay_ms,
                         const py::object &mix, const py::object &tail, bool stereo,
                         const py::object &dtype, bool dither, const py::object &channels_first) {
    // Keeps a reference to the array, so the data pointer read later stays valid while the GIL is
    // released.
    const input_samples in = input_of(samples, "samples", channels_first);
    check_stereo_input(stereo, in);
    const int32_t rate_hz = rate_value(rate);
    const reverb_settings settings{
        parameter_argument(time_ms, "time_ms", TOKEN_REVERB_TIME),
        parameter_argument(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
        parameter_argument(mix, "mix", TOKEN_REVERB_MIX)};
    const std::optional<double> tail_s = tail_value(tail);
    const sample_type type = output_type_of(dtype);
    const int32_t output_channels = stereo ? 2 : in.channels;

    gathered_output out(type, output_channels);
    out_of_range_count beyond;
    size_t clipped = 0;
    {
        // Declared before the reverb and the encoder, so they are destroyed before the GIL is
        // taken back. An exception leaving the scope retakes it as well, before Python sees the
        // error.
        py::gil_scoped_release unlocked;
        const std::unique_ptr<instance_reverb> reverb =
            open_reverb(rate_hz, in.channels, stereo, settings);
        const tail_policy rule = tail_rule(*reverb, tail_s);
        // The dither decision uses the mix the reverb stored, not the one asked for.
        sample_encoder encoder(
            encoder_bits(type),
            dither_wanted(dither, encoder_bits(type), reverb->stored(TOKEN_REVERB_MIX)),
            output_channels, instance_reverb::block_frames);
        size_t read = 0;
        const frame_source source = [&](host_samples &into, size_t frames) {
            // Shortens the last read and then returns 0 at the end of the input. With 40000 frames
            // and requests of 16384, the reads are 16384, 16384, 7232 and then 0.
            frames = std::min(frames, in.frames - read);
            read_frames(in, read, frames, into, beyond);
            read += frames;
            return frames;
        };
        interruption_check interrupted;
        const block_sink sink = [&](const sample_encoder &block, size_t frames) {
            try {
                out.gather(block, frames);
            } catch (const std::bad_alloc &) {
                // frames() counts just the blocks gathered in full, so the message leaves out the
                // block that failed. The product is taken in double: 1000000 frames of 2 channels
                // at 4 bytes give 8000000, shown as "8.0 MB".
                const double bytes = static_cast<double>(out.frames()) * output_channels *
                                     static_cast<double>(sample_bytes(type));
                throw out_of_memory("no memory for the output past its first " +
                                    std::to_string(out.frames()) + " frames of " +
                                    std::to_string(output_channels) +
                                    (output_channels == 1 ? " channel (" : " channels (") +
                                    bytes_text(bytes) + ")");
            }
            // May throw when a signal handler raised, which abandons the render along with the
            // output gathered so far.
            interrupted();
        };
        ::render(*reverb, source, rule, encoder, sink);
        // Read here because the encoder ends with this scope.
        clipped = encoder.clipped();
    }
    warn_of_changes(beyond, clipped, type);
    // to_array moves the gathered vectors into the result, so `out` must not be used afterwards.
    return std::move(out).to_array(in.layout);
}

// ---- The impulse response and its figures ----------------------------------

std::optional<double> fit_ms(const decay_fit &fit) {
    // An invalid fit becomes None in Python through pybind11's optional conversion; a valid 1.25 s
    // becomes 1250.0 ms.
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
            // The inner scope frees the reverb and its delay lines before the decay analysis
            // starts.
            const std::unique_ptr<instance_reverb> reverb =
                open_reverb(rate_hz, 1, false, settings);
            // Filled by table position but read below by token, so each token must equal its
            // position in the table.
            for (int32_t i = 0; i < reverb_parameter_count; ++i)
                stored[i] = reverb->stored(reverb_parameters[i].token);
            // As `ombrel impulse` renders it: float samples, the default tail.
            sample_encoder encoder(0, false, 1, instance_reverb::block_frames);
            interruption_check interrupted;
            const block_sink sink = [&](const sample_encoder &block, size_t frames) {
                // With one channel, the frame count is also the number of values to append.
                response.insert(response.end(), block.floats(), block.floats() + frames);
                interrupted();
            };
            ::render(*reverb, impulse_source(), tail_rule(*reverb, std::nullopt), encoder, sink,
                     &values);
        }
        // Works on the integer values collected by the render loop, not on the float response
        // returned to the caller.
        analysis = analyse_decay(values, rate_hz);
    }
    // Taken before edc_db is moved out below, as an empty curve is the sign that there was nothing
    // to measure.
    const bool measured = !analysis.edc_db.empty();
    py::dict result;
    // Both shapes are computed before the vectors are moved into arrays, since a moved-from vector
    // no longer gives its size.
    const std::vector<ssize_t> response_shape{static_cast<ssize_t>(response.size())};
    const std::vector<ssize_t> curve_shape{static_cast<ssize_t>(analysis.edc_db.size())};
    result["response"] = owned_array(std::move(response), response_shape);
    result["rate"] = rate_hz;
    result["time_ms"] = stored[TOKEN_REVERB_TIME];
    result["predelay_ms"] = stored[TOKEN_REVERB_PREDELAY];
    result["mix"] = stored[TOKEN_REVERB_MIX];
    // The onset is a frame index: 441 at 44100 Hz gives 10.0 ms.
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
    // Behind ombrel.render and ombrel.impulse (the package's Python), arguments
    // by position.
    m.def("render", &render_samples);
    m.def("impulse", &impulse);
}
