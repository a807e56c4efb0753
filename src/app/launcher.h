// The launcher's steps after loading (default user, identity, hand-off text, then either the
// foreground service or the background copy) and the background copy's own branch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fg {

// Launcher, after loadFiles. Returns only when the background copy was started.
void runLauncher();

// The background copy (--daemon), after readConfig: removes the hand-off file, runs the service.
[[noreturn]] void runDaemonCopy();

// The name prefix of the launcher's hand-off files; a random unsigned 32-bit number follows it.
inline constexpr std::string_view kHandoffPrefix = "ferrygate-";

// Writes DATA into a new exclusive file "<TMPDIR or /tmp>/<prefix><random>", mode MODE, owned by
// UID:GID, <random> an unsigned 32-bit number in decimal. The path is returned with the error when
// a file was created.
struct TempFileResult {
    std::string path;
    Status error;
};
TempFileResult CreateTempByData(const std::string& data, unsigned mode, uint32_t uid, uint32_t gid,
                                std::string_view prefix);

// Removes PATH only when CreateTempByData could have made it with PREFIX: directly inside the
// temporary directory (both cleaned and absolute) and named PREFIX followed by an unsigned 32-bit
// number in decimal. Any other file, a user's own configuration in the temporary directory
// included, is left alone without an error.
Status DeleteTempFiles(const std::string& path, std::string_view prefix);

// Starts the background copy of the program (EXE) with the hand-off file CONFIGFILE under UID:GID.
Status startDaemonCopy(const std::string& exe, const std::string& configFile, uint32_t uid,
                       uint32_t gid);

}  // namespace fg
