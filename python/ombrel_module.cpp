// ombrel._ombrel: the filter for Python, numpy arrays in and out. A thin layer
// over the program's own host of the filter (engine/filter_host.h), render loop
// and tail rule (engine/render_loop.h), sample conversion (engine/sample_encoder.h)
// and decay figures (engine/decay.h): the same code, so the same samples and
// figures as `ombrel render` and `ombrel impulse`.
//
// Calls into the filter module must never overlap (one scratch buffer serves
// every instance), while Python code may run on several threads: render() and
// impulse() call it under one process-wide lock, taken with the GIL released.
// A Reverb runs the reverb core itself, instances of its own with buffers of
// its own (instance_reverb.h), and takes no process-wide lock: Reverb objects
// on several threads run at once. Each has a lock of its own, so that two
// threads feeding the same object take turns.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/decay.h"
#include "engine/errors.h"
#include "engine/filter_host.h"
#include "engine/json.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "instance_reverb.h"
#include "reverb/reverb_parameters.h"
#include "reverb/reverb_presets.h"

namespace py = pybind11;

namespace {

// ---- The shared filter ------------------------------------------------------

std::mutex filter_lock;                  // held around every call into the module
filter_module *shared_filter = nullptr;  // loaded on first use, never unloaded

// The module to load: $OMBREL_FILTER when set and not empty, else ombrel.so
// beside the host stand-in this module was linked with (<build>/bin in the
// build tree, the package's own folder in a wheel) or, installed, in the
// filter's folder seen from the stand-in's (<prefix>/lib/<multiarch> ->
// <prefix>/lib/ombrel).
std::string filter_path() {
    const char *chosen = std::getenv("OMBREL_FILTER");
    if (chosen && *chosen) return chosen;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&zun32_open_driver), &info) && info.dli_fname) {
        const std::string stand_in = info.dli_fname;
        const size_t slash = stand_in.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = stand_in.substr(0, slash + 1);
            const std::string installed = folder + OMBREL_FILTER_DIR_FROM_LIB_DIR "/ombrel.so";
            if (access((folder + "ombrel.so").c_str(), F_OK) != 0 &&
                access(installed.c_str(), F_OK) == 0)
                return installed;
            return folder + "ombrel.so";
        }
    }
    return "ombrel.so";
}

// The filter, loaded unless it is already; with filter_lock held. Left loaded
// until the process ends: objects may outlive the interpreter's module table.
const filter_module &loaded_filter() {
    if (!shared_filter) shared_filter = new filter_module(filter_path());
    return *shared_filter;
}

// ---- Arguments --------------------------------------------------------------

const reverb_parameter &parameter_of(int32_t token) { return *find_reverb_parameter(token); }

std::string range_text(const reverb_parameter &parameter) {
    return json_number(parameter.lower) + " to " + json_number(parameter.upper) +
           (parameter.unit[0] ? std::string(" ") + parameter.unit : "");
}

