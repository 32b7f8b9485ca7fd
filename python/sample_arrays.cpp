#include "sample_arrays.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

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

}  // namespace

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

int encoder_bits(sample_type type) {
    switch (type) {
        case sample_type::int16: return 16;
        case sample_type::int32: return 32;
        default: return 0;
    }
}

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

sample_type output_type_of(const py::object &dtype) {
    if (dtype.is_none()) return sample_type::float32;
    const py::dtype chosen = py::dtype::from_args(dtype);
    const std::optional<sample_type> type = sample_type_of(chosen);
    if (!type)
        throw py::type_error("dtype " + std::string(py::str(py::handle(chosen))) +
                             " is not an output type; expected float32, float64, int16 or int32");
    return *type;
}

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
