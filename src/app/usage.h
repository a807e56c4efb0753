// The version banner and the usage screen, both written to standard output in one write each.
#pragma once

#include <string>

namespace fg {

std::string versionBanner(bool mono);
void showVersion();

// DIR is the executable's directory, or null when it could not be found.
std::string usageScreen(const std::string* execDir);
void showUsage();

}  // namespace fg
