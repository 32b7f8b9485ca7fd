/*
 * Runs a reverb as a stream: each block gives as many frames as it has, and the filter's state
 * carries over until a reset opens fresh instances. process reads its arguments and makes the
 * output array with the GIL held, then drops the GIL, takes lock_ and has run feed the filter in
 * pieces. tail goes on from the same place through the render loop with no input. frames_done_
 * counts output frames across both, so later output knows its place in the stream.
 */
#include "python/streaming_reverb.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/filter_host.h"
#include "engine/json.h"
#include "engine/render_loop.h"
#include "engine/sample_encoder.h"
#include "engine/sample_range.h"
#include "python/arguments.h"
#include "python/instance_reverb.h"
#include "python/interruption.h"
#include "python/reverb_opening.h"
#include "python/sample_arrays.h"
#include "python/sample_warnings.h"
#include "reverb/reverb_parameters.h"
#include "zun32/zun32.h"

namespace py = pybind11;

namespace {

class streaming_reverb {
   public:
    // The arguments are Python objects, so they are converted in the initializers, before the body
    // drops the GIL. No lock is taken, as no other thread can have the object yet.
    streaming_reverb(const py::object &rate, const py::object &time_ms,
                     const py::object &predelay_ms, const py::object &mix, bool stereo)
        : rate_hz_(rate_value(rate)),
          stereo_(stereo),
          settings_{parameter_argument(time_ms, "time_ms", TOKEN_REVERB_TIME),
                    parameter_argument(predelay_ms, "predelay_ms", TOKEN_REVERB_PREDELAY),
                    parameter_argument(mix, "mix", TOKEN_REVERB_MIX)},
          layout_{!stereo, false} {
        py::gil_scoped_release unlocked;
        // One channel is a starting guess: process opens again if the first block has another
        // count.
        open(1);
    }

    // A copy going on from where `other` is: its settings, its lines'
    // contents and its place in the stream.
    streaming_reverb(streaming_reverb &other, std::unique_ptr<instance_reverb> reverb)
        : rate_hz_(other.rate_hz_),
          stereo_(other.stereo_),
          settings_(other.settings_),
          reverb_(std::move(reverb)),
          frames_done_(other.frames_done_),
          fixed_channels_(other.fixed_channels_.load()),
          layout_(other.layout_) {}

    // Copies go through copy(), which holds lock_ while the filter and the fields are read.
    streaming_reverb(const streaming_reverb &) = delete;
    streaming_reverb &operator=(const streaming_reverb &) = delete;

    py::array process(const py::object &block, const py::object &dtype, bool dither,
                      const py::object &channels_first) {
        // With channels_first None, a block of shape (1, 2) has more channels than frames and
        // would be refused; once the stream is known to have 2 channels it is taken as one stereo
        // frame.
        const input_samples in = input_of(block, "block", channels_first, fixed_channels_);
        check_stereo_input(stereo_, in);
        const sample_type type = output_type_of(dtype);
        const int32_t output_channels = stereo_ ? 2 : in.channels;
        // Allocated here because numpy needs the GIL; run then fills it through the plain pointers
        // in `into`.
        py::array out = output_array(type, in.frames, output_channels, in.layout);
        const output_samples into = output_of(out, output_channels, type, in.layout.channels_first);
        // Noted under the lock and thrown after it, with `fed` read in the same hold so that the
        // message fits the stream that refused the block.
        bool channels_differ = false;
        int32_t fed = 0;  // the stream's channels, for the message
        out_of_range_count beyond;
        size_t clipped = 0;
        {
            // The GIL goes before the wait for lock_, so a call queued behind a long one does not
            // stall the interpreter. At the scope's end lock_ is freed first and the GIL taken
            // back after.
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> own(lock_);
            // A stream opened for 1 channel opens again for a first block of 2; after 512 frames a
            // block of 1 is refused and the filter left as it was. Frames put out by tail() count
            // too.
            if (in.channels != reverb_->input_channels()) {
                // The channels are those of the first block; a fresh reverb
                // takes any.
                if (frames_done_ == 0)
                    open(in.channels);
                else
                    channels_differ = true;
            }
            fed = reverb_->input_channels();
            if (!channels_differ) {
                // An empty block still sets the layout of a later tail, but does not fix the
                // channels.
                layout_ = in.layout;
                if (in.frames > 0) {
                    fixed_channels_ = in.channels;
                    run(in, type, dither, into, beyond, clipped);
                }
            }
        }
        if (channels_differ)
            throw py::value_error("the block has " + std::to_string(in.channels) +
                                  " channels; this Reverb was fed " + std::to_string(fed) +
                                  " (reset() it, or use one Reverb per layout)");
        // The GIL is held again here, as warnings need. If one is raised as an error the output is
        // lost, though the stream has already moved past the block.
        warn_of_changes(beyond, clipped, type);
        return out;
    }

