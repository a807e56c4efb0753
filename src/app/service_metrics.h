// The service's metrics, when the configuration has a "metrics" record (nothing at all when it
// has none):
//   - the registry of every tunnel's counters, named as the tunnels are, with one writer per
//     worker (writer i is worker i, which counts what its own accept loops and relays do);
//   - the endpoint, served by the main context: its address is the
//     record's host and port joined as a tunnel's are (an empty host listens on every local
//     address, host names are looked up). When it cannot listen, the warning "Failed to start
//     metrics endpoint: %s." with that address and the error, and the tunnels run on.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "common/reporter.h"
#include "config/model.h"
#include "metrics/registry.h"

namespace fg {

// Null when CFG has no "metrics" record.
std::unique_ptr<metrics::Registry> serviceRegistry(const Config& cfg, size_t workers);

// Descriptors the endpoint may hold at once (its listener and every scrape it serves), 0 without
// metrics.
size_t metricsDescriptors(const Config& cfg);

// Tunnel TUNNEL's share of REGISTRY, off when REGISTRY is null.
metrics::TunnelMeters tunnelMeters(metrics::Registry* registry, size_t tunnel);

// Listens at AT and serves REGISTRY's scrape on CONTEXT (run by one thread, the caller's) from
// then on; REGISTRY must live as long as CONTEXT runs.
asio::awaitable<void> serveMetrics(asio::io_context& context, MetricsListen at,
                                   const metrics::Registry& registry, Reporter reporter);

}  // namespace fg
