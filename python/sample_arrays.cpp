/*
 * Carries samples between numpy arrays and the render engine. On the way in, input_of brings an
 * array to native byte order and describes it by a data pointer and two byte strides, which
 * read_frames follows without caring about the layout. On the way out there are two routes: an
 * array made at full size and filled in place through output_samples, or gathered_output, which
 * grows vectors and turns them into an array at the end. read_frames, put_block and gather touch
 * raw memory rather than Python objects, so they can run with the GIL released.
 */
#include "python/sample_arrays.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

template <class value_type>
value_type load(const char *at) {
    value_type value;
    // Copied bytewise because a numpy element need not be aligned for its type.
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Frames [first, first + count) of one channel as float shares of full scale,
// as the program reads a file's samples: int16 / 2^15, int32 rounded to single
// precision / 2^31 (libsndfile's conversions), float64 rounded to single
// precision and kept finite.
template <class value_type>
void shares_of(const char *at, ssize_t stride, size_t count, float *into) {
    // The stride is in bytes and signed: a reversed view has a negative one, a broadcast view may
    // have zero.
    for (size_t f = 0; f < count; ++f, at += stride) {
        const value_type value = load<value_type>(at);
        // Integer shares stay within -1 to 1: int16 -32768 gives -1.0 and 16384 gives 0.5. The
        // int32 maximum, 2147483647, rounds up to 2^31 in single precision and so gives exactly
        // 1.0.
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

// The sample types taken and given: what soundfile reads and writes.
std::optional<sample_type> sample_type_of(const py::dtype &dtype) {
    // Looks at kind and size but not byte order, so a big-endian float32 counts as float32 and
    // input_of has to swap it. Unsigned integers and half precision match none of the cases.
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

// An array of the object, as numpy makes one, with numpy's own error when it
// cannot (a ragged list, a tensor on a GPU or one that needs its gradient).
py::array as_array(const py::object &samples) {
    // An existing array is used without a copy, so the samples are read from the caller's own
    // memory.
    if (py::isinstance<py::array>(samples)) return py::reinterpret_borrow<py::array>(samples);
    // No dtype is requested, so numpy picks one: a list of Python floats becomes float64.
    PyObject *array = py::detail::npy_api::get().PyArray_FromAny_(
        samples.ptr(), nullptr, 0, 0, py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr);
    if (!array) throw py::error_already_set();
    // The call returned a new reference, which the array object takes over.
    return py::reinterpret_steal<py::array>(array);
}

std::optional<bool> flag_of(const py::object &value, const char *name) {
    if (value.is_none()) return std::nullopt;
    if (!PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be True, False or None, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    return value.ptr() == Py_True;
}

std::string count_text(size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string shape_text(const py::array &array) {
    return "(" + std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) + ")";
}

// Refuses two axes read as more channels than an array may have or, when no
// layout was asked for, as more channels than frames.
void check_layout(const py::array &array, const char *name, size_t frames, ssize_t channels,
                  bool channels_first, std::optional<bool> asked, int32_t known_channels) {
    // This limit holds even when the caller stated the layout; the next test applies to a guessed
    // one.
    const bool too_many = channels > highest_channel_count;
    // A (2, 6) array with no stated layout reads as 6 channels of 2 frames, and 6 > 2 trips this
    // test unless known_channels is 6. An array without frames is let through, as its shape says
    // nothing about a mix-up.
    const bool more_than_frames = !asked && frames > 0 && static_cast<size_t>(channels) > frames &&
                                  channels != known_channels;
    if (!too_many && !more_than_frames) return;
    const std::string taken = std::string(name) + " has shape " + shape_text(array) +
                              ", taken as " +
                              count_text(static_cast<size_t>(channels), "channel", "channels") +
                              " of " + count_text(frames, "frame", "frames");
    const std::string other_layout =
        channels_first
            ? "a (frames, channels) array, as soundfile reads it, takes channels_first=False"
            : "a (channels, frames) array, as torchaudio loads it, takes channels_first=True";
    // Comes first because channels_first=False, which the second message offers as a way to keep
    // the shape, would not lift the channel limit.
    if (too_many)
        throw py::value_error(taken + ", more than the " + std::to_string(highest_channel_count) +
                              " an array may have; " + other_layout);
    throw py::value_error(taken + "; " + other_layout +
                          ", and channels_first=False takes it as it is");
}

}  // namespace

// Both float types give 0, the encoder's setting for float output; the widening to float64 happens
// later, when the values are stored.
int encoder_bits(sample_type type) {
    switch (type) {
        case sample_type::int16: return 16;
        case sample_type::int32: return 32;
        default: return 0;
    }
}

// The default covers float32 and int32, both 4 bytes.
size_t sample_bytes(sample_type type) {
    switch (type) {
        case sample_type::float64: return 8;
        case sample_type::int16: return 2;
        default: return 4;
    }
}

input_samples input_of(const py::object &samples, const char *name,
                       const py::object &channels_first, int32_t known_channels) {
    const std::optional<bool> asked_layout = flag_of(channels_first, "channels_first");
    py::array array = as_array(samples);
    // Stays valid after the byte-order conversion below, which changes neither kind nor size.
    const std::optional<sample_type> type = sample_type_of(array.dtype());
    if (!type)
        throw py::type_error(std::string(name) + " has dtype " +
                             std::string(py::str(py::handle(array.dtype()))) +
                             "; expected float32, float64, int16 or int32");
    // Byte order: '=' native, '|' not applicable, '<' or '>' as stated.
    const char order = py::detail::array_descriptor_proxy(array.dtype().ptr())->byteorder;
    const char native = std::endian::native == std::endian::little ? '<' : '>';
    // The loads copy bytes as they are, so a foreign order would turn into wrong numbers. astype
    // makes a native copy, which replaces the caller's array from here on.
    if (order != '=' && order != '|' && order != native)
        array = py::reinterpret_steal<py::array>(
            array.attr("astype")(array.dtype().attr("newbyteorder")("=")).release());
    if (array.ndim() != 1 && array.ndim() != 2)
        throw py::value_error(std::string(name) + " has " + std::to_string(array.ndim()) +
                              " dimensions; expected (frames,), (frames, channels) or, with "
                              "channels_first=True, (channels, frames)");
    input_samples in;
    in.type = *type;
    in.layout = {array.ndim() == 1, asked_layout.value_or(false)};
    // With channels_first, a (2, 48000) array has its frames on axis 1 and its channels on axis 0.
    // A one-dimensional array has its frames on axis 0 whatever the flag says.
    const int frame_axis = in.layout.channels_first && array.ndim() == 2 ? 1 : 0;
    in.frames = static_cast<size_t>(array.shape(frame_axis));
    in.frame_stride = array.strides(frame_axis);
    // One-dimensional input skips this block and keeps the channel count and channel stride the
    // struct starts with.
    if (!in.layout.one_dimensional) {
        const int channel_axis = 1 - frame_axis;
        const ssize_t channels = array.shape(channel_axis);
        if (channels == 0) throw py::value_error(std::string(name) + " has no channels");
        check_layout(array, name, in.frames, channels, in.layout.channels_first, asked_layout,
                     known_channels);
        in.channels = static_cast<int32_t>(channels);
        in.channel_stride = array.strides(channel_axis);
    }
    // The pointer stays good after the move on the next line, because moving the handle does not
    // move numpy's buffer. Holding the array in the result keeps that buffer alive.
    in.data = static_cast<const char *>(array.data());
    in.array = std::move(array);
    return in;
}

void read_frames(const input_samples &in, size_t first, size_t count, host_samples &into,
                 out_of_range_count &beyond) {
    for (int32_t c = 0; c < in.channels; ++c) {
        // The indices are made signed so that negative strides work. In interleaved int16 stereo
        // the strides are 4 and 2 bytes, so frame 10 of channel 1 starts at byte 42.
        const char *at = in.data + static_cast<ssize_t>(first) * in.frame_stride +
                         static_cast<ssize_t>(c) * in.channel_stride;
        float *shares = into.floats(c);
        switch (in.type) {
            case sample_type::float32:
                // Frames lying side by side are copied in one go; interleaved or sliced input has
                // a wider stride and goes value by value.
                if (in.frame_stride == sizeof(float))
                    std::memcpy(shares, at, count * sizeof(float));
                else
                    shares_of<float>(at, in.frame_stride, count, shares);
                // Counted for the float types alone, since the integer conversions cannot leave -1
                // to 1.
                count_out_of_range(shares, count, beyond);
                break;
            case sample_type::float64:
                shares_of<double>(at, in.frame_stride, count, shares);
                count_out_of_range(shares, count, beyond);
                break;
            case sample_type::int16: shares_of<int16_t>(at, in.frame_stride, count, shares); break;
            case sample_type::int32: shares_of<int32_t>(at, in.frame_stride, count, shares); break;
        }
    }
}

sample_type output_type_of(const py::object &dtype) {
    if (dtype.is_none()) return sample_type::float32;
    // Takes what numpy accepts as a dtype, such as the text "int16" or a numpy type, and numpy
    // raises its own error for the rest.
    const py::dtype chosen = py::dtype::from_args(dtype);
    const std::optional<sample_type> type = sample_type_of(chosen);
    if (!type)
        throw py::type_error("dtype " + std::string(py::str(py::handle(chosen))) +
                             " is not an output type; expected float32, float64, int16 or int32");
    return *type;
}

void check_stereo_input(bool stereo, const input_samples &in) {
    if (stereo && in.channels != 1)
        throw py::value_error("stereo=True takes a mono input; the block has " +
                              std::to_string(in.channels) + " channels");
}

py::array output_array(sample_type type, size_t frames, int32_t channels, sample_layout in) {
    // Made by numpy's own call, with the shape on the stack: a call of a few
    // hundred frames costs little beyond the reverb.
    const auto f = static_cast<Py_intptr_t>(frames), c = static_cast<Py_intptr_t>(channels);
    Py_intptr_t shape[2] = {f, c};
    // One axis is used just for mono output of one-dimensional input. Stereo output of the same
    // input has two: (frames, 2), or (2, frames) with channels_first.
    int axes = 2;
    if (channels == 1 && in.one_dimensional)
        axes = 1;
    else if (in.channels_first)
        shape[0] = c, shape[1] = f;
    auto &api = py::detail::npy_api::get();
    // numpy takes over the reference to the dtype, hence release(). The memory is not initialised,
    // so the caller has to write all the frames before handing the array out.
    PyObject *array = api.PyArray_NewFromDescr_(api.PyArray_Type_, dtype_of(type).release().ptr(),
                                                axes, shape, nullptr, nullptr, 0, nullptr);
    if (!array) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(array);
}

output_samples output_of(py::array &array, int32_t channels, sample_type type,
                         bool channels_first) {
    const size_t frames = static_cast<size_t>(
        array.ndim() == 1 ? array.shape(0) : array.shape(channels_first ? 1 : 0));
    // Holds a bare pointer and no reference, so the array must outlive the returned value.
    return {static_cast<char *>(array.mutable_data()), frames, channels, type, channels_first};
}

// Writes `count` frames of the block from output frame `first` on. The encoder's values are
// interleaved, so channel c of frame f is value f * n + c; the caller must keep first + count
// within `frames`.
void output_samples::put_block(const sample_encoder &block, size_t first, size_t count) const {
    const size_t n = static_cast<size_t>(channels);
    const size_t bytes = sample_bytes(type);
    // The encoder's values in the output's type: 16-bit, 32-bit or float
    // shares, which float64 takes widened.
    const auto value = [&](size_t i, char *into) {
        switch (type) {
            case sample_type::float32: std::memcpy(into, block.floats() + i, 4); break;
            case sample_type::float64: {
                const double wide = block.floats()[i];
                std::memcpy(into, &wide, 8);
                break;
            }
            case sample_type::int16: std::memcpy(into, block.shorts() + i, 2); break;
            case sample_type::int32: std::memcpy(into, block.ints() + i, 4); break;
        }
    };
    // The output has the encoder's own interleaving here, so types that need no conversion are
    // copied whole. This relies on an array without gaps, as output_array makes.
    if (!channels_first) {
        char *into = data + first * n * bytes;
        if (type == sample_type::float32) {
            std::memcpy(into, block.floats(), count * n * 4);
        } else if (type == sample_type::int16) {
            std::memcpy(into, block.shorts(), count * n * 2);
        } else if (type == sample_type::int32) {
            std::memcpy(into, block.ints(), count * n * 4);
        } else {
            // Reached by float64 alone, whose values have to be widened one at a time.
            for (size_t i = 0; i < count * n; ++i) value(i, into + i * bytes);
        }
        return;
    }
    for (size_t c = 0; c < n; ++c) {
        // Each channel fills its own run of `frames` values. With 1000 frames and int16, channel 1
        // from frame 200 starts at byte (1000 + 200) * 2 = 2400.
        char *into = data + (c * frames + first) * bytes;
        for (size_t f = 0; f < count; ++f) value(f * n + c, into + f * bytes);
    }
}

// Valid for float32 output alone, as the data is addressed as floats. The next frame of the
// channel is 1 value on with channels_first, otherwise `channels` values on: for stereo, channel 1
// at frame 100 is value 201.
float *output_samples::shares(int32_t c, size_t first) const {
    float *floats = reinterpret_cast<float *>(data);
    const size_t channel = static_cast<size_t>(c);
    if (channels_first) return floats + channel * frames + first;
    return floats + first * static_cast<size_t>(channels) + channel;
}

void gathered_output::gather(const sample_encoder &block, size_t frames) {
    const size_t values = frames * static_cast<size_t>(channels_);
    switch (type_) {
        case sample_type::int16:
            shorts_.insert(shorts_.end(), block.shorts(), block.shorts() + values);
            break;
        case sample_type::int32:
            ints_.insert(ints_.end(), block.ints(), block.ints() + values);
            break;
        // float64 output is also held as floats until to_array, which halves the memory needed
        // while gathering.
        default: floats_.insert(floats_.end(), block.floats(), block.floats() + values);
    }
    // Advanced after the insertion, so when that throws, the count still tells how many frames are
    // held.
    frames_ += frames;
}

// Moves the vectors into the array where the type matches, so a long render is not copied; float64
// needs a widened copy.
py::array gathered_output::to_array(sample_layout in) && {
    const auto f = static_cast<ssize_t>(frames_), c = static_cast<ssize_t>(channels_);
    const std::vector<ssize_t> shape =
        channels_ == 1 && in.one_dimensional ? std::vector<ssize_t>{f} : std::vector<ssize_t>{f, c};
    py::array out;
    switch (type_) {
        case sample_type::int16: out = owned_array(std::move(shorts_), shape); break;
        case sample_type::int32: out = owned_array(std::move(ints_), shape); break;
        case sample_type::float64:
            out = owned_array(std::vector<double>(floats_.begin(), floats_.end()), shape);
            break;
        default: out = owned_array(std::move(floats_), shape);
    }
    // The vectors are interleaved, so the array is built as (frames, channels) first. Its
    // transpose is merely a view with swapped strides, and the copy below puts it in the requested
    // order in memory.
    if (shape.size() == 1 || !in.channels_first) return out;
    // Channels first, each channel's frames side by side.
    return py::module_::import("numpy").attr("ascontiguousarray")(out.attr("T"));
}
