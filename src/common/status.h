// Status lines: every success notice, warning and fatal error of the program is one line on
// standard error, formed in memory and written with one write(2).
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

// The whole line (with its final "\n") that OutputError / CheckError write. ERR is appended as
// the error suffix when given; its text is never read as a format.
std::string formatStatusLine(bool abort, int code, bool mono, std::string_view format,
                             const std::vector<FmtArg>& args, const Error* err = nullptr);

// Writes "\n" to standard output and ends the process with CODE at once.
[[noreturn]] void abortProcess(int code);

void outputStatus(bool abort, int code, bool mono, std::string_view format,
                  const std::vector<FmtArg>& args, const Error* err);

template <class... A>
void OutputError(bool abort, int code, bool mono, std::string_view format, const A&... args) {
    outputStatus(abort, code, mono, format, std::vector<FmtArg>{FmtArg(args)...}, nullptr);
}

// Does nothing and returns false when ERR is none; otherwise writes the caller's line followed by
// the error's own text, ends the process when ABORT is true, and returns true.
template <class... A>
bool CheckError(const Status& err, bool abort, int code, bool mono, std::string_view format,
                const A&... args) {
    if (!err) return false;
    outputStatus(abort, code, mono, format, std::vector<FmtArg>{FmtArg(args)...}, &*err);
    return true;
}

template <class... A>
bool CheckError(const Error& err, bool abort, int code, bool mono, std::string_view format,
                const A&... args) {
    outputStatus(abort, code, mono, format, std::vector<FmtArg>{FmtArg(args)...}, &err);
    return true;
}

}  // namespace fg
