/*
 * Builds the metrics registry from the tunnel names and sizes its share of descriptors. Once the
 * main context runs, it resolves the configured address and starts the scrape endpoint on the
 * first endpoint found. Without a metrics record, each function returns an empty result.
 */
#include "app/service_metrics.h"

#include <string>
#include <vector>

#include "app/usage.h"
#include "common/revision.h"
#include "metrics/endpoint.h"
#include "metrics/scrape.h"
#include "tunnel/address.h"
#include "tunnel/endpoints.h"

namespace fg {

namespace {

asio::awaitable<Result<asio::ip::tcp::endpoint>> listenAt(asio::io_context& context,
                                                          const std::string& address,
                                                          const metrics::Registry& registry) {
    auto hostPort = splitHostPort(address);
    // Splitting errors and lookup errors both get the listen tcp: prefix.
    if (!hostPort) co_return std::unexpected(Error{"listen tcp: " + hostPort.error().text, 0});
    auto endpoints = co_await resolveEndpoints(*hostPort, Purpose::Listen);
    if (!endpoints) co_return std::unexpected(Error{"listen tcp: " + endpoints.error().text, 0});
    co_return metrics::startEndpoint(context, endpoints->front(),
                                     metrics::scrapeOf(registry, {kVersion, buildNumber}));
}

}  // namespace

std::unique_ptr<metrics::Registry> serviceRegistry(const Config& cfg, size_t workers) {
    if (!cfg.Metrics) return nullptr;
    std::vector<std::string> names;
    names.reserve(cfg.Tunnels.size());
    // Names are pushed in tunnel order, so index i in tunnelMeters is tunnels[i].
    for (const Tunnel& tunnel : cfg.Tunnels) names.push_back(tunnel.name());
    return std::make_unique<metrics::Registry>(std::move(names), workers);
}

size_t metricsDescriptors(const Config& cfg) {
    // One descriptor for the listener plus one for each scrape allowed at once.
    return cfg.Metrics ? 1 + metrics::EndpointLimits{}.maxScrapes : 0;
}

metrics::TunnelMeters tunnelMeters(metrics::Registry* registry, size_t tunnel) {
    if (!registry) return {};
    return metrics::TunnelMeters(*registry, tunnel);
}

asio::awaitable<void> serveMetrics(asio::io_context& context, MetricsListen at,
                                   const metrics::Registry& registry, Reporter reporter) {
    const std::string address = joinAddress(at.Addr, at.Port);
    auto listening = co_await listenAt(context, address, registry);
    // This is only a warning: the coroutine ends and the tunnels keep running.
    if (!listening) {
        reporter.warn(listening.error(), "Failed to start metrics endpoint: %s.", address);
    }
}

}  // namespace fg
