// Status lines: every success notice, warning and fatal error of the program is one line on
// standard error, formed in memory and written with one write(2) by the reporter (reporter.h).
//   code 0           -> "SUCCESS: "
//   code != 0, abort -> "ABORTED: " and the process ends with status CODE
//   code != 0        -> "WARNING: "
// An aborting line writes "\n" to standard output and ends the process with _exit, so no static
// destructor runs while worker threads still run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"

namespace fg {

// The whole line (with its final "\n") that the reporter writes. ERR is appended as
// the error suffix when given; its text is never read as a format.
std::string formatStatusLine(bool abort, int code, bool mono, std::string_view format,
                             const std::vector<FmtArg>& args, const Error* err = nullptr);

// Writes "\n" to standard output and ends the process with CODE at once.
[[noreturn]] void abortProcess(int code);

}  // namespace fg
