// The service loop: starts every tunnel of CFG, announces the start, and ends the process with
// status 0 on SIGINT, SIGTERM or SIGQUIT. It owns the rule that ends the process when the last
// tunnel fails to listen ("No tunnels were activated.", exit 4), and reports the fatal outcome
// of a tunnel's settings.
#pragma once

#include "app/options.h"
#include "common/reporter.h"
#include "config/model.h"

namespace fg {

[[noreturn]] void runDaemon(const Config& cfg, const OptionValues& options,
                            const Reporter& reporter);

}  // namespace fg