// A number argument: a real number, not a bool or a text.
double number_of(const py::handle &value, const char *name) {
    if (py::isinstance<py::bool_>(value) || !PyNumber_Check(value.ptr()) ||
        py::isinstance<py::str>(value))
        throw py::type_error(std::string(name) + " must be a number, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
}

// A parameter's value, finite and within the filter's range, as the program
// takes its options.
float parameter_value(const py::handle &value, const char *name, int32_t token) {
    const reverb_parameter &parameter = parameter_of(token);
    const double number = number_of(value, name);
    if (!std::isfinite(number))
        throw py::value_error(std::string(name) + ": " + std::string(py::repr(value)) +
                              " is not a finite number");
    if (number < parameter.lower || number > parameter.upper)
        throw py::value_error(std::string(name) + ": " + std::string(py::repr(value)) +
                              " is outside " + range_text(parameter));
    return static_cast<float>(number);
}

// A rate: a whole number of hertz from 1 to 2^31 - 1.
int32_t rate_value(const py::handle &value) {
    const double rate = number_of(value, "rate");
    if (!(rate >= 1 && rate <= INT32_MAX) || rate != std::floor(rate))
        throw py::value_error("rate: " + std::string(py::repr(value)) +
                              " is not a whole number of hertz from 1 to " +
                              std::to_string(INT32_MAX));
    return static_cast<int32_t>(rate);
}

std::optional<double> tail_value(const py::handle &value) {
    if (value.is_none()) return std::nullopt;
    const double tail = number_of(value, "tail");
    if (!(tail >= 0 && tail <= tail_limit_s))
        throw py::value_error("tail: " + std::string(py::repr(value)) + " is outside 0 to " +
                              json_number(tail_limit_s) + " s");
    return tail;
}

// A table's figure as written (0.01, not the single-precision value widened):
// its shortest text read back as a double.
py::float_ figure(float value) {
    const std::string text = json_number(value);
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return py::float_(number);
}

// ---- Samples ----------------------------------------------------------------

enum class sample_type { float32, float64, int16, int32 };

// The sample types taken and given: what soundfile reads and writes.
std::optional<sample_type> sample_type_of(const py::dtype &dtype) {
    const char kind = dtype.kind();
    const ssize_t size = dtype.itemsize();
    if (kind == 'f' && size == 4) return sample_type::float32;
    if (kind == 'f' && size == 8) return sample_type::float64;
    if (kind == 'i' && size == 2) return sample_type::int16;
    if (kind == 'i' && size == 4) return sample_type::int32;
    return std::nullopt;
}

py::dtype dtype_of(sample_type type) {
    switch (type) {
        case sample_type::float64: return py::dtype::of<double>();
        case sample_type::int16: return py::dtype::of<int16_t>();
        case sample_type::int32: return py::dtype::of<int32_t>();
        default: return py::dtype::of<float>();
    }
}

// The bits of a sample type's output as the encoder takes them.
int encoder_bits(sample_type type) {
    switch (type) {
        case sample_type::int16: return 16;
        case sample_type::int32: return 32;
        default: return 0;
    }
}

// An input array as read: frames x channels of one type at any strides.
struct input_samples {
    py::array array;  // holds the data while the GIL is released
    const char *data = nullptr;
    size_t frames = 0;
    int32_t channels = 1;
    ssize_t frame_stride = 0;  // bytes
    ssize_t channel_stride = 0;
    sample_type type = sample_type::float32;
    bool one_dimensional = true;
};

input_samples input_of(const py::object &samples, const char *name) {
    py::array array = py::array::ensure(samples);
    if (!array)
        throw py::type_error(std::string(name) + " must be a numpy array or convertible to one");
    const std::optional<sample_type> type = sample_type_of(array.dtype());
    if (!type)
        throw py::type_error(std::string(name) + " has dtype " +
                             std::string(py::str(py::handle(array.dtype()))) +
                             "; expected float32, float64, int16 or int32");
    // Byte order: '=' native, '|' not applicable, '<' or '>' as stated.
    const char order = py::detail::array_descriptor_proxy(array.dtype().ptr())->byteorder;
    const char native = std::endian::native == std::endian::little ? '<' : '>';
    if (order != '=' && order != '|' && order != native)
        array = py::reinterpret_steal<py::array>(
            array.attr("astype")(array.dtype().attr("newbyteorder")("=")).release());
    if (array.ndim() != 1 && array.ndim() != 2)
        throw py::value_error(std::string(name) + " has " + std::to_string(array.ndim()) +
                              " dimensions; expected (frames,) or (frames, channels)");
    input_samples in;
    in.type = *type;
    in.frames = static_cast<size_t>(array.shape(0));
    in.frame_stride = array.strides(0);
    in.one_dimensional = array.ndim() == 1;
    if (!in.one_dimensional) {
        if (array.shape(1) == 0) throw py::value_error(std::string(name) + " has no channels");
        if (array.shape(1) > INT32_MAX)
            throw py::value_error(std::string(name) + " has too many channels");
        in.channels = static_cast<int32_t>(array.shape(1));
        in.channel_stride = array.strides(1);
    }
    in.data = static_cast<const char *>(array.data());
    in.array = std::move(array);
    return in;
}

template <class value_type>
value_type load(const char *at) {
    value_type value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Frames [first, first + count) of one channel as float shares of full scale,
// as the program reads a file's samples: int16 / 2^15, int32 rounded to single
// precision / 2^31 (libsndfile's conversions), float64 rounded to single
// precision and kept finite.
template <class value_type>
void shares_of(const char *at, ssize_t stride, size_t count, float *into) {
    for (size_t f = 0; f < count; ++f, at += stride) {
        const value_type value = load<value_type>(at);
        if constexpr (std::is_same_v<value_type, int16_t>)
            into[f] = static_cast<float>(value) * (1.0f / 32768.0f);
        else if constexpr (std::is_same_v<value_type, int32_t>)
            into[f] = static_cast<float>(value) * (1.0f / 2147483648.0f);
        else if constexpr (std::is_same_v<value_type, double>)
            into[f] = float_sample(value);
        else
            into[f] = value;
    }
}

void read_frames(const input_samples &in, size_t first, size_t count, host_samples &into) {
    for (int32_t c = 0; c < in.channels; ++c) {
        const char *at = in.data + static_cast<ssize_t>(first) * in.frame_stride +
                         static_cast<ssize_t>(c) * in.channel_stride;
        float *shares = into.floats(c);
        switch (in.type) {
            case sample_type::float32:
                if (in.frame_stride == sizeof(float))
                    std::memcpy(shares, at, count * sizeof(float));
                else
                    shares_of<float>(at, in.frame_stride, count, shares);
                break;
            case sample_type::float64: shares_of<double>(at, in.frame_stride, count, shares); break;
            case sample_type::int16: shares_of<int16_t>(at, in.frame_stride, count, shares); break;
            case sample_type::int32: shares_of<int32_t>(at, in.frame_stride, count, shares); break;
        }
    }
}

// The first `frames` frames of the encoder's block, appended or copied as
// samples of `type` (float64 takes the single-precision share widened).
void copy_block(const sample_encoder &block, size_t values, sample_type type, void *into) {
    switch (type) {
        case sample_type::float32: std::memcpy(into, block.floats(), values * sizeof(float)); break;
        case sample_type::float64: {
            double *out = static_cast<double *>(into);
            for (size_t i = 0; i < values; ++i) out[i] = block.floats()[i];
            break;
        }
        case sample_type::int16: std::memcpy(into, block.shorts(), values * sizeof(int16_t)); break;
        case sample_type::int32: std::memcpy(into, block.ints(), values * sizeof(int32_t)); break;
    }
}

size_t sample_bytes(sample_type type) {
    switch (type) {
        case sample_type::float64: return 8;
        case sample_type::int16: return 2;
        default: return 4;
    }
}

// The output's sample type: float32 unless `dtype` names one of the four.
sample_type output_type_of(const py::object &dtype) {
    if (dtype.is_none()) return sample_type::float32;
    const py::dtype chosen = py::dtype::from_args(dtype);
    const std::optional<sample_type> type = sample_type_of(chosen);
    if (!type)
        throw py::type_error("dtype " + std::string(py::str(py::handle(chosen))) +
                             " is not an output type; expected float32, float64, int16 or int32");
    return *type;
}

// Dither where the filter changed the signal and the output has fewer bits
// than the host's values, as the program does.
bool dithers(bool dither, sample_type type, float stored_mix) {
    const int bits = encoder_bits(type);
    return dither && bits > 0 && bits < 24 && stored_mix > 0.0f;
}

std::vector<ssize_t> output_shape(size_t frames, int32_t channels, bool one_dimensional) {
    if (one_dimensional) return {static_cast<ssize_t>(frames)};
    return {static_cast<ssize_t>(frames), static_cast<ssize_t>(channels)};
}

void check_stereo_input(bool stereo, const input_samples &in) {
    if (stereo && in.channels != 1)
        throw py::value_error("stereo=True takes a mono input; the block has " +
                              std::to_string(in.channels) + " channels");
}

// The filter had no memory for its lines (at a very high rate, most likely):
// MemoryError in Python.
struct out_of_memory : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void rethrow_open_failure(const failure &error) {
    const std::string text = error.what();
    if (text.find("Out of memory") != std::string::npos) throw out_of_memory(text);
    throw;
}

// ---- Reverb -----------------------------------------------------------------

class streaming_reverb {
   public:
    streaming_reverb(const py::object &rate, const py::object &time_ms,
                     const py::object &predelay_ms, const py::object &mix, bool stereo)
        : rate_hz_(rate_value(rate)),
          stereo_(stereo),
          settings_{parameter_value(time_ms, "time_ms", TOKEN_REVERB_TIME),
                    parameter_value(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
                    parameter_value(mix, "mix", TOKEN_REVERB_MIX)} {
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
        const float asked = parameter_value(value, name, token);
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

// ---- One-call rendering -----------------------------------------------------

// Output samples gathered block by block and handed to numpy without a copy.
template <class value_type>
py::array owned_array(std::vector<value_type> &&values, const std::vector<ssize_t> &shape) {
    auto *held = new std::vector<value_type>(std::move(values));
    py::capsule owner(held, [](void *p) { delete static_cast<std::vector<value_type> *>(p); });
    return py::array_t<value_type>(shape, held->data(), owner);
}

struct gathered_output {
    std::vector<float> floats;  // float32, and float64 before widening
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
};

void gather(const sample_encoder &block, size_t values, sample_type type, gathered_output &out) {
    switch (type) {
        case sample_type::int16:
            out.shorts.insert(out.shorts.end(), block.shorts(), block.shorts() + values);
            break;
        case sample_type::int32:
            out.ints.insert(out.ints.end(), block.ints(), block.ints() + values);
            break;
        default: out.floats.insert(out.floats.end(), block.floats(), block.floats() + values);
    }
}

py::array to_array(gathered_output &&out, sample_type type, const std::vector<ssize_t> &shape) {
    switch (type) {
        case sample_type::int16: return owned_array(std::move(out.shorts), shape);
        case sample_type::int32: return owned_array(std::move(out.ints), shape);
        case sample_type::float64:
            return owned_array(std::vector<double>(out.floats.begin(), out.floats.end()), shape);
        default: return owned_array(std::move(out.floats), shape);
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
        parameter_value(time_ms, "time_ms", TOKEN_REVERB_TIME),
        parameter_value(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
        parameter_value(mix, "mix", TOKEN_REVERB_MIX)};
    const std::optional<double> tail_s = tail_value(tail);
    const sample_type type = output_type_of(dtype);
    const int32_t output_channels = stereo ? 2 : in.channels;

    gathered_output out;
    size_t frames_written = 0;
    {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> guard(filter_lock);
        std::optional<reverberator> reverb;
        try {
            reverb.emplace(loaded_filter(), rate_hz, in.channels, stereo, settings);
        } catch (const failure &error) {
            rethrow_open_failure(error);
        }
        const tail_policy rule = tail_rule(*reverb, tail_s);
        sample_encoder encoder(encoder_bits(type),
                               dithers(dither, type, reverb->stored(TOKEN_REVERB_MIX)),
                               output_channels, reverberator::block_frames);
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
        parameter_value(time_ms, "time_ms", TOKEN_REVERB_TIME),
        parameter_value(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
        parameter_value(mix, "mix", TOKEN_REVERB_MIX)};
    std::vector<float> response;
    std::vector<int32_t> values;
    float stored[reverb_parameter_count];
    decay_analysis analysis;
    {
        py::gil_scoped_release unlocked;
        {
            const std::lock_guard<std::mutex> guard(filter_lock);
            std::optional<reverberator> reverb;
            try {
                reverb.emplace(loaded_filter(), rate_hz, 1, false, settings);
            } catch (const failure &error) {
                rethrow_open_failure(error);
            }
            for (int32_t i = 0; i < reverb_parameter_count; ++i)
                stored[i] = reverb->stored(reverb_parameters[i].token);
            // As `ombrel impulse` renders it: float samples, the default tail.
            sample_encoder encoder(0, false, 1, reverberator::block_frames);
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

PYBIND11_MODULE(_ombrel, m) {
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const out_of_memory &error) {
            PyErr_SetString(PyExc_MemoryError, error.what());
        }
    });
    m.doc() = "The Ombrel reverberation filter, run in this process through its host.";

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

    py::list parameters;
    for (const reverb_parameter &parameter : reverb_parameters)
        parameters.append(py::make_tuple(parameter.name, parameter.unit, figure(parameter.lower),
                                         figure(parameter.upper), figure(parameter.default_value)));
    m.attr("_parameters") = parameters;
    py::list presets;
    for (const reverb_preset &preset : reverb_presets)
        presets.append(py::make_tuple(preset.key, preset.label, figure(preset.values[0]),
                                      figure(preset.values[1]), figure(preset.values[2])));
    m.attr("_presets") = presets;
    m.attr("_impulse_mix") = impulse_mix_default;
}