    // The ring-out from where the stream is: what render() appends after the
    // same input, by the tail rule or `seconds` long.
    py::array tail(const py::object &seconds, const py::object &dtype, bool dither) {
        const std::optional<double> tail_s = tail_value(seconds, "seconds");
        const sample_type type = output_type_of(dtype);
        // Optional because the channel count is known only once lock_ is held.
        std::optional<gathered_output> out;
        size_t clipped = 0;
        sample_layout layout;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> own(lock_);
            const int32_t channels = reverb_->output_channels();
            layout = layout_;
            out.emplace(type, channels);
            // The tail has its own encoder, sized for the render loop's block_frames; encoder_ is
            // sized for piece_frames and stays as it is for the next block.
            sample_encoder encoder(
                encoder_bits(type),
                dither_wanted(dither, encoder_bits(type), reverb_->stored(TOKEN_REVERB_MIX)),
                channels, instance_reverb::block_frames);
            interruption_check interrupted;
            // No frames at the first asking means the input has ended, so what comes out is the
            // tail alone.
            const frame_source nothing = [](host_samples &, size_t) -> size_t { return 0; };
            const block_sink sink = [&](const sample_encoder &block, size_t frames) {
                out->gather(block, frames);
                // Counted before the interruption check, so the place stays right for the blocks
                // already gathered if the check throws.
                frames_done_ += frames;
                interrupted();
            };
            ::render(*reverb_, nothing, tail_rule(*reverb_, tail_s), encoder, sink, nullptr,
                     frames_done_);
            clipped = encoder.clipped();
        }
        warn_of_changes({}, clipped, type);
        return std::move(*out).to_array(layout);
    }

    void reset() {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        // Keeps the channel count for now, but the next block may bring another, as frames_done_
        // is 0 again. layout_ is kept.
        open(reverb_->input_channels());
    }

    std::unique_ptr<streaming_reverb> copy() {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        // The encoder is not copied: the copy makes its own at its first block with frames, and
        // the copied frames_done_ gives it the same place in the stream.
        return std::make_unique<streaming_reverb>(*this, copy_reverb(*reverb_));
    }

    float get(int32_t token) {
        // Waits for a running process() or tail() to end, so the value is never read in the middle
        // of a block.
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        return reverb_->stored(token);
    }

    void set(int32_t token, const py::object &value, const char *name) {
        // Converted before the GIL is dropped; a value that is refused leaves the filter and
        // settings_ untouched.
        const float asked = parameter_argument(value, name, token);
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> own(lock_);
        reverb_->set(token, asked);
        // A reset opens the instances again with what the filter stored.
        set_setting(token, reverb_->stored(token));
    }

    // Rate and stereo are const from construction on, so they are read without lock_.
    int32_t rate_hz() const { return rate_hz_; }
    bool stereo() const { return stereo_; }

    // Must not hold lock_ itself: each get() takes it, and a std::mutex cannot be taken twice by
    // one thread.
    std::string repr() {
        return "ombrel.Reverb(" + std::to_string(rate_hz_) +
               ", time_ms=" + json_number(get(TOKEN_REVERB_TIME)) +
               ", predelay_ms=" + json_number(get(TOKEN_REVERB_PREDELAY)) +
               ", mix=" + json_number(get(TOKEN_REVERB_MIX)) +
               ", stereo=" + (stereo_ ? "True" : "False") + ")";
    }

   private:
    // Opens the instances anew, silent; with lock_ held.
    void open(int32_t input_channels) {
        // If opening throws, the assignment never happens and the old instances and counters stay.
        reverb_ = open_reverb(rate_hz_, input_channels, stereo_, settings_);
        // The filter may store a value other than the one asked for; keeping the stored one makes
        // later openings start from it.
        for (const reverb_parameter &parameter : reverb_parameters)
            set_setting(parameter.token, reverb_->stored(parameter.token));
        frames_done_ = 0;
        fixed_channels_ = 0;
        // run compares an encoder's bits and dither but not its channels, so one made for 1
        // channel must not outlive an opening with 2.
        encoder_.reset();
    }

