// The program's entry: options, the reporter, banner, framing newlines and exactly one mode. Every
// fatal outcome of the layers below comes back here (or to the launcher and service it calls) and
// is reported through the one reporter, which ends the process.
#include <unistd.h>

#include "app/launcher.h"
#include "app/options.h"
#include "app/start_warnings.h"
#include "app/usage.h"
#include "common/format.h"
#include "common/paths.h"
#include "common/reporter.h"
#include "common/revision.h"
#include "config/loader.h"
#include "config/reader.h"
#include "config/value_check.h"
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
    const OptionValues options = readOptions(argc, argv);
    const Reporter reporter(options.mono);
    if (!options.daemon) showVersion(options.mono);
    writeAll(STDOUT_FILENO, "\n");
    if (options.version) finish();
    if (options.help) {
        showUsage(options.program);
        finish();
    }
    Outcome<ConfigFile> file = readConfig(options.config, options.program, reporter);
    if (!file) reporter.fatal(file.error());
    if (options.showCfg) {
        Outcome<std::string> screen =
            configScreen(file->path, ShowOptions{options.mono, options.passphrase});
        if (!screen) reporter.fatal(screen.error());
        writeAll(STDOUT_FILENO, *screen);
        finish();
    }
    // Printed once, above any fatal line a mistake leads to; the copy reads the hand-off file.
    if (!options.daemon) {
        for (const Warning& line : startWarnings(*file)) reporter.warn(line);
    }
    if (FatalStatus fatal = checkValues(file->config)) reporter.fatal(*fatal);
    if (options.daemon) runDaemonCopy(file->config, options, reporter);
    if (FatalStatus fatal = loadFiles(file->config, dirName(file->path), reporter)) {
        reporter.fatal(*fatal);
    }
    runLauncher(std::move(file->config), options, reporter);
    finish();
}
