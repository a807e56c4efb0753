// The start-up warnings: mistakes in the configuration file that change nothing the program does
// but would otherwise pass in silence. The launcher and --foreground print them once, after
// reading the file and before loading; the background copy reads the hand-off file and prints
// none of them again, and --showcfg prints none. In this order:
//   - every key that names no field, in document order ("Unknown key ...");
//   - per tunnel, listening side first: a "client-auth", "client-verify" or "server-verify" word
//     that is not recognised (policy_words.h), then every custom TLS item without ":";
//   - a configuration without any tunnel.
#pragma once

#include <vector>

#include "common/reporter.h"
#include "config/reader.h"

namespace fg {

std::vector<Warning> startWarnings(const ConfigFile& file);

}  // namespace fg
