// Placeholder until configuration reading lands.
#include "config/reader.h"

#include "app/options.h"
#include "common/status.h"

namespace fg {

std::string configPath;

Result<std::string> HomeDir() { return std::unexpected(Error{"not available", 0}); }
Result<std::string> ExecDir() { return std::unexpected(Error{"not available", 0}); }
void readConfig() { OutputError(true, 2, optMono, "Cannot find configuration file."); }
std::vector<ConfigCandidate> defaultCandidates() { return {}; }
std::string searchConfig(const std::vector<ConfigCandidate>&, Config&) { return {}; }
Status Config::ReadConfigFile(const std::string&) { return Error{"not available", 0}; }

}  // namespace fg
