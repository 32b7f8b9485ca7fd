// The program's words on an impulse response's figures, for every front end
// that shows them.
#ifndef OMBREL_ENGINE_DECAY_NOTE_H
#define OMBREL_ENGINE_DECAY_NOTE_H

#include <string>

#include "engine/decay.h"

// A note on T30 far from the Reverb Time set (more than 20% off), with the
// reason below about 100 ms; "" when T30 is close, or was not fitted.
std::string decay_note(const decay_analysis &analysis, double time_ms);

// Why a response has no figures at all: nothing reverberated to measure.
std::string no_reverberated_part_text(float mix);

#endif
