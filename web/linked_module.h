// The name under which a WebAssembly program loads the filter linked into it.
#ifndef OMBREL_WEB_LINKED_MODULE_H
#define OMBREL_WEB_LINKED_MODULE_H

inline constexpr char linked_module_name[] = "ombrel.so";

#endif
