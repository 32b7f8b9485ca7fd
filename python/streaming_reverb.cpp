#include "streaming_reverb.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "arguments.h"
#include "engine/errors.h"
#include "engine/filter_host.h"
#include "engine/json.h"
#include "engine/sample_encoder.h"
#include "exceptions.h"
#include "instance_reverb.h"
#include "reverb/reverb_parameters.h"
#include "sample_arrays.h"
#include "zun32/zun32.h"

namespace py = pybind11;

namespace {

class streaming_reverb {
   public:
    streaming_reverb(const py::object &rate, const py::object &time_ms,
                     const py::object &predelay_ms, const py::object &mix, bool stereo)
        : rate_hz_(rate_value(rate)),
          stereo_(stereo),
          settings_{parameter_argument(time_ms, "time_ms", TOKEN_REVERB_TIME),
                    parameter_argument(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
                    parameter_argument(mix, "mix", TOKEN_REVERB_MIX)} {
        py::gil_scoped_release unlocked;
        open(1);
    }

    streaming_reverb(const streaming_reverb &) = delete;
    streaming_reverb &operator=(const streaming_reverb &) = delete;

    py::array process(const py::object &block, const py::object &dtype, bool dither) {
        const input_samples in = input_of(block, "block");
        check_stereo_input(stereo_, in);
        const sample_type type = output_type_of(dtype);
        const int32_t output_channels = stereo_ ? 2 : in.channels;
        py::array out(dtype_of(type),
                      output_shape(in.frames, output_channels, in.one_dimensional && !stereo_));
        char *into = static_cast<char *>(out.mutable_data());
        bool channels_differ = false;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> own(lock_);
            if (in.channels != reverb_->input_channels()) {
                // The channels are those of the first block; a fresh reverb
                // takes any.
                if (frames_done_ == 0)
                    open(in.channels);
                else
                    channels_differ = true;
            }
            if (!channels_differ && in.frames > 0) run(in, type, dither, into);
        }
        if (channels_differ)
            throw py::value_error("the block has " + std::to_string(in.channels) +
                                  " channels; this Reverb was fed " +
                                  std::to_string(reverb_->input_channels()) +
                                  " (reset() it, or use one Reverb per layout)");
        return out;
    }

    void reset() {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        open(reverb_->input_channels());
    }

    float get(int32_t token) {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        return reverb_->stored(token);
    }

    void set(int32_t token, const py::object &value, const char *name) {
        const float asked = parameter_argument(value, name, token);
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        reverb_->set(token, asked);
        // A reset opens the instances again with what the filter stored.
        set_setting(token, reverb_->stored(token));
    }

    int32_t rate_hz() const { return rate_hz_; }
    bool stereo() const { return stereo_; }

    std::string repr() {
        return "ombrel.Reverb(" + std::to_string(rate_hz_) +
               ", time_ms=" + json_number(get(TOKEN_REVERB_TIME)) +
               ", predelay_ms=" + json_number(get(TOKEN_REVERB_PREDELAY)) +
               ", mix=" + json_number(get(TOKEN_REVERB_MIX)) +
               ", stereo=" + (stereo_ ? "True" : "False") + ")";
    }

   private:
    // Opens the instances anew, silent.
    void open(int32_t input_channels) {
        try {
            auto fresh =
                std::make_unique<instance_reverb>(rate_hz_, input_channels, stereo_, settings_);
            reverb_ = std::move(fresh);
        } catch (const failure &error) {
            rethrow_open_failure(error);
        }
        for (const reverb_parameter &parameter : reverb_parameters)
            set_setting(parameter.token, reverb_->stored(parameter.token));
        frames_done_ = 0;
        encoder_.reset();
    }

    void set_setting(int32_t token, float value) {
        switch (token) {
            case TOKEN_REVERB_TIME: settings_.time_ms = value; break;
            case TOKEN_REVERB_PREDELAY: settings_.predelay_ms = value; break;
            default: settings_.mix = value; break;
        }
    }

    // The block through the filter, into `into` (frames x output channels,
    // C order); with lock_ held and the GIL released.
    void run(const input_samples &in, sample_type type, bool dither, char *into) {
        const int32_t channels = reverb_->output_channels();
        const int bits = encoder_bits(type);
        const bool dither_on = dithers(dither, type, reverb_->stored(TOKEN_REVERB_MIX));
        if (!encoder_ || encoder_bits_ != bits || encoder_dither_ != dither_on) {
            encoder_ = std::make_unique<sample_encoder>(bits, dither_on, channels,
                                                        instance_reverb::piece_frames);
            encoder_bits_ = bits;
            encoder_dither_ = dither_on;
        }
        const size_t frame_bytes = sample_bytes(type) * static_cast<size_t>(channels);
        for (size_t done = 0; done < in.frames;) {
            const size_t frames = std::min(instance_reverb::piece_frames, in.frames - done);
            // Float channels whose frames lie side by side render from where
            // they are; others are converted first.
            const bool in_place = in.type == sample_type::float32 &&
                                  in.frame_stride == sizeof(float) && in.channels <= 2;
            const void *channel_frames[2] = {};
            if (in_place)
                for (int32_t c = 0; c < in.channels; ++c)
                    channel_frames[c] = in.data + static_cast<ssize_t>(done) * in.frame_stride +
                                        static_cast<ssize_t>(c) * in.channel_stride;
            else
                read_frames(in, done, frames, reverb_->input());
            const void *const *sources = in_place ? channel_frames : nullptr;
            char *block_out = into + done * frame_bytes;
            if (type == sample_type::float32) {
                // Float shares straight into the output, each channel at its
                // place in the frame: the encoder's float samples, taken and
                // the values cleared in one pass.
                float *shares = reinterpret_cast<float *>(block_out);
                reverb_->process(
                    frames, sources,
                    [&](int32_t *values, size_t count, int first_channel, int value_channels) {
                        for (int k = 0; k < value_channels; ++k)
                            zun32_take_value_shares(values + k, static_cast<size_t>(value_channels),
                                                    shares + first_channel + k,
                                                    static_cast<size_t>(channels), count);
                    });
            } else {
                encoder_->start_block(frames_done_);
                reverb_->process(
                    frames, sources,
                    [&](int32_t *values, size_t count, int first_channel, int value_channels) {
                        encoder_->encode(values, count, first_channel, value_channels);
                    });
                copy_block(*encoder_, frames * static_cast<size_t>(channels), type, block_out);
            }
            done += frames;
            frames_done_ += frames;
        }
    }

