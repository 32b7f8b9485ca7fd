// The reverb core of a call or a Reverb, opened or copied; where memory runs
// out, out_of_memory (MemoryError) says what could not be had.
#ifndef OMBREL_PYTHON_REVERB_OPENING_H
#define OMBREL_PYTHON_REVERB_OPENING_H

#include <cstdint>
#include <memory>
#include <string>

#include "engine/filter_host.h"
#include "python/instance_reverb.h"

std::unique_ptr<instance_reverb> open_reverb(int32_t rate_hz, int32_t input_channels, bool stereo,
                                             const reverb_settings &settings);

std::unique_ptr<instance_reverb> copy_reverb(const instance_reverb &reverb);

// A size for a message: "3.5 GB", "640 kB".
std::string bytes_text(double bytes);

#endif
