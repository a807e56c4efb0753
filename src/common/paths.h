// Files and paths: the small helpers that several subsystems share.
#pragma once

#include <string>
#include <sys/stat.h>

#include "common/error.h"

namespace fg {

// Lexically cleaned path: doubled "/" collapsed, "." removed, ".." resolved against the preceding
// element ("/.." is "/"); "" becomes ".".
std::string cleanPath(const std::string& path);

// cleanPath(a + "/" + b); an empty element is left out.
std::string joinPath(const std::string& a, const std::string& b);

// Everything before the last "/", cleaned ("." when there is none).
std::string dirName(const std::string& path);

// PATH made absolute against the current working directory, then cleaned.
Result<std::string> absPath(const std::string& path);

// stat(2) of PATH; the error names the path ("stat PATH: ...") and keeps errno.
Result<struct stat> fileStatus(const std::string& path);

// The whole file; the error names the path and keeps errno. A path holding a NUL byte is never
// opened under a shortened name.
Result<std::string> readWholeFile(const std::string& path);

// Resolves a command name the way a shell would: a name with "/" is used as it is, a bare name is
// searched along PATH, where a match through a relative PATH entry (the empty one included) is
// refused. Either way it must be an executable regular file. The result is absolute and cleaned.
Result<std::string> locateExecutable(const std::string& name);

}  // namespace fg
