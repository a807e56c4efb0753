// The service loop: starts every tunnel of theConfig, announces the start, and ends the process
// with status 0 on SIGINT, SIGTERM or SIGQUIT.
#pragma once

namespace fg {

[[noreturn]] void runDaemon();

}  // namespace fg
