/*
 * Plans a batch in two passes over lists that share the inputs' indexes. The first names and
 * resolves each output, turning a failure into a refusal for that input alone. The second compares
 * the resolved outputs with the inputs and with each other, and a clash there ends the whole
 * batch. It has to come second, since an output can clash with an input later in the list.
 */
#include "cli/batch_plan.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "cli/output_target.h"
#include "engine/errors.h"

namespace {

// Where an input's output goes in the folder: its name, with the extension of
// -t or else its own.
std::string output_in_folder(const std::string &folder, const std::string &input,
                             const std::string &type) {
    if (input == "-")
        throw failure("'-' has no name to give its output in " + quote(folder) +
                      "; render it alone, with an OUTPUT");
    std::filesystem::path name = std::filesystem::path(input).filename();
    // Swaps only the last extension and adds the dot itself: a.b.wav with type flac gives
    // a.b.flac.
    if (!type.empty()) name.replace_extension(type);
    return (std::filesystem::path(folder) / name).string();
}

struct file_identity {
    dev_t device;
    ino_t inode;
};

// The file an input names, through its links; none when it cannot be found
// (its own turn says why).
std::optional<file_identity> identity_of(const std::string &input) {
    struct stat info;
    if (input == "-" || stat(input.c_str(), &info) != 0) return std::nullopt;
    return file_identity{info.st_dev, info.st_ino};
}

[[noreturn]] void refuse(const std::string &why) { throw failure("nothing rendered: " + why); }

}  // namespace

std::vector<planned_render> plan_batch(const std::vector<std::string> &inputs,
                                       const std::string &folder, const std::string &type) {
    std::vector<planned_render> plan;
    std::vector<std::optional<output_target>> targets;
    for (const std::string &input : inputs) {
        planned_render planned{input, "", ""};
        std::optional<output_target> target;
        try {
            planned.output = output_in_folder(folder, input, type);
            target = resolve_output(planned.output);
        } catch (const failure &error) {
            planned.refusal = error.what();
        }
        plan.push_back(planned);
        targets.push_back(target);
    }
    std::vector<std::optional<file_identity>> identities;
    for (const std::string &input : inputs) identities.push_back(identity_of(input));

    for (size_t o = 0; o < plan.size(); ++o) {
        // A refused input has no target, so it has no output to clash.
        if (!targets[o]) continue;
        const output_target &target = *targets[o];
        // An output is compared with its own input too, which catches a folder that already holds
        // that input under the same name.
        for (size_t i = 0; i < plan.size(); ++i)
            if (target.exists && identities[i] && identities[i]->device == target.device &&
                identities[i]->inode == target.inode)
                refuse("the output of " + quote(plan[o].input) + ", " + quote(plan[o].output) +
                       ", is the input " + quote(plan[i].input));
        // Looking only at earlier outputs compares each pair once. With type flac, x.wav and
        // x.aiff both give x.flac and are refused here.
        for (size_t other = 0; other < o; ++other)
            if (targets[other] && same_file(*targets[other], target))
                refuse(quote(plan[other].input) + " and " + quote(plan[o].input) +
                       " would both be written to " + quote(plan[o].output));
    }
    return plan;
}
