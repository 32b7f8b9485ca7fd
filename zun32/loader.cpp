// Loading a provider module and finding a filter's services by name.
#include <string>

#ifdef _WIN32
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#endif

#include "zun32/zun32.h"
#include "zun32/zun32_internal.h"

namespace {

// Opens a provider module through the platform's loader and looks up its entries by name, turning
// them into typed function pointers or integer tokens. A load reserves a handle, runs the module's
// load routine, then counts the interfaces registered under that handle to decide whether the
// module is kept. Lookups take the same handle, and the process call goes through the pointers
// they filled in. Failed loads and failed service lookups leave their reason in one shared string.
std::string load_error;
// Non-zero only while zun32_load_provider is inside open_module; 0 means that no load is under
// way.
uintptr_t pending_handle;

// The platform loader: a module's load routine runs inside open_module and its
// unload routine inside close_module.
#ifdef _WIN32
void *open_module(const char *path) { return LoadLibraryA(path); }

void close_module(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string open_failure() {
    // Read before anything else, since later system calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    // System messages end in a line break, which is trimmed so that the text fits inside the
    // parentheses. If no text was found, the buffer stays empty and only the number is reported.
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return "error " + std::to_string(code) + (reason.empty() ? "" : " (" + reason + ")");
}
#elif defined(__EMSCRIPTEN__)
// WebAssembly loads no module at run time: the one provider is linked in, and
// opening it runs its load routine (zun32_internal.h).
void *open_module(const char *path) { return zun32_open_linked_module(path); }

void close_module(void *library) { zun32_close_linked_module(library); }

std::string open_failure() { return "no such module is linked in"; }
#else
// RTLD_NOW makes an unresolved symbol fail here, not at a later call; RTLD_LOCAL keeps the
// module's symbols out of the lookups of libraries loaded afterwards.
void *open_module(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void close_module(void *library) { dlclose(library); }

std::string open_failure() {
    // dlerror clears the error it returns, so it is called once and its result kept.
    const char *reason = dlerror();
    return reason ? reason : "unknown error";
}
#endif

// The function type is deduced from the field passed as `out`, so the cast follows that field's
// declaration; nothing checks it against the provider's real signature. On failure `out` is left
// as it was.
template <typename function>
bool find_function(uintptr_t provider, const char *interface_name, const char *name,
                   function *&out) {
    const INTERFACE_ENTRY *entry = zun32_find_entry(provider, interface_name, name, ENTRY_FUNCTION);
    if (!entry) {
        load_error =
            std::string("no entry \"") + name + "\" in interface \"" + interface_name + "\"";
        return false;
    }
    out = reinterpret_cast<function *>(entry->token_or_function);
    return true;
}

}  // namespace

// During a load this gives the handle already reserved, so that zun32_load_provider can find what
// was registered under it.
uintptr_t zun32_pending_provider_handle() {
    return pending_handle ? pending_handle : zun32_next_provider_handle();
}

extern "C" {

int32_t zun32_load_provider(const char *path, ZUN_PROVIDER *provider) {
    provider->library = nullptr;
    provider->handle = 0;
    // Must be set before open_module, because the load routine runs inside that call.
    pending_handle = zun32_next_provider_handle();
    void *library = open_module(path);
    const uintptr_t handle = pending_handle;
    // Cleared before the result is examined, so a failed load leaves no handle pending either.
    pending_handle = 0;
    if (!library) {
        load_error = std::string("cannot load ") + path + ": " + open_failure();
        return -1;
    }
    // Opening a module that is already loaded does not run its load routine again, so nothing
    // appears under the new handle. Closing then only drops the extra reference.
    if (zun32_registered_interface_count(handle) == 0) {
        close_module(library);
        load_error = std::string(path) +
                     " registered no interface: not a provider module, or already loaded";
        return -1;
    }
    provider->library = library;
    provider->handle = handle;
    zun32_note_loaded_provider(handle, library);
    return 0;
}

void zun32_unload_provider(ZUN_PROVIDER *provider) {
    // The null library left by a failed load or an earlier unload makes this call do nothing.
    if (provider->library)
        zun32_close_provider_module(provider->handle, provider->library, close_module);
    provider->library = nullptr;
}

// The pointer is into the shared string, so a later failure may invalidate it. A success does not
// clear the text.
const char *zun32_load_error(void) { return load_error.c_str(); }

int32_t zun32_find_filter_services(uintptr_t provider, ZUN_FILTER_SERVICES *s) {
    const char *d = ZUN_FILTER_INTERFACE;
    const char *m = ZUN_SAMPLE_INTERFACE;
    // The chain stops at the first missing entry, which is the one named in the error; fields
    // before it are already filled, later ones untouched.
    const bool found =
        find_function(provider, d, "PROVIDER_query_attribute", s->query_attribute) &&
        find_function(provider, d, "FLT_startup", s->startup) &&
        find_function(provider, d, "FLT_error", s->error) &&
        find_function(provider, d, "FLT_shutdown", s->shutdown) &&
        find_function(provider, d, "FLT_open_driver", s->open_driver) &&
        find_function(provider, d, "FLT_close_driver", s->close_driver) &&
        find_function(provider, d, "FLT_premix_process", s->premix_process) &&
        find_function(provider, d, "FLT_postmix_process", s->postmix_process) &&
        find_function(provider, d, "FLT_set_provider_preference", s->set_provider_preference) &&
        find_function(provider, m, "FLTSMP_open_sample", s->open_sample) &&
        find_function(provider, m, "FLTSMP_close_sample", s->close_sample) &&
        find_function(provider, m, "FLTSMP_sample_process", s->sample_process) &&
        find_function(provider, m, "FLTSMP_sample_attribute", s->sample_attribute) &&
        find_function(provider, m, "FLTSMP_set_sample_preference", s->set_sample_preference);
    return found ? 0 : -1;
}

int32_t zun32_find_token(uintptr_t provider, const char *entry_name, uint32_t entry_type,
                         int32_t *token) {
    const INTERFACE_ENTRY *entry =
        zun32_find_entry(provider, ZUN_SAMPLE_INTERFACE, entry_name, entry_type);
    // Leaves both `*token` and the load error unchanged.
    if (!entry) return -1;
    *token = static_cast<int32_t>(static_cast<intptr_t>(entry->token_or_function));
    return 0;
}

size_t zun32_process_block(const ZUN_FILTER_SERVICES *services, void *state, ZUN_SAMPLE *sample,
                           int32_t *accum, size_t values, uint32_t flags) {
    // A separate cursor, so that `accum` stays as the base for the count returned.
    void *cursor = accum;
    services->sample_process(state, reinterpret_cast<uintptr_t>(sample), 0, 0, &cursor,
                             accum + values, 0, 0, 0, 0, 0, 0, zun32_mixer_record(), flags);
    // The difference is in 32-bit values: with 513 values in stereo and enough frames, zun32_mix
    // renders 256 pairs, and a cursor left there gives 512.
    return static_cast<size_t>(static_cast<int32_t *>(cursor) - accum);
}
}
