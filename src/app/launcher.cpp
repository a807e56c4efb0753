/*
 * Finishes start-up once the configuration is loaded: fills in the current user, resolves that
 * user's ids and encodes the configuration as hand-off text. It then either serves in this
 * process, or writes the text to a temporary file and starts a background copy that reads it.
 * Every failure ends the process through the reporter, first removing any hand-off file already
 * written.
 */
#include "app/launcher.h"

#include "app/handoff_file.h"
#include "app/procattr.h"
#include "app/service.h"
#include "common/identity.h"
#include "common/paths.h"
#include "config/json_codec.h"

namespace fg {

namespace {

// Removes a half-made hand-off file before a fatal launcher line.
void cleanUp(const std::string& path, const Reporter& reporter) {
    // An empty path means no file was made, so there is nothing to remove.
    if (path.empty()) return;
    reporter.warnIf(deleteTempFiles(path, kHandoffPrefix), "Failed to delete temporary configuration file %s.",
                    path);
}

}  // namespace

void runLauncher(Config cfg, const OptionValues& options, const Reporter& reporter) {
    if (cfg.User.empty()) {
        auto name = currentUserName();
        if (!name) reporter.fatal(fatalError(4, name.error(), "Failed to get current user."));
        cfg.User = *name;
    }
    auto ids = getUserIds(cfg.User, cfg.Group);
    if (!ids) {
        reporter.fatal(fatalError(4, ids.error(), "Failed to get user %s information.", cfg.User));
    }
    // Writing our own records cannot fail; the hand-off text is one space a level.
    std::string text = encodeConfig(cfg, " ");

    // runDaemon never returns, so the steps below run only when a background copy is wanted.
    if (options.foreground) runDaemon(cfg, options, reporter);

    // The file is owned by the target user and group with mode 0600, so the copy, running under
    // those ids, can read and remove it.
    TempFileResult tmp = createTempByData(text, 0600, ids->uid, ids->gid, kHandoffPrefix);
    if (tmp.error) {
        cleanUp(tmp.path, reporter);
        reporter.fatal(fatalError(4, *tmp.error, "Failed to create temporary file."));
    }
    auto exe = locateExecutable(options.program);
    if (!exe) {
        cleanUp(tmp.path, reporter);
        reporter.fatal(fatalError(4, exe.error(), "Failed to fetch ferrygate exectable path."));
    }
    const CopyFlags flags{options.mono, options.showPid};
    if (Status err = startDaemonCopy(*exe, tmp.path, ids->uid, ids->gid, flags)) {
        cleanUp(tmp.path, reporter);
        reporter.fatal(fatalError(4, *err, "Failed to start daemon process."));
    }
}

void runDaemonCopy(const Config& cfg, const OptionValues& options, const Reporter& reporter) {
    if (options.config.empty()) reporter.fatal(1, "The %s option is required.", "--config");
    // The configuration is already read by now, so the file is removed before serving; a failed
    // removal only warns.
    reporter.warnIf(deleteTempFiles(options.config, kHandoffPrefix),
                    "Failed to delete temporary configuration file %s.", options.config);
    runDaemon(cfg, options, reporter);
}

}  // namespace fg
