// A short program run to its end for what it says: the printing system's tools the app runs to set
// up its queue, and dpkg's the update installer runs.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

struct ProgramRun {
    int status = -1;    // the exit status; -1 when it could not start or was killed
    std::string output; // its standard output and error as one text (UTF-8); else why it could not start
};

// Runs `path` with `arguments` (after argv[0], which is `path`) and `environment` (as ChildProcess
// takes it), reads its output until it ends and waits for it without a limit.
ProgramRun runToEnd(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {});

} // namespace vantrel
