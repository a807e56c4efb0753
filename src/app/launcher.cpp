#include "app/launcher.h"

#include "app/options.h"
#include "app/service.h"
#include "common/identity.h"
#include "common/paths.h"
#include "common/status.h"
#include "config/json_codec.h"

namespace fg {

namespace {

// Removes a half-made hand-off file before a fatal launcher line.
void cleanUp(const std::string& path) {
    if (path.empty()) return;
    CheckError(DeleteTempFiles(path, kHandoffPrefix), false, -1, optMono,
               "Failed to delete temporary configuration file %s.", path);
}

}  // namespace

void runLauncher() {
    if (theConfig.User.empty()) {
        auto name = currentUserName();
        if (!name) CheckError(name.error(), true, 4, optMono, "Failed to get current user.");
        theConfig.User = *name;
    }
    auto ids = GetUserIds(theConfig.User, theConfig.Group);
    if (!ids) {
        CheckError(ids.error(), true, 4, optMono, "Failed to get user %s information.",
                   theConfig.User);
    }
    // Writing our own records cannot fail; the hand-off text is one space a level.
    std::string text = encodeConfig(theConfig, " ");

    if (optForeground) runDaemon();

    TempFileResult tmp = CreateTempByData(text, 0600, ids->uid, ids->gid, kHandoffPrefix);
    if (tmp.error) {
        cleanUp(tmp.path);
        CheckError(tmp.error, true, 4, optMono, "Failed to create temporary file.");
    }
    auto exe = locateExecutable(progName);
    if (!exe) {
        cleanUp(tmp.path);
        CheckError(exe.error(), true, 4, optMono, "Failed to fetch ferrygate exectable path.");
    }
    if (Status err = startDaemonCopy(*exe, tmp.path, ids->uid, ids->gid)) {
        cleanUp(tmp.path);
        CheckError(err, true, 4, optMono, "Failed to start daemon process.");
    }
}

void runDaemonCopy() {
    if (optConfig.empty()) OutputError(true, 1, optMono, "The %s option is required.", "--config");
    CheckError(DeleteTempFiles(optConfig, kHandoffPrefix), false, -1, optMono,
               "Failed to delete temporary configuration file %s.", optConfig);
    runDaemon();
}

}  // namespace fg
