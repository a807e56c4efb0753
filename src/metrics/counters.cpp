/*
 * Places a relay's lifetime in a lifetime histogram bucket, and records a close into the writer's
 * own block: one more closed relay, one more in that bucket, and the lifetime added to the
 * nanosecond sum.
 */
#include "metrics/counters.h"

#include <algorithm>

namespace fg::metrics {

std::size_t lifetimeBucket(std::chrono::nanoseconds lifetime) {
    // "le" bounds are inclusive: a lifetime equal to a bound belongs to that bound's bucket.
    const auto ns = lifetime.count();
    auto it = std::find_if(kLifetimeBoundsMs.begin(), kLifetimeBoundsMs.end(),
                           [ns](std::uint64_t boundMs) {
                               // A bound of 5 ms is 5,000,000 ns, so a lifetime of exactly 5 ms
                               // lands in bucket 0. Past 3,600,000 ms no bound matches, find_if
                               // returns end, and the index is 17, the +Inf bucket.
                               return ns <= static_cast<std::int64_t>(boundMs * 1'000'000);
                           });
    return static_cast<std::size_t>(it - kLifetimeBoundsMs.begin());
}

void Meter::recordClose(std::chrono::nanoseconds lifetime) const {
    // Clamped to zero so that the cast to unsigned for the sum cannot turn a negative count into a
    // huge one.
    if (lifetime.count() < 0) lifetime = std::chrono::nanoseconds(0);
    TunnelCounters::add(c_->closed, 1);
    TunnelCounters::add(c_->lifetimeBuckets[lifetimeBucket(lifetime)], 1);
    TunnelCounters::add(c_->lifetimeSumNs, static_cast<std::uint64_t>(lifetime.count()));
}

}  // namespace fg::metrics
