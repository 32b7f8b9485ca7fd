// Delivers the platform loader's attach and detach notifications to
// library_notification: registration at load, withdrawal at unload.
#include "provider/services.h"

#ifdef _WIN32
#include <windows.h>

// Only process attach and detach matter; thread notifications are turned off.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        library_notification(module, 1, reserved);
    } else if (reason == DLL_PROCESS_DETACH) {
        library_notification(module, 0, reserved);
    }
    return TRUE;
}

#else

namespace {

// The ELF loader gives no attach or detach notification: the library's
// initialisation and finalisation functions deliver them.
[[gnu::constructor]] void on_load() { library_notification(nullptr, 1, nullptr); }
[[gnu::destructor]] void on_unload() { library_notification(nullptr, 0, nullptr); }

}  // namespace

#endif
