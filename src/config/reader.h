// Finding and reading the configuration file into theConfig.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/model.h"

namespace fg {

// The path of the configuration file that was read, as typed with --config or as the search
// found it; relative certificate, key and CA names are taken relative to its directory.
extern std::string configPath;

// The current user's home directory: HOME, else "getent passwd UID", else "sh -c 'cd && pwd'".
Result<std::string> HomeDir();

// The directory holding the running program, from the name it was started under.
Result<std::string> ExecDir();

// Finds, reads and decodes the configuration into theConfig and sets configPath; every failure
// ends the process with its status line (exit 1, 2 or 3).
void readConfig();

// One search candidate: a directory source (empty for a fixed path), its warning text, and the
// file name joined to the directory (or the fixed path).
struct ConfigCandidate {
    std::function<Result<std::string>()> dir;
    std::string dirWarning;
    std::string file;
};

// The search order: home directory, program directory, /etc/ferrygate/config.json. readConfig
// uses this list; tests pass their own through searchConfig.
std::vector<ConfigCandidate> defaultCandidates();

// Searches CANDIDATES as readConfig does without --config, decoding into CFG; returns the path
// that was read. Fatal failures end the process like readConfig.
std::string searchConfig(const std::vector<ConfigCandidate>& candidates, Config& cfg);

}  // namespace fg
