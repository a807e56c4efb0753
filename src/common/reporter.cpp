/*
 * Each status line is built by formatStatusLine and written to standard error in one writeAll
 * call.
 */
#include "common/reporter.h"

#include <unistd.h>

#include "common/status.h"

namespace fg {

void Reporter::write(bool abort, int code, std::string_view format,
                     const std::vector<FmtArg>& args, const Error* error) const {
    writeAll(STDERR_FILENO, formatStatusLine(abort, code, mono_, format, args, error));
}

std::string fatalText(const Fatal& outcome, bool mono) {
    return formatStatusLine(true, outcome.exitCode, mono, outcome.format, outcome.args,
                            outcome.error ? &*outcome.error : nullptr);
}

void Reporter::fatal(const Fatal& outcome) const {
    writeAll(STDERR_FILENO, fatalText(outcome, mono_));
    // The line is written first because abortProcess ends the process and does not return.
    abortProcess(outcome.exitCode);
}

}  // namespace fg
