// Checks of what the processing loops rely on (a run within its lines, the
// pre-delay ring within its buffer). Where OMBREL_CHECK_INVARIANTS is defined,
// in the debug, sanitizer and fuzz builds, a broken one stops the process at
// once, before it turns into a wrong value or a stray write; elsewhere the
// condition is not even evaluated.
#ifndef OMBREL_INVARIANT_H
#define OMBREL_INVARIANT_H

#ifdef OMBREL_CHECK_INVARIANTS
// Reports the condition and where it failed on stderr, then aborts.
[[noreturn]] void invariant_failed(const char *condition, const char *file, int line);
#define OMBREL_INVARIANT(condition) \
    ((condition) ? static_cast<void>(0) : invariant_failed(#condition, __FILE__, __LINE__))
#else
#define OMBREL_INVARIANT(condition) static_cast<void>(0)
#endif

#endif
