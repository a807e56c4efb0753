// The hand-off file between the launcher and the background copy: created exclusively in the
// temporary directory (TMPDIR, else /tmp), owner-only from the first byte, given to the copy's
// user; and its removal, which touches only files inside the temporary directory.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace fg {

// Writes DATA into a new exclusive file "<TMPDIR or /tmp>/<prefix><random>", mode MODE, owned by
// UID:GID. The path is returned with the error when a file was created.
struct TempFileResult {
    std::string path;
    Status error;
};
TempFileResult createTempByData(const std::string& data, unsigned mode, uint32_t uid, uint32_t gid,
                                const std::string& prefix);

// Removes PATH when it lies inside the temporary directory; otherwise does nothing.
Status deleteTempFiles(const std::string& path);

}  // namespace fg
