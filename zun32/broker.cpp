// The interface broker: keeps a copy of every registered table per provider
// handle and finds interfaces and entries by name.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zun32/zun32.h"
#include "zun32/zun32_internal.h"

namespace {

struct registration_record {
    uintptr_t provider;
    std::string name;
    std::vector<INTERFACE_ENTRY> entries;
    ZUN_INTERFACE view;
};

// Stable addresses for the views handed out: a registration is never moved.
// Both lists are constructed in place and never destroyed: a provider still
// loaded at exit withdraws its interfaces from its ELF destructor, which runs
// after the static destructors of this library.
alignas(std::vector<registration_record *>) unsigned char registrations_storage[sizeof(
    std::vector<registration_record *>)];
std::vector<registration_record *> &registrations =
    *new (registrations_storage) std::vector<registration_record *>;
alignas(std::vector<ZUN_BROKER_CALL>) unsigned char broker_log_storage[sizeof(
    std::vector<ZUN_BROKER_CALL>)];
std::vector<ZUN_BROKER_CALL> &broker_log = *new (broker_log_storage) std::vector<ZUN_BROKER_CALL>;
bool keeping_log;
int32_t failing_registrations;
uintptr_t last_handle;

// The library's own finaliser (which at exit follows the finalisers of the
// providers still loaded) gives back the lists' memory once every interface
// is withdrawn; they stay usable, empty. Loading and unloading the library
// thus keeps nothing.
__attribute__((destructor)) void release_broker_lists() {
    if (!registrations.empty()) return;
    std::vector<registration_record *>().swap(registrations);
    std::vector<ZUN_BROKER_CALL>().swap(broker_log);
}

void log_call(int32_t kind, uintptr_t provider, const char *name, int32_t count,
              const INTERFACE_ENTRY *entries) {
    if (!keeping_log) return;
    ZUN_BROKER_CALL call{};
    call.kind = kind;
    call.provider = provider;
    call.name_was_null = name == nullptr;
    if (name) std::strncpy(call.name, name, sizeof call.name - 1);
    call.entry_count = count;
    call.entries_were_null = entries == nullptr;
    broker_log.push_back(call);
}

void withdraw(uintptr_t provider, const char *name) {
    for (auto it = registrations.begin(); it != registrations.end();) {
        registration_record *r = *it;
        if (r->provider == provider && (!name || r->name == name)) {
            delete r;
            it = registrations.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

uintptr_t zun32_next_provider_handle() { return ++last_handle; }

extern "C" {

uintptr_t VEK_provider_library_handle(void) {
    const uintptr_t handle = zun32_pending_provider_handle();
    log_call(ZUN_CALL_HANDLE, handle, nullptr, 0, nullptr);
    return handle;
}

int32_t VEK_register_interface(uintptr_t provider, const char *interface_name, int32_t entry_count,
                               const INTERFACE_ENTRY *entries) {
    log_call(ZUN_CALL_REGISTER, provider, interface_name, entry_count, entries);
    if (failing_registrations > 0) {
        --failing_registrations;
        return -1;
    }
    if (!interface_name || entry_count < 0 || (entry_count > 0 && !entries)) return -1;
    withdraw(provider, interface_name);  // a repeated registration replaces the earlier one
    auto *r =
        new registration_record{provider, interface_name, {entries, entries + entry_count}, {}};
    r->view = {r->provider, r->name.c_str(), entry_count, r->entries.data()};
    registrations.push_back(r);
    return 0;
}

int32_t VEK_unregister_interface(uintptr_t provider, const char *interface_name,
                                 int32_t entry_count, const INTERFACE_ENTRY *entries) {
    log_call(ZUN_CALL_UNREGISTER, provider, interface_name, entry_count, entries);
    withdraw(provider, interface_name);
    return 0;
}

const ZUN_INTERFACE *zun32_find_interface(uintptr_t provider, const char *interface_name) {
    for (const registration_record *r : registrations)
        if (r->provider == provider && r->name == interface_name) return &r->view;
    return nullptr;
}

const INTERFACE_ENTRY *zun32_find_entry(uintptr_t provider, const char *interface_name,
                                        const char *entry_name, uint32_t entry_type) {
    const ZUN_INTERFACE *found = zun32_find_interface(provider, interface_name);
    if (!found) return nullptr;
    for (int32_t i = 0; i < found->entry_count; ++i) {
        const INTERFACE_ENTRY &entry = found->entries[i];
        if (entry.entry_type == entry_type && entry.entry_name &&
            std::strcmp(entry.entry_name, entry_name) == 0)
            return &entry;
    }
    return nullptr;
}

int32_t zun32_registered_interface_count(uintptr_t provider) {
    int32_t count = 0;
    for (const registration_record *r : registrations)
        count += provider == 0 || r->provider == provider;
    return count;
}

size_t zun32_broker_call_count(void) { return broker_log.size(); }

const ZUN_BROKER_CALL *zun32_broker_call(size_t index) {
    return index < broker_log.size() ? &broker_log[index] : nullptr;
}

void zun32_clear_broker_log(void) { broker_log.clear(); }

void zun32_keep_broker_log(int32_t keep) {
    keeping_log = keep != 0;
    if (!keeping_log) std::vector<ZUN_BROKER_CALL>().swap(broker_log);
}

void zun32_fail_registrations(int32_t count) { failing_registrations = count; }
}
