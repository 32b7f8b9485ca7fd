// A batch's outputs, all resolved before anything is rendered, so that no
// output of the run can be one of its inputs or another of its outputs.
#ifndef OMBREL_CLI_BATCH_PLAN_H
#define OMBREL_CLI_BATCH_PLAN_H

#include <string>
#include <vector>

// One input of `render INPUT... -o FOLDER` and the output it gets there.
struct planned_render {
    std::string input;
    std::string output;   // "" when it has none
    std::string refusal;  // why this input alone cannot be rendered, said in its turn
};

// Each input's output in `folder`: its own file name, with the extension of
// `type` if given. An input whose output cannot be named or written (standard
// input, a folder in the way) gets a refusal of its own and the others go on.
// Throws failure, naming the pair and rendering nothing, when an output is the
// same file as any input (by device and inode, through links) or two outputs
// would be one file.
std::vector<planned_render> plan_batch(const std::vector<std::string> &inputs,
                                       const std::string &folder, const std::string &type);

#endif
