/*
 * Works out a path for the filter module from the environment or the program's own location. The
 * candidates are tested for existence only, so a file that exists but cannot be loaded is still
 * returned.
 */
#include "cli/filter_location.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The folder of the running program, empty when it cannot be told.
std::string program_folder() {
    std::string exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink() cuts a long target without an error, so a result that fills the buffer counts as
    // unknown.
    if (length <= 0 || static_cast<size_t>(length) >= exe.size()) return "";
    exe.resize(static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash);
}

// "/usr/bin" -> "/usr"; "/bin" -> "".
std::string parent_folder(const std::string &folder) {
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "" : folder.substr(0, slash);
}

bool is_file(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string default_module_path() {
    const char *from_environment = std::getenv("OMBREL_FILTER");
    if (from_environment && *from_environment) return from_environment;

    const std::string folder = program_folder();
    if (folder.empty()) return "ombrel.so";
    const std::string beside = folder + "/ombrel.so";
    if (is_file(beside)) return beside;
    // A program in /opt/x/bin looks under /opt/x here; one in /bin looks straight under the root.
    const std::string installed = parent_folder(folder) + "/" OMBREL_FILTER_DIR "/ombrel.so";
    if (is_file(installed)) return installed;
    return beside;
}
