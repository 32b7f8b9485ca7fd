// Outputs are written to a temporary file beside their target and renamed
// over it only when complete. On any failure, and on every signal that ends
// the program, the temporary file is removed, so that a target is either left
// as it was or replaced whole.
#ifndef OMBREL_CLI_TEMPORARY_FILE_H
#define OMBREL_CLI_TEMPORARY_FILE_H

#include <sys/types.h>

#include <string>

#include "cli/output_target.h"

// Installs the handlers that remove pending temporary files when a signal
// ends the program (which then ends by the same signal), and makes an oversized write fail with
// EFBIG rather than end the program.
void install_cleanup_handlers();

// The most worker processes (render -j) that a signal can end with this one.
inline constexpr size_t most_workers = 256;

// A worker process rendering for this one: a signal that ends this process
// ends it first, by the same signal, and waits for it, so that its temporary
// files go too. Call with signals blocked since the fork that made it;
// false when the slots are all taken.
bool remember_worker(pid_t id);
void forget_worker(pid_t id);
// In a new worker, which has none of its own.
void forget_all_workers();

// A temporary file beside a target, created empty with the mode (and, for
// root, the owner) that the target has or a new file would get. For standard
// output and /dev/null it is that itself: nothing to rename or remove.
class temporary_file {
   public:
    explicit temporary_file(const output_target &target);  // throws failure
    ~temporary_file();                                     // removes the file unless committed
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    const std::string &path() const { return path_; }
    // The output as named on the command line, for messages.
    const std::string &target_name() const { return target_.given; }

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
