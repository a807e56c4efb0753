// The counting side of the metrics: every tunnel's counters, one block per (writer, tunnel), and
// the scrape that sums them.
//
// Contract: built once, before any tunnel starts, with the tunnels' names and the number of
// writer threads (the workers, plus one for each other thread that counts, if any); the caller
// decides which writer index belongs to which thread and hands each thread only its own meters.
// Nothing is added or removed afterwards, so meters stay valid for the registry's life. setUp()
// is called by the thread that runs the tunnel's listener; totals() may be called from any
// thread at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metrics/counters.h"

namespace fg::metrics {

// One tunnel summed over every writer.
struct TunnelTotals {
    std::string name;
    bool up = false;
    std::uint64_t accepted = 0;
    std::uint64_t active = 0;
    std::uint64_t acceptFailures = 0;
    std::uint64_t dialFailures = 0;
    std::array<std::uint64_t, 2> handshakeFailures{};          // by Side
    std::array<std::uint64_t, 2> bytes{};                      // by Direction
    std::array<std::uint64_t, kLifetimeBuckets> lifetimeBuckets{};  // not cumulative
    std::uint64_t lifetimeSumNs = 0;
};

class Registry {
public:
    Registry(std::vector<std::string> tunnelNames, std::size_t writers);

    std::size_t tunnels() const { return names_.size(); }
    std::size_t writers() const { return writers_; }

    // The meter of tunnel TUNNEL for the thread that owns writer index WRITER.
    Meter meter(std::size_t writer, std::size_t tunnel) const;

    // 1 listening, 0 failed to listen (the state before either is 0).
    void setUp(std::size_t tunnel, bool up);

    // Every tunnel in the order given, summed over the writers.
    std::vector<TunnelTotals> totals() const;

private:
    std::vector<std::string> names_;
    std::size_t writers_;
    std::unique_ptr<TunnelCounters[]> blocks_;  // writer-major: [writer * tunnels + tunnel]
    std::unique_ptr<std::atomic<bool>[]> up_;
};

// One tunnel's share of a registry, as its listener is handed it. A default one stands for
// metrics that are off: every meter it gives is off and setUp() does nothing.
class TunnelMeters {
public:
    TunnelMeters() = default;
    TunnelMeters(Registry& registry, std::size_t tunnel) : registry_(&registry), tunnel_(tunnel) {}

    Meter meter(std::size_t writer) const {
        return registry_ ? registry_->meter(writer, tunnel_) : Meter();
    }
    void setUp(bool up) const {
        if (registry_) registry_->setUp(tunnel_, up);
    }

private:
    Registry* registry_ = nullptr;
    std::size_t tunnel_ = 0;
};

}  // namespace fg::metrics
