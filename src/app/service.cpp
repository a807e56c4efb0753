#include "app/service.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "app/options.h"
#include "app/readiness.h"
#include "common/format.h"
#include "common/status.h"
#include "config/model.h"
#include "tunnel/listener.h"
#include "tunnel/worker.h"

namespace fg {

namespace {

// Thousands of relays need thousands of descriptors: take all the system allows us.
void raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

std::string pidLine(int pid, bool mono) {
    if (mono) return formatText("\nFerryGate PID: %d\n", {pid});
    return formatText("\n\x1b[38;5;27;1mFerryGate PID: \x1b[0m\x1b[38;5;13m%d\x1b[0m\n", {pid});
}

}  // namespace

void runDaemon() {
    raiseDescriptorLimit();
    ::signal(SIGPIPE, SIG_IGN);  // a vanished peer is an error value, never the end of the process
    if (optShowPid) writeAll(STDOUT_FILENO, pidLine(static_cast<int>(::getpid()), optMono));

    asio::io_context mainContext(1);
    asio::signal_set stopQueue(mainContext, SIGINT, SIGTERM, SIGQUIT);

    activeTunnels = static_cast<int>(theConfig.Tunnels.size());
    // Workers and listeners live until the process ends; nothing here is ever destroyed.
    auto* workers = new WorkerPool(WorkerPool::defaultCount());
    auto* readiness = new Readiness(theConfig.Tunnels.size());
    auto settled = [readiness](bool listening) { readiness->tunnelSettled(listening); };
    for (const Tunnel& tunnel : theConfig.Tunnels) {
        asio::co_spawn(mainContext, initTunnel(tunnel, *workers, settled), asio::detached);
    }
    OutputError(false, 0, optMono, "Start successfully.");

    stopQueue.async_wait([](const std::error_code&, int) {
        Readiness::stopping();
        writeAll(STDOUT_FILENO, "\n");
        ::_exit(0);
    });
    for (;;) mainContext.run();
}

}  // namespace fg
