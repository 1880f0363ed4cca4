/*
 * Checks that no named output is the same file as an input or as another output, and reports each
 * clash on standard error.
 */
#include "querl/output_overlap.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "querl/file_identity.h"

bool outputsOverwriteNothing(const std::string& program, const std::vector<RunFile>& inputs,
                             const std::vector<RunFile>& outputs)
{
    std::vector<std::pair<const RunFile*, FileIdentity>> seen;
    for (const RunFile& input : inputs) seen.emplace_back(&input, FileIdentity::of(input.name));

    bool clear = true;
    for (const RunFile& output : outputs) {
        if (output.name.empty()) continue;
        FileIdentity identity = FileIdentity::of(output.name);
        auto same = std::find_if(seen.begin(), seen.end(),
                                 [&identity](const auto& other) { return identity.sameFileAs(other.second); });
        if (same != seen.end()) {
            std::cerr << program << ": " << output.role << " '" << output.name << "' is the same file as the "
                      << same->first->role << " '" << same->first->name << "'" << std::endl;
            clear = false;
        }
        // Each output joins the compared files only after its own check. Of two outputs naming one
        // file, the second is reported against the first, and the loop goes on so that every clash
        // is reported.
        seen.emplace_back(&output, identity);
    }
    return clear;
}
