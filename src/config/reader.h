// Finding and reading the configuration file. Fatal failures come back as values (exit 1, 2 or 3)
// for the application to report; warnings go through the reporter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/reporter.h"
#include "config/model.h"

namespace fg {

// The configuration read and the path it was read from, as typed with --config or as the search
// found it; relative certificate, key and CA names are taken relative to its directory. The keys
// of the file that name no field are kept for the start-up warnings.
struct ConfigFile {
    Config config;
    std::string path;
    UnknownKeys unknownKeys;
};

// The current user's home directory: HOME, else "getent passwd UID", else "sh -c 'cd && pwd'".
Result<std::string> homeDir();

// The directory holding the running program, from the name PROGRAM it was started under.
Result<std::string> execDir(const std::string& program);

// Finds (OPTION empty) or reads the file named by --config (OPTION), and decodes it. PROGRAM is
// the name the program was started under, for the search in its directory.
Outcome<ConfigFile> readConfig(const std::string& option, const std::string& program,
                               const Reporter& reporter);

// One search candidate: a directory source (empty for a fixed path), its warning text, and the
// file name joined to the directory (or the fixed path).
struct ConfigCandidate {
    std::function<Result<std::string>()> dir;
    std::string dirWarning;
    std::string file;
};

// The search order: home directory, program directory, /etc/ferrygate/config.json. readConfig
// uses this list; tests pass their own through searchConfig.
std::vector<ConfigCandidate> defaultCandidates(const std::string& program);

// Searches CANDIDATES as readConfig does without --config, decoding into CFG (and the keys that
// name no field into UNKNOWN, when given); returns the path that was read, or the fatal outcome
// readConfig would give.
Outcome<std::string> searchConfig(const std::vector<ConfigCandidate>& candidates, Config& cfg,
                                  const Reporter& reporter, UnknownKeys* unknown = nullptr);

}  // namespace fg
