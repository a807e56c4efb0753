/*
 * Locates and decodes the configuration file. With no option, readConfig hands defaultCandidates
 * to searchConfig, which tries them in order and computes each directory only when it reaches that
 * candidate. A directory that cannot be found is warned about and skipped, a missing file moves
 * the search on, and any other read failure ends it with exit 3. Config::readFile chains stat, a
 * directory test, the read, preprocessJson and decodeConfig.
 */
#include "config/reader.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/command.h"
#include "common/paths.h"
#include "common/trim.h"
#include "config/json_codec.h"
#include "config/preprocess.h"

namespace fg {

namespace {

// Stripped from both ends of command output, so a trailing newline or CRLF never becomes part of a
// path.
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
    // Five passes skip five colons and leave START at the sixth field. For
    // "u:x:1:1::/home/u:/bin/sh" that field is "/home/u", and the empty comment field still counts
    // as a field.
    for (int field = 1; field < 6; ++field) {
        size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
    // With no seventh field, find returns npos, and the oversized count makes substr stop at the
    // end of the line.
    std::string_view home = line.substr(start, line.find(':', start) - start);
    if (home.empty()) return std::nullopt;
    return std::string(home);
}

}  // namespace

Result<std::string> homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);

    auto entry = runCommand("getent", {"passwd", std::to_string(::getuid())});
    // A getent that runs but gives no usable home field, or that fails with notFound, leads on to
    // the shell step; any other failure is returned as it is.
    if (entry) {
        if (auto home = homeField(*entry)) return *home;
    } else if (!entry.error().notFound) {
        return std::unexpected(entry.error().error);
    }

    // A plain cd goes to the shell's home directory, and pwd prints it.
    auto shell = runCommand("sh", {"-c", "cd && pwd"});
    if (!shell) return std::unexpected(shell.error().error);
    std::string_view dir = trimChars(*shell, kOutputBlanks);
    if (dir.empty()) return std::unexpected(Error{"Blank output when reading home directory.", 0});
    return std::string(dir);
}

Result<std::string> execDir(const std::string& program) {
    if (program.empty()) {
        return std::unexpected(Error{"the program was started without a name", 0});
    }
    auto exe = locateExecutable(program);
    if (!exe) return std::unexpected(exe.error());
    auto abs = absPath(*exe);
    if (!abs) return std::unexpected(abs.error());
    return dirName(*abs);
}

Status Config::readFile(const std::string& path, UnknownKeys* unknown) {
    auto st = fileStatus(path);
    if (!st) return st.error();
    // A directory gets errnum 0, so searchConfig treats it as fatal instead of skipping it as a
    // missing file.
    if (S_ISDIR(st->st_mode)) return Error{path + " isn't a file", 0};
    auto text = readWholeFile(path);
    if (!text) return text.error();
    auto json = preprocessJson(*text, path);
    if (!json) return json.error();
    return decodeConfig(*json, *this, View::Full, unknown);
}

std::vector<ConfigCandidate> defaultCandidates(const std::string& program) {
    // The program name is captured by value so the second source stays callable after this call
    // returns; the system path has no directory source.
    return {
        {homeDir, "Failed to fetch home path.", kCandidateName},
        {[program] { return execDir(program); }, "Failed to fetch executable path.",
         kCandidateName},
        {nullptr, "", kSystemConfig},
    };
}

Outcome<std::string> searchConfig(const std::vector<ConfigCandidate>& candidates, Config& cfg,
                                  const Reporter& reporter, UnknownKeys* unknown) {
    for (const ConfigCandidate& c : candidates) {
        std::string path = c.file;
        if (c.dir) {
            auto dir = c.dir();
            if (!dir) {
                reporter.warn(dir.error(), c.dirWarning);
                continue;
            }
            path = joinPath(*dir, c.file);
        }
        Status err = cfg.readFile(path, unknown);
        if (!err) return path;
        if (err->errnum != ENOENT) {
            return std::unexpected(
                fatalError(3, *err, "Failed to read configuration file: %s.", path));
        }
    }
    return std::unexpected(fatalLine(2, "Cannot find configuration file."));
}

Outcome<ConfigFile> readConfig(const std::string& option, const std::string& program,
                               const Reporter& reporter) {
    ConfigFile file;
    if (option.empty()) {
        Outcome<std::string> found =
            searchConfig(defaultCandidates(program), file.config, reporter, &file.unknownKeys);
        if (!found) return std::unexpected(std::move(found.error()));
        file.path = std::move(*found);
        return file;
    }
    // The path is kept as typed, while the read below uses its absolute form.
    file.path = option;
    auto abs = absPath(option);
    if (!abs) {
        return std::unexpected(fatalError(
            1, abs.error(), "Cannot get the absolute path to configuration file: %s.", option));
    }
    if (Status err = file.config.readFile(*abs, &file.unknownKeys)) {
        return std::unexpected(fatalError(3, *err, "Failed to read configuration file: %s.", *abs));
    }
    return file;
}

}  // namespace fg
