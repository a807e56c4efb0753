// The launcher's steps after loading (default user, identity, hand-off text, then either the
// foreground service or the background copy) and the background copy's own branch.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace fg {

// Launcher, after loadFiles. Returns only when the background copy was started.
void runLauncher();

// The background copy (--daemon), after readConfig: removes the hand-off file, runs the service.
[[noreturn]] void runDaemonCopy();

// Writes DATA into a new exclusive file "<TMPDIR or /tmp>/<prefix><random>", mode MODE, owned by
// UID:GID. The path is returned with the error when a file was created.
struct TempFileResult {
    std::string path;
    Status error;
};
TempFileResult CreateTempByData(const std::string& data, unsigned mode, uint32_t uid, uint32_t gid,
                                const std::string& prefix);

// Removes PATH when it lies inside the temporary directory; otherwise does nothing.
Status DeleteTempFiles(const std::string& path);

// Starts the background copy of the program (EXE) with the hand-off file CONFIGFILE under UID:GID.
Status startDaemonCopy(const std::string& exe, const std::string& configFile, uint32_t uid,
                       uint32_t gid);

}  // namespace fg
