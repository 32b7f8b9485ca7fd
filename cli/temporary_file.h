// Outputs are written to a temporary file beside their target and renamed
// over it only when complete. On any failure, and on every signal that ends
// the program, the temporary file is removed, so that a target is either left
// as it was or replaced whole.
#ifndef OMBREL_CLI_TEMPORARY_FILE_H
#define OMBREL_CLI_TEMPORARY_FILE_H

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
};

// Whether an output name stands for standard output.
bool names_standard_output(const std::string &given);

// Resolves `given` and checks that it may be written. Throws failure, naming
// the output, when it is a folder, a link that leads nowhere or in a loop,
// something other than a regular file, or an existing file that this user
// may not write.
output_target resolve_output(const std::string &given);

// A file name's extension, lower case, without its dot ("" for none): an
// output's extension picks its format.
std::string extension_of(const std::string &path);

// Whether two outputs are the same file, also under different names.
bool same_file(const output_target &a, const output_target &b);

// Installs the handlers that remove pending temporary files when a signal
// ends the program (which then ends by the same signal), and makes an oversized write fail with
// EFBIG rather than end the program.
void install_cleanup_handlers();

// A temporary file beside a target, created empty with the mode (and, for
// root, the owner) that the target has or a new file would get. For standard
// output it is standard output itself: nothing to rename or remove.
class temporary_file {
   public:
    explicit temporary_file(const output_target &target);  // throws failure
    ~temporary_file();                                     // removes the file unless committed
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    const std::string &path() const { return path_; }

    // The open descriptor, handed over once to whoever writes the file.
    int take_descriptor();

    // Renames the file over the target; throws failure.
    void commit();

    // Removes the file now.
    void discard();

   private:
    output_target target_;
    std::string path_;
    int fd_ = -1;
    bool done_ = false;
};

#endif