    // Any token but time and predelay lands in the mix, so a further parameter would need a case
    // of its own.
    void set_setting(int32_t token, float value) {
        switch (token) {
            case TOKEN_REVERB_TIME: settings_.time_ms = value; break;
            case TOKEN_REVERB_PREDELAY: settings_.predelay_ms = value; break;
            default: settings_.mix = value; break;
        }
    }

    // The block through the filter, into `into`, piece by piece; with lock_
    // held and the GIL released. Interrupted, the stream has taken the pieces
    // before the interruption.
    void run(const input_samples &in, sample_type type, bool dither, const output_samples &into,
             out_of_range_count &beyond, size_t &clipped) {
        const int32_t channels = reverb_->output_channels();
        const int bits = encoder_bits(type);
        const bool dither_on = dither_wanted(dither, bits, reverb_->stored(TOKEN_REVERB_MIX));
        // The encoder lasts across blocks and is replaced when the dtype changes or the dither
        // does, which a new mix can also bring about.
        if (!encoder_ || encoder_bits_ != bits || encoder_dither_ != dither_on) {
            encoder_ = std::make_unique<sample_encoder>(bits, dither_on, channels,
                                                        instance_reverb::piece_frames);
            encoder_bits_ = bits;
            encoder_dither_ = dither_on;
        }
        // The encoder's count runs on from block to block: 5 before and 8 after means this block
        // clipped 3.
        const size_t clipped_before = encoder_->clipped();
        interruption_check interrupted;
        // If a piece were 256 frames, a block of 600 would go through as 256, 256 and 88.
        for (size_t done = 0; done < in.frames;) {
            const size_t frames = std::min(instance_reverb::piece_frames, in.frames - done);
            // Float channels whose frames lie side by side render from where
            // they are; others are converted first.
            const bool in_place = in.type == sample_type::float32 &&
                                  in.frame_stride == sizeof(float) && in.channels <= 2;
            // In a packed float32 array of shape (2, 1000) the frame stride is 4 bytes and the
            // channel stride 4000, so at frame 100 channel 1 starts at byte 4400. Interleaved
            // stereo has a frame stride of 8 and is converted instead.
            const void *channel_frames[2] = {};
            if (in_place) {
                for (int32_t c = 0; c < in.channels; ++c) {
                    const char *at = in.data + static_cast<ssize_t>(done) * in.frame_stride +
                                     static_cast<ssize_t>(c) * in.channel_stride;
                    channel_frames[c] = at;
                    // read_frames does this count on the other path; here the samples are only
                    // pointed at.
                    count_out_of_range(reinterpret_cast<const float *>(at), frames, beyond);
                }
            } else {
                read_frames(in, done, frames, reverb_->input(), beyond);
            }
            // Null when the piece was written to reverb_->input().
            const void *const *sources = in_place ? channel_frames : nullptr;
            if (type == sample_type::float32) {
                // Float shares straight into the output, each channel at its
                // place: the encoder's float samples, taken and the values
                // cleared in one pass.
                reverb_->process(
                    frames, sources,
                    [&](int32_t *values, size_t count, int first_channel, int value_channels) {
                        // The values are interleaved: with 2 value channels, k = 1 takes values 1,
                        // 3, 5 and so on. They start at the piece's first frame, hence `done`.
                        for (int k = 0; k < value_channels; ++k)
                            zun32_take_value_shares(values + k, static_cast<size_t>(value_channels),
                                                    into.shares(first_channel + k, done),
                                                    into.share_step(), count);
                    });
            } else {
                // Given the place in the stream, not in this block, so the dither goes on across
                // calls.
                encoder_->start_block(frames_done_);
                reverb_->process(
                    frames, sources,
                    [&](int32_t *values, size_t count, int first_channel, int value_channels) {
                        encoder_->encode(values, count, first_channel, value_channels);
                    });
                // Waits for process to return, since the channels may reach the encoder in several
                // groups.
                into.put_block(*encoder_, done, frames);
            }
            done += frames;
            frames_done_ += frames;
            clipped = encoder_->clipped() - clipped_before;
            // Checked after the counters have moved, and not after the last piece: a finished
            // block is returned rather than thrown away.
            if (done < in.frames) interrupted();
        }
    }