    const int32_t rate_hz_;
    const bool stereo_;
    reverb_settings settings_;  // what the filter stored, for a reset
    std::mutex lock_;           // one call on this object at a time
    std::unique_ptr<instance_reverb> reverb_;
    std::unique_ptr<sample_encoder> encoder_;
    int encoder_bits_ = 0;
    bool encoder_dither_ = false;
    size_t frames_done_ = 0;  // the output's frames so far: the dither's place
};

}  // namespace

void bind_reverb(py::module_ &m) {
    const reverb_parameter &time = parameter_of(TOKEN_REVERB_TIME);
    const reverb_parameter &predelay = parameter_of(TOKEN_REVERB_PREDELAY);
    const reverb_parameter &mix = parameter_of(TOKEN_REVERB_MIX);
    // Defaults as Python values, so that signatures show them.
    const py::float_ time_default = figure(time.default_value),
                     predelay_default = figure(predelay.default_value),
                     mix_default = figure(mix.default_value);

    static const std::string reverb_doc =
        "Reverb(rate, time_ms=" + json_number(time.default_value) +
        ", predelay_ms=" + json_number(predelay.default_value) +
        ", mix=" + json_number(mix.default_value) +
        ", stereo=False)\n\n"
        "A streaming reverb: one filter instance per channel (or, with stereo=True,\n"
        "the filter's stereo path from a mono input), keeping its state across\n"
        "process() calls, so that a long signal fed in chunks gives exactly the\n"
        "samples of one call.\n\n"
        "rate        sample rate in Hz, a whole number from 1 to " +
        std::to_string(INT32_MAX) + "\ntime_ms     Reverb Time, the decay to -60 dB, " +
        range_text(time) + "\npredelay_ms Reverb PreDelay, " + range_text(predelay) +
        "\nmix         Reverb Mix, the share of reverberated sound, " + range_text(mix) +
        "\nstereo      run a mono input through the stereo path: two output channels\n\n"
        "A value outside its range raises ValueError naming the range; the\n"
        "properties read back what the filter stored.";
    py::class_<streaming_reverb>(m, "Reverb", reverb_doc.c_str())
        .def(py::init<const py::object &, const py::object &, const py::object &,
                      const py::object &, bool>(),
             py::arg("rate"), py::arg("time_ms") = time_default,
             py::arg("predelay_ms") = predelay_default, py::arg("mix") = mix_default,
             py::arg("stereo") = false)
        .def("process", &streaming_reverb::process, py::arg("block"), py::kw_only(),
             py::arg("dtype") = py::none(), py::arg("dither") = true,
             R"(Reverberates the next block and returns as many frames.

block   shape (frames,) or (frames, channels), as soundfile reads it;
        float32 or float64 (full scale 1.0, as in float files) or int16 or
        int32 (full scale as in files); any strides, read-only is fine
dtype   the output's type: float32 (default), float64, int16 or int32;
        integer outputs clip at full scale
dither  integer outputs of 16 bits take TPDF dither when Mix is above 0,
        as `ombrel render` writes them; False turns it off

The output has shape (frames,) for a 1-D block, (frames, channels) for a
2-D one, (frames, 2) on the stereo path. The channels are fixed by the first
block (until reset()); the GIL is released while the filter runs.)")
        .def("reset", &streaming_reverb::reset,
             "Silences the reverb: the state is cleared, the settings are kept.")
        .def_property(
            "time_ms", [](streaming_reverb &r) { return r.get(TOKEN_REVERB_TIME); },
            [](streaming_reverb &r, const py::object &v) {
                r.set(TOKEN_REVERB_TIME, v, "time_ms");
            },
            "Reverb Time in ms as the filter stores it; a new value applies from the next block.")
        .def_property(
            "predelay_ms", [](streaming_reverb &r) { return r.get(TOKEN_REVERB_PREDELAY); },
            [](streaming_reverb &r, const py::object &v) {
                r.set(TOKEN_REVERB_PREDELAY, v, "predelay_ms");
            },
            "Reverb PreDelay in ms as the filter stores it; a new value applies from the next "
            "block.")
        .def_property(
            "mix", [](streaming_reverb &r) { return r.get(TOKEN_REVERB_MIX); },
            [](streaming_reverb &r, const py::object &v) { r.set(TOKEN_REVERB_MIX, v, "mix"); },
            "Reverb Mix as the filter stores it; a new value applies from the next block.")
        .def_property_readonly("rate", &streaming_reverb::rate_hz, "The sample rate in Hz.")
        .def_property_readonly("stereo", &streaming_reverb::stereo,
                               "Whether a mono input runs through the stereo path.")
        .def("__repr__", &streaming_reverb::repr);
}
