// The file an output named on the command line stands for, found and
// checked before anything is written.
#ifndef OMBREL_CLI_OUTPUT_TARGET_H
#define OMBREL_CLI_OUTPUT_TARGET_H

#include <sys/types.h>

#include <string>

// The file that an output named on the command line stands for: the name
// itself, or the file at the end of its symbolic links (written through, as
// cp and sox do).
struct output_target {
    std::string given;      // as named on the command line, for messages
    std::string path;       // the file written
    std::string canonical;  // absolute, every link resolved: identity before it exists
    bool exists = false;
    mode_t mode = 0;  // of the existing file, kept by its replacement
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // "-" or /dev/stdout: the program's standard output, written as it is,
    // with no temporary file.
    bool standard_output = false;
    // /dev/null (under any name): written as a pipe is, with no temporary
    // file, to measure a render (the summary, --json) and keep nothing.
    bool null_device = false;
};

// Whether an output name stands for standard output.
bool names_standard_output(const std::string &given);

// Resolves `given` and checks that it may be written. Throws failure, naming
// the output, when it is a folder, a link that leads nowhere or in a loop,
// something other than a regular file or /dev/null, an existing file that
// this user may not write, or one of another user's in a sticky folder
// (such as /tmp), which only its owner may replace.
output_target resolve_output(const std::string &given);

// A file name's extension, lower case, without its dot ("" for none): an
// output's extension picks its format.
std::string extension_of(const std::string &path);

// Whether two outputs are the same file, also under different names.
bool same_file(const output_target &a, const output_target &b);

// Throws failure: "cannot write 'GIVEN': REASON".
[[noreturn]] void cannot_write(const std::string &given, const std::string &reason);

// The folder part of a path, with its slash ("" for a bare name).
std::string folder_of(const std::string &path);

#endif
