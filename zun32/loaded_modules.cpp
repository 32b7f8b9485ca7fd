// The provider modules loaded through zun32_load_provider, and which of them
// holds a given code address: the allocator tags each block with the module
// whose code asked for it, so that unloading a module can give back the
// blocks it left (a filter never frees its scratch buffer, not even at
// unload), and only those.
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#endif

#include "zun32/zun32_internal.h"

namespace {

struct loaded_module {
    uintptr_t provider;
    const void *identity;  // the loader's record of the module
    std::string name;      // as the loader knows it, to ask whether it is still loaded
};

std::mutex modules_mutex;
// Constructed in place and never destroyed, as the broker's lists are: a
// provider still loaded at exit is closed after this library's static
// destructors have run.
alignas(
    std::vector<loaded_module>) unsigned char modules_storage[sizeof(std::vector<loaded_module>)];
std::vector<loaded_module> &modules = *new (modules_storage) std::vector<loaded_module>;
// Read without the lock first: while no provider is loaded, an allocation
// asks nothing of the platform's loader.
std::atomic<size_t> module_count;

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Every allocation takes this lock while a provider is loaded: a child forked
// while another thread held it would wait for it for ever at its first
// allocation, as the allocator's own lock would (allocator.cpp).
__attribute__((constructor)) void unlock_modules_across_fork() {
    pthread_atfork([] { modules_mutex.lock(); }, [] { modules_mutex.unlock(); },
                   [] { modules_mutex.unlock(); });
}
#endif

#ifdef _WIN32
const void *module_holding(const void *address) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return nullptr;
    return module;
}

const void *identity_of(void *library) { return library; }

std::string name_of(void *) { return ""; }

// A module's handle is its base address: once unloaded, no module holds it.
bool still_loaded(const loaded_module &module) {
    return module_holding(module.identity) == module.identity;
}
#elif defined(__EMSCRIPTEN__)
// A linked-in provider is never unloaded: its state, blocks included, stays
// for the next load. Nothing is noted, so nothing is given back.
const void *module_holding(const void *) { return nullptr; }
const void *identity_of(void *) { return nullptr; }
std::string name_of(void *) { return ""; }
bool still_loaded(const loaded_module &) { return true; }
#else
const void *module_holding(const void *address) {
    Dl_info info;
    link_map *map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP)) return nullptr;
    return map;
}

const void *identity_of(void *library) {
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

std::string name_of(void *library) {
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map->l_name) return "";
    return map->l_name;
}

// dlclose unloads a module only when nothing else holds it (another dlopen,
// RTLD_NODELETE): asking without loading tells.
bool still_loaded(const loaded_module &module) {
    if (module.name.empty()) return true;
    void *again = dlopen(module.name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!again) return false;
    dlclose(again);
    return true;
}
#endif

}  // namespace

void zun32_note_loaded_provider(uintptr_t provider, void *library) {
    const void *identity = identity_of(library);
    if (!identity) return;
    std::lock_guard<std::mutex> lock(modules_mutex);
    modules.push_back({provider, identity, name_of(library)});
    module_count = modules.size();
}

uintptr_t zun32_provider_at(const void *address) {
    if (module_count.load() == 0) return 0;
    const void *holder = module_holding(address);
    if (!holder) return 0;
    std::lock_guard<std::mutex> lock(modules_mutex);
    for (const loaded_module &module : modules)
        if (module.identity == holder) return module.provider;
    return 0;
}

void zun32_close_provider_module(uintptr_t provider, void *library,
                                 void (*close_module)(void *library)) {
    loaded_module closed{};
    bool noted = false;
    {
        std::lock_guard<std::mutex> lock(modules_mutex);
        for (auto it = modules.begin(); it != modules.end(); ++it) {
            if (it->provider != provider) continue;
            closed = *it;
            noted = true;
            modules.erase(it);
            break;
        }
        module_count = modules.size();
        if (modules.empty()) std::vector<loaded_module>().swap(modules);
    }
    close_module(library);
    if (noted && !still_loaded(closed)) zun32_release_provider_blocks(provider);
}
