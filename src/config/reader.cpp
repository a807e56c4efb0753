#include "config/reader.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/options.h"
#include "common/command.h"
#include "common/paths.h"
#include "common/status.h"
#include "common/trim.h"
#include "config/json_codec.h"
#include "config/preprocess.h"

namespace fg {

std::string configPath;

namespace {

constexpr std::string_view kOutputBlanks = "\n\r\t ";
constexpr const char* kCandidateName = "ferrygate.json";
constexpr const char* kSystemConfig = "/etc/ferrygate/config.json";

// The home directory field of a user database line, when the line has a non-empty one (an empty
// field would make the search read a file from the working directory).
std::optional<std::string> homeField(std::string_view line) {
    line = trimChars(line, kOutputBlanks);
    if (line.empty()) return std::nullopt;
    // Split into at most seven fields: the sixth ends at the sixth ":" or the end of the text.
    size_t start = 0;
    for (int field = 1; field < 6; ++field) {
        size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
    std::string_view home = line.substr(start, line.find(':', start) - start);
    if (home.empty()) return std::nullopt;
    return std::string(home);
}

}  // namespace

Result<std::string> HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);

    auto entry = runCommand("getent", {"passwd", std::to_string(::getuid())});
    if (entry) {
        if (auto home = homeField(*entry)) return *home;
    } else if (!entry.error().notFound) {
        return std::unexpected(entry.error().error);
    }

    auto shell = runCommand("sh", {"-c", "cd && pwd"});
    if (!shell) return std::unexpected(shell.error().error);
    std::string_view dir = trimChars(*shell, kOutputBlanks);
    if (dir.empty()) return std::unexpected(Error{"Blank output when reading home directory.", 0});
    return std::string(dir);
}

Result<std::string> ExecDir() {
    if (progName.empty()) {
        return std::unexpected(Error{"the program was started without a name", 0});
    }
    auto exe = locateExecutable(progName);
    if (!exe) return std::unexpected(exe.error());
    auto abs = absPath(*exe);
    if (!abs) return std::unexpected(abs.error());
    return dirName(*abs);
}

Status Config::ReadConfigFile(const std::string& path) {
    auto st = fileStatus(path);
    if (!st) return st.error();
    if (S_ISDIR(st->st_mode)) return Error{path + " isn't a file", 0};
    auto text = readWholeFile(path);
    if (!text) return text.error();
    auto json = PreprocessJson(*text, path);
    if (!json) return json.error();
    return decodeConfig(*json, *this);
}

std::vector<ConfigCandidate> defaultCandidates() {
    return {
        {HomeDir, "Failed to fetch home path.", kCandidateName},
        {ExecDir, "Failed to fetch executable path.", kCandidateName},
        {nullptr, "", kSystemConfig},
    };
}

std::string searchConfig(const std::vector<ConfigCandidate>& candidates, Config& cfg) {
    for (const ConfigCandidate& c : candidates) {
        std::string path = c.file;
        if (c.dir) {
            auto dir = c.dir();
            if (!dir) {
                CheckError(dir.error(), false, -1, optMono, c.dirWarning);
                continue;
            }
            path = joinPath(*dir, c.file);
        }
        Status err = cfg.ReadConfigFile(path);
        if (!err) return path;
        if (err->errnum != ENOENT) {
            CheckError(err, true, 3, optMono, "Failed to read configuration file: %s.", path);
        }
    }
    OutputError(true, 2, optMono, "Cannot find configuration file.");
    abortProcess(2);  // not reached: the line above ends the process
}

void readConfig() {
    if (optConfig.empty()) {
        configPath = searchConfig(defaultCandidates(), theConfig);
        return;
    }
    configPath = optConfig;
    auto abs = absPath(optConfig);
    if (!abs) {
        CheckError(abs.error(), true, 1, optMono,  // ends the process
                   "Cannot get the absolute path to configuration file: %s.", optConfig);
    }
    CheckError(theConfig.ReadConfigFile(*abs), true, 3, optMono,
               "Failed to read configuration file: %s.", *abs);
}

}  // namespace fg
