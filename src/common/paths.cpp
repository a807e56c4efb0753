// Placeholder until the path helpers land.
#include "common/paths.h"

namespace fg {

std::string cleanPath(const std::string& p) { return p; }
std::string joinPath(const std::string& a, const std::string& b) { return a + "/" + b; }
std::string dirName(const std::string& p) { return p; }
Result<std::string> absPath(const std::string& p) { return p; }
Result<struct stat> fileStatus(const std::string&) { return std::unexpected(Error{"not available", 0}); }
Result<std::string> readWholeFile(const std::string&) { return std::unexpected(Error{"not available", 0}); }
Result<std::string> locateExecutable(const std::string&) { return std::unexpected(Error{"not available", 0}); }

}  // namespace fg
