/*
 * Turns an output's name into the file to write and refuses early what could not be written later.
 * resolve_output() ends in one of three ways: standard output, the null device, or an ordinary
 * path, existing or new. Links are followed by hand so that `path` ends at the real file, and the
 * last lstat result then supplies the checks and the attributes kept. The device and inode, or
 * `canonical` when a file is not there yet, let same_file() compare two results.
 */
#include "cli/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/errors.h"

[[noreturn]] void cannot_write(const std::string &given, const std::string &reason) {
    throw failure("cannot write " + quote(given) + ": " + reason);
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool names_standard_output(const std::string &given) {
    return given == "-" || given == "/dev/stdout";
}

output_target resolve_output(const std::string &given) {
    output_target target;
    target.given = given;
    target.path = given;
    if (names_standard_output(given)) {
        target.standard_output = true;
        struct stat info;
        // The descriptor's device and inode let same_file() match a redirected standard output
        // with the same file given by name.
        if (fstat(STDOUT_FILENO, &info) != 0) cannot_write(given, system_text(errno));
        target.exists = true;
        target.device = info.st_dev;
        target.inode = info.st_ino;
        target.canonical = "/dev/stdout";
        return target;
    }
    // Follows the links one at a time, as the system would, to learn where
    // the file is (its temporary file goes beside it) and whether it exists.
    constexpr int max_links = 40;
    struct stat info;
    for (int links = 0;; ++links) {
        // lstat describes a link itself, not what it leads to; when the loop ends with `exists`
        // set, `info` describes target.path, which the checks below rely on.
        if (lstat(target.path.c_str(), &info) != 0) {
            if (errno != ENOENT) cannot_write(given, system_text(errno));
            if (links > 0)
                cannot_write(given, "it is a symbolic link to " + quote(target.path) +
                                        ", which does not exist");
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            target.exists = true;
            break;
        }
        // Forty links are followed; a forty-first counts as a loop.
        if (links == max_links) cannot_write(given, system_text(ELOOP));
        std::string link(4096, '\0');
        const ssize_t length = readlink(target.path.c_str(), link.data(), link.size());
        if (length < 0) cannot_write(given, system_text(errno));
        link.resize(static_cast<size_t>(length));
        // A relative link starts from its own folder, not the working one: `out/a.wav` pointing to
        // `../b.wav` becomes `out/../b.wav`.
        target.path = link.front() == '/' ? link : folder_of(target.path) + link;
    }
    if (target.exists) {
        if (S_ISDIR(info.st_mode)) cannot_write(given, "it is a folder");
        struct stat null_info;
        // Compares device numbers, so another node for the same device passes too. This must come
        // before the regular-file check, which would refuse it.
        if (S_ISCHR(info.st_mode) && stat("/dev/null", &null_info) == 0 &&
            S_ISCHR(null_info.st_mode) && info.st_rdev == null_info.st_rdev) {
            target.null_device = true;
            target.device = info.st_dev;
            target.inode = info.st_ino;
            target.canonical = "/dev/null";
            return target;
        }
        if (!S_ISREG(info.st_mode)) cannot_write(given, "it is not a regular file");
        // AT_EACCESS asks about the effective user, the one an open would be judged by.
        if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
            cannot_write(given, system_text(errno));
        // The rename over it would fail once the whole render is done.
        struct stat folder;
        const std::string folder_name = folder_of(target.path);
        if (geteuid() != 0 && info.st_uid != geteuid() &&
            stat(folder_name.empty() ? "." : folder_name.c_str(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid())
            cannot_write(given,
                         "it belongs to another user, in a folder with the sticky bit where only "
                         "its owner may replace it");
        target.mode = info.st_mode & 07777;
        target.owner = info.st_uid;
        target.group = info.st_gid;
        target.device = info.st_dev;
        target.inode = info.st_ino;
    } else if (!given.empty() && given.back() == '/') {
        cannot_write(given, "it is a folder");
    }
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so a new
    // file has a comparable name as well.
    target.canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(target.path, error), error)
            .string();
    if (error) target.canonical = target.path;
    return target;
}

std::string extension_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: `v1.2/take` has no extension, while
    // `v1.2/take.WAV` gives `wav`.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool same_file(const output_target &a, const output_target &b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.canonical == b.canonical;
}
