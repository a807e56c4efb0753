// The hand-off file between the launcher and the background copy: created exclusively in the
// temporary directory (TMPDIR, else /tmp), owner-only from the first byte, given to the copy's
// user; and its removal, which touches only files named as this unit names them, directly inside
// the temporary directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fg {

// The name prefix of the launcher's hand-off files; a random unsigned 32-bit number follows it.
inline constexpr std::string_view kHandoffPrefix = "ferrygate-";

// Writes DATA into a new exclusive file "<TMPDIR or /tmp>/<prefix><random>", mode MODE, owned by
// UID:GID, <random> an unsigned 32-bit number in decimal. The path is returned with the error when
// a file was created.
struct TempFileResult {
    std::string path;
    Status error;
};
TempFileResult createTempByData(const std::string& data, unsigned mode, uint32_t uid, uint32_t gid,
                                std::string_view prefix);

// Removes PATH only when createTempByData could have made it with PREFIX: directly inside the
// temporary directory (both cleaned and absolute) and named PREFIX followed by an unsigned 32-bit
// number in decimal. Any other file, a user's own configuration in the temporary directory
// included, is left alone without an error.
Status deleteTempFiles(const std::string& path, std::string_view prefix);

}  // namespace fg
