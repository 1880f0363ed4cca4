#ifndef QUERL_OUTPUT_OVERLAP_H
#define QUERL_OUTPUT_OVERLAP_H

#include <string>
#include <vector>

// A file of the run, by what it is to the user ("event file") and its name.
struct RunFile {
    std::string role;
    std::string name;
};

// True when no output is the same file as an input or an output before it.
// Otherwise writes, for each output that is, one line on standard error
// naming it and the first such file, each line begun with the program name.
// Outputs without a name are left out.
bool outputsOverwriteNothing(const std::string& program, const std::vector<RunFile>& inputs,
                             const std::vector<RunFile>& outputs);

#endif
