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

#ifdef __EMSCRIPTEN__
// The loader of a static build, defined by the program that links a provider
// in: opening runs the provider's load routine and answers a non-null handle
// (null for a path it does not know); closing runs its unload routine.
void *zun32_open_linked_module(const char *path);
void zun32_close_linked_module(void *module);
#endif

#endif
