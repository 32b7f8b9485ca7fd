// numpy arrays as the samples the render engine takes and gives: the sample
// types soundfile reads and writes, an input array at any strides read as
// float shares, and the encoder's blocks copied or gathered into outputs.
#ifndef OMBREL_PYTHON_SAMPLE_ARRAYS_H
#define OMBREL_PYTHON_SAMPLE_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/filter_host.h"
#include "engine/sample_encoder.h"

namespace py = pybind11;

enum class sample_type { float32, float64, int16, int32 };

// The sample types taken and given: what soundfile reads and writes.
std::optional<sample_type> sample_type_of(const py::dtype &dtype);

py::dtype dtype_of(sample_type type);

// The bits of a sample type's output as the encoder takes them.
int encoder_bits(sample_type type);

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

input_samples input_of(const py::object &samples, const char *name);

void read_frames(const input_samples &in, size_t first, size_t count, host_samples &into);

// The first `frames` frames of the encoder's block, appended or copied as
// samples of `type` (float64 takes the single-precision share widened).
void copy_block(const sample_encoder &block, size_t values, sample_type type, void *into);

size_t sample_bytes(sample_type type);

// The output's sample type: float32 unless `dtype` names one of the four.
sample_type output_type_of(const py::object &dtype);

// Dither where the filter changed the signal and the output has fewer bits
// than the host's values, as the program does.
bool dithers(bool dither, sample_type type, float stored_mix);

std::vector<ssize_t> output_shape(size_t frames, int32_t channels, bool one_dimensional);

void check_stereo_input(bool stereo, const input_samples &in);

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

void gather(const sample_encoder &block, size_t values, sample_type type, gathered_output &out);

py::array to_array(gathered_output &&out, sample_type type, const std::vector<ssize_t> &shape);

#endif