    const int32_t rate_hz_;
    const bool stereo_;
    reverb_settings settings_;  // what the filter stored, for a reset
    std::mutex lock_;           // one call on this object at a time
    std::unique_ptr<instance_reverb> reverb_;
    std::unique_ptr<sample_encoder> encoder_;
    // These two describe encoder_ and count for nothing while it is null.
    int encoder_bits_ = 0;
    bool encoder_dither_ = false;
    size_t frames_done_ = 0;  // the output's frames so far: the dither's place
    // The channels the stream was fed, 0 until its first frames: read with
    // the GIL alone, to take a block with fewer frames than channels.
    std::atomic<int32_t> fixed_channels_ = 0;
    sample_layout layout_;  // the last block's, for the tail
};

// Reverb.process's way in, without pybind11's dispatch, which costs as much as
// the reverb's work on a block of a few hundred frames: (core, block, dtype,
// dither, channels_first), the core a ReverbCore.
PyObject *process_block(PyObject *, PyObject *const *arguments, Py_ssize_t count) {
    // Looked up once and kept. The comparison below is exact, so a subclass of ReverbCore is
    // refused.
    static PyTypeObject *const core_type =
        reinterpret_cast<PyTypeObject *>(py::type::of<streaming_reverb>().ptr());
    if (count != 5 || Py_TYPE(arguments[0]) != core_type || !PyBool_Check(arguments[3])) {
        PyErr_SetString(PyExc_TypeError,
                        "process_block(core, block, dtype, dither, channels_first)");
        return nullptr;
    }
    // CPython calls this as a C function, so no C++ exception may leave it; each becomes a Python
    // error and a null return.
    try {
        auto &core = py::cast<streaming_reverb &>(py::handle(arguments[0]));
        return core
            .process(py::reinterpret_borrow<py::object>(arguments[1]),
                     py::reinterpret_borrow<py::object>(arguments[2]), arguments[3] == Py_True,
                     py::reinterpret_borrow<py::object>(arguments[4]))
            .release()
            .ptr();
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (...) {
        // As pybind11's dispatcher does: the module's translators, then all.
        if (!py::detail::apply_exception_translators(
                py::detail::get_local_internals().registered_exception_translators) &&
            !py::detail::apply_exception_translators(
                py::detail::get_internals().registered_exception_translators))
            PyErr_SetString(PyExc_SystemError, "an exception escaped process_block");
    }
    return nullptr;
}

// Not a local, because the function object made from it keeps a pointer to it. METH_FASTCALL has
// CPython pass the arguments as an array and a count, which is the signature process_block really
// has.
PyMethodDef process_block_method = {
    "process_block", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&process_block)),
    METH_FASTCALL, nullptr};

}  // namespace

void bind_reverb(py::module_ &m) {
    // The class behind ombrel.Reverb (the package's Python), arguments by
    // position; its process() is process_block.
    py::class_<streaming_reverb>(m, "ReverbCore")
        .def(py::init<const py::object &, const py::object &, const py::object &,
                      const py::object &, bool>())
        .def("tail", &streaming_reverb::tail)
        .def("reset", &streaming_reverb::reset)
        .def("copy", &streaming_reverb::copy)
        .def_property(
            "time_ms", [](streaming_reverb &r) { return r.get(TOKEN_REVERB_TIME); },
            [](streaming_reverb &r, const py::object &v) {
                r.set(TOKEN_REVERB_TIME, v, "time_ms");
            })
        .def_property(
            "predelay_ms", [](streaming_reverb &r) { return r.get(TOKEN_REVERB_PREDELAY); },
            [](streaming_reverb &r, const py::object &v) {
                r.set(TOKEN_REVERB_PREDELAY, v, "predelay_ms");
            })
        .def_property(
            "mix", [](streaming_reverb &r) { return r.get(TOKEN_REVERB_MIX); },
            [](streaming_reverb &r, const py::object &v) { r.set(TOKEN_REVERB_MIX, v, "mix"); })
        .def_property_readonly("rate", &streaming_reverb::rate_hz)
        .def_property_readonly("stereo", &streaming_reverb::stereo)
        .def("__repr__", &streaming_reverb::repr);
    // PyCFunction_New returns a new reference, so it is stolen rather than borrowed, which would
    // leak it.
    m.add_object("process_block", py::reinterpret_steal<py::object>(
                                      PyCFunction_New(&process_block_method, nullptr)));
}
