// The launcher's steps after loading (default user, identity, hand-off text, then either the
// foreground service or the background copy) and the background copy's own branch. Both end the
// process with the reporter's fatal line on failure.
#pragma once

#include "app/options.h"
#include "common/reporter.h"
#include "config/model.h"

namespace fg {

// Launcher, after loadFiles. Returns only when the background copy was started.
void runLauncher(Config cfg, const OptionValues& options, const Reporter& reporter);

// The background copy (--daemon), after readConfig: removes the hand-off file, runs the service.
[[noreturn]] void runDaemonCopy(const Config& cfg, const OptionValues& options,
                                const Reporter& reporter);

}  // namespace fg
