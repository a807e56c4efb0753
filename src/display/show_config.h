// The --showcfg mode: the configuration file at PATH read again in the display view (names and
// pass phrases, never PEM texts), pass phrases masked unless SHOWPASSPHRASES (showing them needs
// the real user id 0 whenever one is set), and the whole screen formed in memory: the header and
// the indented JSON, coloured or plain (MONO). Read, preprocess and decode failures, and pass
// phrases shown without root, are fatal outcomes with exit status 3.
#pragma once

#include <string>

#include "common/reporter.h"

namespace fg {

struct ShowOptions {
    bool mono = false;
    bool showPassphrases = false;
};

Outcome<std::string> configScreen(const std::string& path, const ShowOptions& options);

}  // namespace fg
