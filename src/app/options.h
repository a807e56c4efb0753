// The option state, written once by the parser at start-up and only read afterwards, and the
// parser itself (one or two dashes, "=value" for flags, "--config FILE" or "--config=FILE", last
// value wins, parsing stops at the first non-option, a lone "-" or after "--").
#pragma once

#include <string>
#include <vector>

namespace fg {

extern bool optForeground;
extern bool optDaemon;
extern bool optShowPid;
extern bool optShowCfg;
extern bool optPassphrase;
extern bool optHelp;
extern bool optVersion;
extern bool optMono;
extern std::string optConfig;

// The program name as invoked (the first command-line argument; empty when there was none).
extern std::string progName;

struct OptionValues {
    bool foreground = false, daemon = false, showPid = false, showCfg = false,
         passphrase = false, help = false, version = false, mono = false;
    std::string config;
};

struct ParseOutcome {
    bool ok = true;
    int exitStatus = 0;     // when !ok: 2 for a malformed command line, 0 for "-h"
    std::string stderrText; // what the parser writes to standard error when !ok
    OptionValues values;
};

// Parses ARGS (the arguments after the program name). PROGRAM names the program in the listing.
ParseOutcome parseOptions(const std::string& program, const std::vector<std::string>& args);

// Start-up: parse argv into the option state; a parse failure or more than one mode option ends
// the process with its message and status.
void initOptions(int argc, char** argv);

}  // namespace fg
