// How an input ended against what its header states: input_file::damage().
#include <algorithm>

#include "cli/audio_formats.h"
#include "cli/input_file.h"
#include "cli/sndfile_log.h"
#include "cli/stated_length.h"
#include "engine/errors.h"

input_damage input_file::damage() const {
    const log_findings found = read_log(file_);
    size_t expected = promised_frames();
    const size_t frame_bytes = bytes_per_frame(info_);
    if (found.missing_bytes && frame_bytes)
        // The bytes present end in part of a frame, or on a frame's end.
        expected = std::max(
            expected, frames_read_ + static_cast<size_t>((found.missing_bytes + frame_bytes - 1) /
                                                         frame_bytes));
    if (found.pcm_end) expected = std::max(expected, static_cast<size_t>(found.pcm_end));
    std::string reason = found.reason.empty() ? read_error_ : found.reason;
    if (found.ogg_unended && regular_) {
        // Whole after all: its last page ends the stream where the reading did.
        const ogg_end end = read_ogg_end(fd_, file_size_);
        if (end.flagged && end.frames >= 0 && frames_read_ >= static_cast<size_t>(end.frames))
            reason = read_error_;
    }
    if (reason.empty() && expected > frames_read_) reason = "it ends early";
    input_damage damage;
    damage.frames_read = frames_read_;
    if (reason.empty() && !ignore_length_ && regular_ && frame_bytes) {
        // A header that states less than the file holds: audio past its
        // stated end, where no chunk follows, or an AU data size that cannot
        // be (0xFFFFFFFF alone stands for "unknown").
        long long stated = length_.stated_bytes, held = length_.held_bytes;
        if (found.data_size && *found.data_size < -1 && file_size_ > data_offset_) {
            stated = as_unsigned_field(*found.data_size);
            held = file_size_ - data_offset_;
        }
        const size_t held_frames = held > 0 ? static_cast<size_t>(held) / frame_bytes : 0;
        if (held_frames > frames_read_) {
            damage.damaged = true;
            damage.frames_stated = static_cast<size_t>(stated) / frame_bytes;
            damage.line = quote(path_) + " has a damaged header (it states " +
                          std::to_string(stated) + " bytes of audio, the file holds " +
                          std::to_string(held) + "): " + std::to_string(held_frames) +
                          " frames in the file, " + std::to_string(frames_read_) +
                          " read; rendering what was read (--ignore-length reads to the end)";
            return damage;
        }
    }
    if (reason.empty()) {
        if (frames_read_ == 0) damage.line = quote(path_) + " holds no audio";
        return damage;
    }
    damage.damaged = true;
    damage.frames_stated = std::max(expected, promised_frames());
    damage.line = quote(path_) + " is truncated or damaged (" + reason + "): ";
    if (expected > frames_read_)
        damage.line += std::to_string(expected) + " frames expected, " +
                       std::to_string(frames_read_) + " read";
    else
        damage.line += std::to_string(frames_read_) + " frames read";
    damage.line += "; rendering what was read";
    return damage;
}
