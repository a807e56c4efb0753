// Running an external command and capturing what it writes to standard output.
//
// The command name is resolved by locateExecutable (along PATH, relative PATH entries refused).
// The command gets the program's environment, standard input from /dev/null, standard error
// discarded, default handling of the usual stop signals and an empty signal mask. It succeeds
// when it exits with status 0 within the time limit and writes no more than the output limit;
// otherwise it is killed (if still running), reaped, and the run fails.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "common/error.h"

namespace fg {

struct CommandError {
    bool notFound = false;  // the name did not resolve to an executable file
    Error error;
};

struct CommandLimits {
    std::chrono::milliseconds timeLimit{30000};
    size_t outputLimit = size_t{1} << 20;
};

// Runs NAME with ARGS (argument 0 is NAME itself) and gives its standard output.
std::expected<std::string, CommandError> runCommand(const std::string& name,
                                                    const std::vector<std::string>& args,
                                                    const CommandLimits& limits = {});

}  // namespace fg
