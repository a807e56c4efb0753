/*
 * Sums the counters of every (writer, tunnel) block into one total per tunnel. Blocks sit
 * writer-major in one array sized writers times tunnels, and each Meter points at exactly one
 * block, so writers never share a counter. A scrape reads every counter with a relaxed load while
 * writers keep counting, so the figures of one scrape may come from slightly different moments.
 */
#include "metrics/registry.h"

namespace fg::metrics {

namespace {

// Relaxed loads order nothing between counters, so a close may be seen before its accept, which
// the clamp on active handles.
std::uint64_t read(const TunnelCounters::Counter& c) {
    return c.load(std::memory_order_relaxed);
}

}  // namespace

// make_unique value-initializes both arrays, so every counter starts at zero and every tunnel
// starts not up.
Registry::Registry(std::vector<std::string> tunnelNames, std::size_t writers)
    : names_(std::move(tunnelNames)),
      writers_(writers),
      blocks_(std::make_unique<TunnelCounters[]>(writers * names_.size())),
      up_(std::make_unique<std::atomic<bool>[]>(names_.size())) {}

// No bounds check: WRITER must be below writers() and TUNNEL below tunnels(); with 3 tunnels,
// writer 2 and tunnel 1 use block 2*3+1 = 7.
Meter Registry::meter(std::size_t writer, std::size_t tunnel) const {
    return Meter(&blocks_[writer * names_.size() + tunnel]);
}

void Registry::setUp(std::size_t tunnel, bool up) {
    up_[tunnel].store(up, std::memory_order_relaxed);
}

std::vector<TunnelTotals> Registry::totals() const {
    std::vector<TunnelTotals> out(names_.size());
    for (std::size_t t = 0; t < names_.size(); ++t) {
        TunnelTotals& sum = out[t];
        sum.name = names_[t];
        sum.up = up_[t].load(std::memory_order_relaxed);
        // Closed is kept apart because it only serves to derive active.
        std::uint64_t closed = 0;
        for (std::size_t w = 0; w < writers_; ++w) {
            const TunnelCounters& c = blocks_[w * names_.size() + t];
            closed += read(c.closed);
            sum.accepted += read(c.accepted);
            sum.acceptFailures += read(c.acceptFailures);
            sum.dialFailures += read(c.dialFailures);
            for (std::size_t i = 0; i < 2; ++i) {
                sum.handshakeFailures[i] += read(c.handshakeFailures[i]);
                sum.bytes[i] += read(c.bytes[i]);
            }
            for (std::size_t b = 0; b < kLifetimeBuckets; ++b) {
                sum.lifetimeBuckets[b] += read(c.lifetimeBuckets[b]);
            }
            sum.lifetimeSumNs += read(c.lifetimeSumNs);
        }
        // A scrape racing a writer may see a close before its accept: never below zero.
        sum.active = sum.accepted >= closed ? sum.accepted - closed : 0;
    }
    return out;
}

}  // namespace fg::metrics
