// numpy arrays as the samples the render engine takes and gives: the sample
// types soundfile reads and writes, an input array at any strides and in
// either layout read as float shares, and outputs filled block by block from
// the encoder or the reverb's values.
#ifndef OMBREL_PYTHON_SAMPLE_ARRAYS_H
#define OMBREL_PYTHON_SAMPLE_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/filter_host.h"
#include "engine/sample_encoder.h"
#include "engine/sample_range.h"

namespace py = pybind11;

enum class sample_type { float32, float64, int16, int32 };

// The most channels an array may have: as many as the program's files hold
// (libsndfile's limit).
inline constexpr int32_t highest_channel_count = 1024;

// The bits of a sample type's output as the encoder takes them.
int encoder_bits(sample_type type);

size_t sample_bytes(sample_type type);

// How an array holds its samples: (frames,), or two axes, frames first as
// soundfile reads them or channels first as torchaudio does.
struct sample_layout {
    bool one_dimensional = true;
    bool channels_first = false;
};

// An input array as read: frames x channels of one type at any strides.
struct input_samples {
    py::object array;  // holds the data while the GIL is released (none until then)
    const char *data = nullptr;
    size_t frames = 0;
    int32_t channels = 1;
    ssize_t frame_stride = 0;  // bytes
    ssize_t channel_stride = 0;
    sample_type type = sample_type::float32;
    sample_layout layout;
};

// `samples` (an array or anything numpy takes as one) as an input, its
// errors passed on. `channels_first` is None, True or False; None takes two
// axes frames first and refuses more channels than frames, the mark of a
// channels-first array, unless that many channels are `known_channels` (a
// stream's). Raises TypeError or ValueError naming `name`.
input_samples input_of(const py::object &samples, const char *name,
                       const py::object &channels_first, int32_t known_channels = 0);

// Frames [first, first + count) of every channel into `into` as float shares
// of full scale, as the program reads a file's samples, counting the float
// samples the host mixer cannot hold.
void read_frames(const input_samples &in, size_t first, size_t count, host_samples &into,
                 out_of_range_count &beyond);

// The output's sample type: float32 unless `dtype` names one of the four.
sample_type output_type_of(const py::object &dtype);

void check_stereo_input(bool stereo, const input_samples &in);

// An output of `frames` frames of `channels` in the layout of an input laid
// out as `in` (two axes for more than one channel).
py::array output_array(sample_type type, size_t frames, int32_t channels, sample_layout in);

// Where an output's samples go, frames [first, first + count) of each channel
// at a time.
struct output_samples {
    char *data;
    size_t frames;  // all of the output's
    int32_t channels;
    sample_type type;
    bool channels_first;

    // The encoder's block of `count` frames (its samples interleaved) as
    // frames [first, first + count).
    void put_block(const sample_encoder &block, size_t first, size_t count) const;

    // Where channel c's share of frame `first` goes, and the step to the next
    // frame in floats: for the reverb's values taken as float shares.
    float *shares(int32_t c, size_t first) const;
    size_t share_step() const { return channels_first ? 1 : static_cast<size_t>(channels); }
};

output_samples output_of(py::array &array, int32_t channels, sample_type type, bool channels_first);

// Converted blocks of an output whose length is known at the end.
class gathered_output {
   public:
    gathered_output(sample_type type, int32_t channels) : type_(type), channels_(channels) {}

    void gather(const sample_encoder &block, size_t frames);
    size_t frames() const { return frames_; }

    // The output in the layout of an input laid out as `in`; frames-first
    // outputs are handed to numpy without a copy.
    py::array to_array(sample_layout in) &&;

   private:
    sample_type type_;
    int32_t channels_;
    size_t frames_ = 0;
    std::vector<float> floats_;  // float32, and float64 before widening
    std::vector<int16_t> shorts_;
    std::vector<int32_t> ints_;
};

// Samples gathered by the render engine handed to numpy without a copy.
template <class value_type>
py::array owned_array(std::vector<value_type> &&values, const std::vector<ssize_t> &shape) {
    auto *held = new std::vector<value_type>(std::move(values));
    py::capsule owner(held, [](void *p) { delete static_cast<std::vector<value_type> *>(p); });
    return py::array_t<value_type>(shape, held->data(), owner);
}

#endif
