// What a render will take, known before it starts: the memory of its reverb
// instances and buffers, held to a ceiling, and the bytes of its output with
// the tail, against the free space of the output's file system.
#ifndef OMBREL_CLI_RUN_BUDGET_H
#define OMBREL_CLI_RUN_BUDGET_H

#include <cstdint>
#include <string>

#include "cli/output_target.h"
#include "engine/filter_host.h"

// The memory a render may take unless --max-memory says otherwise.
inline constexpr uint64_t default_memory_ceiling_bytes = uint64_t{1} << 30;

// A size as the messages give it: "300 bytes", "1.5 KiB", "6.8 GiB".
std::string size_text(uint64_t bytes);

// A size given for `option`: bytes, or a number with K, M, G or T after it
// (powers of 1024, as sort -S takes them). Throws usage_error.
uint64_t size_argument(const std::string &option, const std::string &text);

// The memory of one reverb instance at `rate_hz`, as the host's allocator
// counts it; 0 when the filter cannot open one (the render then says why).
uint64_t instance_bytes(const filter_module &module, int32_t rate_hz);

// The memory of a render of `input_channels` channels at `rate_hz`, on the
// stereo path or one instance per channel: its instances and the blocks of
// its input, its output and the filter's calls. Throws failure naming it and
// the ceiling when it passes `ceiling_bytes`.
void check_memory(const filter_module &module, const std::string &input_name, int32_t rate_hz,
                  int input_channels, bool stereo, uint64_t ceiling_bytes);

// Throws failure naming both figures when an output of `frames` frames
// (about `tail_s` seconds of them its tail) of `format` would not fit in the
// free space of the target's file system. Files only, of linear samples: a
// pipe, /dev/null and coded formats (FLAC, Ogg, MP3), whose size is not
// known, are not checked.
void check_room(const output_target &target, int format, int channels, int rate_hz, uint64_t frames,
                uint64_t tail_frames);

#endif
