// The version banner and the usage screen, both written to standard output in one write each.
#pragma once

#include <string>

namespace fg {

// The program's version, shown in the banner and given to the metrics' build information.
inline constexpr char kVersion[] = "1.1";

std::string versionBanner(bool mono);
void showVersion(bool mono);

// DIR is the executable's directory, or null when it could not be found.
std::string usageScreen(const std::string* execDir);
// PROGRAM is the name the program was started under, to find its directory.
void showUsage(const std::string& program);

}  // namespace fg
