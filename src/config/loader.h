// Loading of every certificate, key and CA file named in the configuration, in the foreground,
// before the hand-off: names resolved against BASEDIR (the configuration file's directory), texts
// stored in the record, every key opened (prompting for a pass phrase when needed). Problems are
// warned about through the reporter; the first tunnel with any gives the fatal outcome (exit 2)
// after all of its warnings, and later tunnels are not looked at.
#pragma once

#include <string>

#include "common/reporter.h"
#include "config/model.h"

namespace fg {

FatalStatus loadFiles(Config& cfg, const std::string& baseDir, const Reporter& reporter);

}  // namespace fg
