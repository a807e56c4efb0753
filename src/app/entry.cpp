// The program's entry: options, banner, framing newlines and exactly one mode.
#include <unistd.h>

#include "app/launcher.h"
#include "app/options.h"
#include "app/usage.h"
#include "common/format.h"
#include "common/revision.h"
#include "common/status.h"
#include "config/loader.h"
#include "config/reader.h"
#include "display/show_config.h"

namespace {
fg::RevisionMarker revision("$Rev: 6137 $");

[[noreturn]] void finish() {
    fg::writeAll(STDOUT_FILENO, "\n");
    ::_exit(0);
}
}  // namespace

int main(int argc, char** argv) {
    using namespace fg;
    initOptions(argc, argv);
    if (!optDaemon) showVersion();
    writeAll(STDOUT_FILENO, "\n");
    if (optVersion) finish();
    if (optHelp) {
        showUsage();
        finish();
    }
    readConfig();
    if (optShowCfg) {
        showConfig();
        finish();
    }
    if (optDaemon) runDaemonCopy();
    loadFiles();
    runLauncher();
    finish();
}
