// The filter linked into a WebAssembly program: the host stand-in "opens" it
// by running the load routine that the ELF constructor or DllMain runs
// elsewhere, so that it registers both tables as it does when loaded.
#include "web/linked_module.h"

#include <cstring>

#include "provider/services.h"
#include "zun32/zun32_internal.h"

void *zun32_open_linked_module(const char *path) {
    // By its file name, in whatever folder a host looks.
    const char *slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, linked_module_name) != 0) return nullptr;
    library_notification(nullptr, 1, nullptr);
    return const_cast<char *>(linked_module_name);
}

void zun32_close_linked_module(void *) { library_notification(nullptr, 0, nullptr); }
