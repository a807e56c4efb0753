// Placeholder until the background copy lands.
#include "app/launcher.h"

namespace fg {

TempFileResult CreateTempByData(const std::string&, unsigned, uint32_t, uint32_t, const std::string&) {
    return {"", Error{"the background copy is not available in this build", 0}};
}

Status DeleteTempFiles(const std::string&) { return std::nullopt; }

Status startDaemonCopy(const std::string&, const std::string&, uint32_t, uint32_t) {
    return Error{"the background copy is not available in this build", 0};
}

}  // namespace fg
