// Shared between the parts of the host stand-in; not installed.
#ifndef ZUN32_INTERNAL_H
#define ZUN32_INTERNAL_H

#include <stdint.h>

// A fresh, never reused provider handle.
uintptr_t zun32_next_provider_handle();

// The handle a provider that is being loaded receives from
// VEK_provider_library_handle: the one zun32_load_provider set aside, or a fresh
// one when a module was loaded some other way.
uintptr_t zun32_pending_provider_handle();

#endif
