// How the vector kernel's passes walk the steps of a block: whole vectors of
// `width` steps while no line wraps inside one, and one partial vector
// (lane.h) for a vector in which a line wraps or the steps end. A line's slots
// past its wrap then load and store in the same vector as those before it, so
// that no pass is cut at a wrap and no step is left over for narrower code.
#ifndef OMBREL_VECTOR_PASS_H
#define OMBREL_VECTOR_PASS_H

#include <array>
#include <cstddef>

#include "reverb/block.h"
#include "reverb/kernels.h"

// A pass's step, a lambda: inlined into its whole vectors' loop and into the
// partial vector alike.
#define OMBREL_STEP __attribute__((always_inline))

namespace {

// The slots of one line over the steps of a pass: step i reads
// read_base[offset + i] and writes write_base[offset + i], and from the step
// `wrap` on the slots lie a length further back. In place, both bases are the
// line's buffer and the offset its position. Laid out flat (vector_kernel.h)
// the line reads and writes apart, a length on, and never wraps.
struct line_run {
    float *read_base, *write_base;
    int64_t offset;
    uint32_t wrap, length;
};

constexpr uint32_t no_wrap = UINT32_MAX;

OMBREL_INLINE line_run in_place(float *buffer, uint32_t position, uint32_t length) {
    OMBREL_INVARIANT(position < length && length >= shortest_kernel_line);
    return {buffer, buffer, position, length - position, length};
}

OMBREL_INLINE line_run laid_flat(float *history, uint32_t length) {
    return {history, history + length, 0, no_wrap, length};
}

// The position of an in-place line after the n steps of its pass.
OMBREL_INLINE uint32_t position_after(const line_run &run, uint32_t n) {
    const int64_t next = run.offset + n, length = run.length;
    OMBREL_INVARIANT(next >= 0 && next < 2 * length);
    return static_cast<uint32_t>(next >= length ? next - length : next);
}

// A line's slots from the first step of a stretch of whole vectors on, in
// which it does not wrap.
struct line_slots {
    float *read, *write;
};

// Steps i .. i + width - 1, the `from_start`-th of a stretch of whole vectors.
struct whole_vector {
    size_t i, from_start;

    template <typename value>
    OMBREL_INLINE value *at(value *array, size_t per_step = 1) const {
        return array + per_step * i;
    }
    OMBREL_INLINE float *read(const line_slots &line) const { return line.read + from_start; }
    OMBREL_INLINE float *write(const line_slots &line) const { return line.write + from_start; }
};

// Steps i .. i + count - 1 of a vector, count <= width. A line that wraps
// among them is not yet moved back a length (run_pass does that after).
template <partial_lane lanes>
struct partial_vector {
    using part = typename lanes::part;
    size_t i;
    uint32_t count;

    OMBREL_INLINE float_lanes<part> at(float *array) const {
        return {array + i, lanes::lanes_between(0, count), array + i, lanes::lanes_between(0, 0)};
    }
    template <typename value>
    OMBREL_INLINE some_lanes<value, part> at(value *array, size_t per_step = 1) const {
        return {array + per_step * i, lanes::lanes_between(0, count)};
    }
    OMBREL_INLINE float_lanes<part> read(const line_run &line) const {
        return slots(line, line.read_base);
    }
    OMBREL_INLINE float_lanes<part> write(const line_run &line) const {
        return slots(line, line.write_base);
    }

   private:
    // The slots from the wrap on lie a length back; their address is formed
    // as an integer, since for the lanes before the wrap it lies before the
    // buffer, and only the lanes from the wrap on are read or written there.
    OMBREL_INLINE float_lanes<part> slots(const line_run &line, float *base) const {
        const uint32_t before_wrap = min_of(line.wrap - static_cast<uint32_t>(i), count);
        float *const here = base + static_cast<ptrdiff_t>(line.offset + static_cast<int64_t>(i));
        auto *const wrapped = reinterpret_cast<float *>(reinterpret_cast<uintptr_t>(here) -
                                                        sizeof(float) * uintptr_t{line.length});
        return {here, lanes::lanes_between(0, before_wrap), wrapped,
                lanes::lanes_between(before_wrap, count)};
    }
};

// Whole vectors from step `first` while they end by `end`; returns the step
// after them. The lines' slots are held in locals, so that they stay in
// registers while the stores into the accumulation bytes, which may alias
// anything, go on.
template <lane lanes, size_t count, typename iteration>
OMBREL_INLINE size_t whole_vectors(const std::array<line_run, count> &lines, size_t first,
                                   size_t end, const iteration &step) {
    std::array<line_slots, count> held;
    for (size_t k = 0; k < count; ++k) {
        const auto slot = static_cast<ptrdiff_t>(lines[k].offset + static_cast<int64_t>(first));
        held[k] = {lines[k].read_base + slot, lines[k].write_base + slot};
    }
    size_t from_start = 0;
    for (; first + from_start + lanes::width <= end; from_start += lanes::width)
        step(whole_vector{first + from_start, from_start}, held);
    return first + from_start;
}

// `step` over steps 0 .. n - 1 of a pass on `lines`: whole vectors, and a
// partial one for each vector in which a line wraps and for the last steps.
// Lines wrap at most once a vector, being at least shortest_kernel_line long.
template <partial_lane lanes, size_t count, typename iteration>
OMBREL_INLINE void run_pass(std::array<line_run, count> &lines, uint32_t n, const iteration &step) {
    static_assert(shortest_kernel_line >= lanes::width);
    size_t i = 0;
    for (;;) {
        size_t end = n;
        for (line_run &line : lines) {
            if (line.wrap <= i) {  // wrapped in the vector before, or at this one's start
                line.offset -= line.length;
                line.wrap += line.length;
            }
            end = end < line.wrap ? end : line.wrap;
        }
        i = whole_vectors<lanes>(lines, i, end, step);
        if (i >= n) return;
        if (i == end) continue;  // a line wraps just where the next vector starts
        step(partial_vector<lanes>{i, min_of(lanes::width, static_cast<uint32_t>(n - i))}, lines);
        i += lanes::width;
        if (i >= n) return;
    }
}

}  // namespace

#endif
