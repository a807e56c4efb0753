#include "app/service.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "app/readiness.h"
#include "app/service_metrics.h"
#include "common/format.h"
#include "config/model.h"
#include "tunnel/descriptor_budget.h"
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

// Relays that fit in the descriptor limit beside the listeners (one per tunnel on every worker),
// the workers' pooled pipes, the metrics endpoint's connections and a margin for lookups and the
// like.
size_t relayCeiling(const Config& cfg, const WorkerPool& workers) {
    constexpr size_t kMargin = 16;
    size_t reserved = cfg.Tunnels.size() * workers.size() +
                      workers.size() * WorkerPool::kPipeDescriptors +
                      metricsDescriptors(cfg) + kMargin;
    return DescriptorBudget::relaysFor(DescriptorBudget::currentLimit(),
                                       DescriptorBudget::openNow(), reserved);
}

std::string pidLine(int pid, bool mono) {
    if (mono) return formatText("\nFerryGate PID: %d\n", {pid});
    return formatText("\n\x1b[38;5;27;1mFerryGate PID: \x1b[0m\x1b[38;5;13m%d\x1b[0m\n", {pid});
}

}  // namespace

void runDaemon(const Config& cfg, const OptionValues& options, const Reporter& reporter) {
    raiseDescriptorLimit();
    ::signal(SIGPIPE, SIG_IGN);  // a vanished peer is an error value, never the end of the process
    if (options.showPid) {
        writeAll(STDOUT_FILENO, pidLine(static_cast<int>(::getpid()), reporter.mono()));
    }

    asio::io_context mainContext(1);
    asio::signal_set stopQueue(mainContext, SIGINT, SIGTERM, SIGQUIT);

    // Workers and listeners live until the process ends; nothing here is ever destroyed.
    auto* workers = new WorkerPool(WorkerPool::defaultCount());
    metrics::Registry* registry = serviceRegistry(cfg, workers->size()).release();
    auto* budget = new DescriptorBudget(relayCeiling(cfg, *workers));
    auto* readiness = new Readiness(cfg.Tunnels.size());
    // Tunnels that have not failed to listen; the hooks run on the main context only.
    int activeTunnels = static_cast<int>(cfg.Tunnels.size());
    const TunnelHooks hooks{
        [&activeTunnels, &reporter, readiness](bool listening) {
            if (!listening && --activeTunnels == 0) {
                reporter.fatal(4, "No tunnels were activated.");
            }
            readiness->tunnelSettled(listening);
        },
        [&reporter](const Fatal& fatal) { reporter.fatal(fatal); },
    };
    if (registry) {
        asio::co_spawn(mainContext, serveMetrics(mainContext, *cfg.Metrics, *registry, reporter),
                       asio::detached);
    }
    for (size_t i = 0; i < cfg.Tunnels.size(); ++i) {
        asio::co_spawn(mainContext,
                       initTunnel(cfg.Tunnels[i], *workers, *budget, reporter, hooks,
                                  tunnelMeters(registry, i)),
                       asio::detached);
    }
    reporter.success("Start successfully.");

    stopQueue.async_wait([](const std::error_code&, int) {
        Readiness::stopping();
        writeAll(STDOUT_FILENO, "\n");
        ::_exit(0);
    });
    for (;;) mainContext.run();
}

}  // namespace fg
