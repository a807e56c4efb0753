// The parsed options, made once at start-up and passed along as a value, and the parser (one or two dashes, "=value" for flags, "--config FILE" or "--config=FILE", last
// value wins, parsing stops at the first non-option, a lone "-" or after "--").
#pragma once

#include <string>
#include <vector>

namespace fg {

struct OptionValues {
    bool foreground = false, daemon = false, showPid = false, showCfg = false,
         passphrase = false, help = false, version = false, mono = false;
    std::string config;
    std::string program;  // the program name as invoked (argv[0]; empty when there was none)
};

struct ParseOutcome {
    bool ok = true;
    int exitStatus = 0;     // when !ok: 2 for a malformed command line, 0 for "-h"
    std::string stderrText; // what the parser writes to standard error when !ok
    OptionValues values;
};

// Parses ARGS (the arguments after the program name). PROGRAM names the program in the listing.
ParseOutcome parseOptions(const std::string& program, const std::vector<std::string>& args);

// Start-up: argv parsed into the options; a parse failure or more than one mode option ends the
// process with its message and status. A non-empty NO_COLOR in the environment sets mono, as
// --mono does (and so the launcher hands --mono to its copy).
OptionValues readOptions(int argc, char** argv);

}  // namespace fg
