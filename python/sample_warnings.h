// What a call changed of the samples, said as a warning of the package's own
// category, ombrel.SampleWarning, which users filter or turn into an error:
// float input samples the host mixer cannot hold (as the program says of a
// file), and integer output samples clipped at full scale.
#ifndef OMBREL_PYTHON_SAMPLE_WARNINGS_H
#define OMBREL_PYTHON_SAMPLE_WARNINGS_H

#include <cstddef>

#include "engine/sample_range.h"
#include "python/sample_arrays.h"

// With the GIL held. Throws py::error_already_set when the warning is an
// error (warnings.simplefilter("error", ombrel.SampleWarning)).
void warn_of_changes(const out_of_range_count &input, size_t clipped, sample_type output);

#endif
