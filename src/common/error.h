// Errors as values. An operation that can fail gives a Status (none on success) or a Result<T>;
// errors travel up unchanged to the one place that reports them through the reporter.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace fg {

struct Error {
    std::string text;  // shown to the user as the detail of a status line
    int errnum = 0;    // the system's errno when the error came from a system call, else 0
};

using Status = std::optional<Error>;

template <class T>
using Result = std::expected<T, Error>;

// "OP PATH: reason" for a failed system call, keeping errno so callers can test for ENOENT.
Error sysError(const std::string& op, const std::string& path, int errnum);

// Text of an errno value in the lower-case style of our messages ("no such file or directory").
std::string errnoText(int errnum);

}  // namespace fg
