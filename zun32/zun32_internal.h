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

// Notes a provider module that zun32_load_provider has loaded, so that the
// blocks its code takes from the allocator are known as its own.
void zun32_note_loaded_provider(uintptr_t provider, void *library);

// The noted provider whose code holds `address`, or 0 (the host's own code, a
// plugin, any library not loaded as a provider).
uintptr_t zun32_provider_at(const void *address);

// Closes a noted provider's module with close_module and, once the module is
// truly unloaded, gives back every block its code took and did not give back.
void zun32_close_provider_module(uintptr_t provider, void *library,
                                 void (*close_module)(void *library));

// Frees every live block taken by the provider's code (allocator.cpp).
void zun32_release_provider_blocks(uintptr_t provider);

#ifdef __EMSCRIPTEN__
// The loader of a static build, defined by the program that links a provider
// in: opening runs the provider's load routine and answers a non-null handle
// (null for a path it does not know); closing runs its unload routine.
void *zun32_open_linked_module(const char *path);
void zun32_close_linked_module(void *module);
#endif

#endif
