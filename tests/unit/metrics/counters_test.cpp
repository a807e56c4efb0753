// Per-writer counting and the scrape's sums: values written by two threads at once add up
// exactly, tunnels stay apart, lifetimes land in their buckets.
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace fg::metrics {
namespace {

using namespace std::chrono_literals;

// Each case pins an edge of the bucket bounds: a lifetime equal to a bound stays in that bound's
// bucket (5ms in 0, 10ms in 1) and one nanosecond more moves it up, so 3600s is the last bounded
// bucket and anything longer lands at index kLifetimeBoundsMs.size(), the +Inf bucket.
TEST(LifetimeBucket, BoundsAreInclusiveAndLongRelaysLandInInf) {
    struct Case {
        std::chrono::nanoseconds lifetime;
        std::size_t bucket;
    };
    const Case cases[] = {
        {0ns, 0},
        {5ms, 0},
        {5ms + 1ns, 1},
        {10ms, 1},
        {999ms, 7},
        {1s, 7},
        {3600s, kLifetimeBoundsMs.size() - 1},
        {3600s + 1ns, kLifetimeBoundsMs.size()},
        {std::chrono::hours(24 * 365), kLifetimeBoundsMs.size()},
    };
    for (const Case& c : cases) {
        // Printing the nanosecond count names the failing case, since the table itself carries no
        // labels.
        EXPECT_EQ(lifetimeBucket(c.lifetime), c.bucket) << c.lifetime.count() << " ns";
    }
}

// A default-constructed Meter converts to false, and accepted() on it gives the zero time_point
// rather than a clock reading.
TEST(Meter, OffMeterCountsNothingAndReadsNoClock) {
    Meter off;
    EXPECT_FALSE(off);
    EXPECT_EQ(off.accepted(), Meter::Clock::time_point{});
    off.wrote(Direction::ClientToBackend, 10);  // must not touch memory: a null block
    off.closed(Meter::Clock::now());
}

TEST(Registry, SumsWritersCountingAtOnceAndKeepsTunnelsApart) {
    // Two tunnels, "a" at index 0 and "b" at index 1, each counted by two writer slots.
    Registry registry({"a", "b"}, 2);
    constexpr int kClients = 20000;
    auto work = [&](std::size_t writer) {
        // The second argument picks the tunnel, so both threads count into "b" through their own
        // writer slots and "a" must read zero in every field.
        Meter m = registry.meter(writer, 1);
        for (int i = 0; i < kClients; ++i) {
            auto at = m.accepted();
            m.wrote(Direction::ClientToBackend, 3);
            // Writer 0 adds 1 byte and writer 1 adds 2 per client, so the backend-to-client sum is
            // (1 + 2) * kClients.
            m.wrote(Direction::BackendToClient, writer + 1);
            // Closing on even i closes 10000 of each writer's 20000, so active ends at 20000 and
            // 20000 lifetimes are observed.
            if (i % 2 == 0) m.closed(at);
        }
        // Each failure is counted once per writer, so every failure total below is 2.
        m.dialFailed();
        m.handshakeFailed(Side::Connect);
        m.acceptFailed();
    };
    std::thread t0(work, 0), t1(work, 1);
    t0.join();
    t1.join();
    // Only tunnel 1 is marked up; "a" keeps its default of down.
    registry.setUp(1, true);

    auto totals = registry.totals();
    ASSERT_EQ(totals.size(), 2u);
    const TunnelTotals& a = totals[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_FALSE(a.up);
    EXPECT_EQ(a.accepted, 0u);
    EXPECT_EQ(a.bytes[0], 0u);

    const TunnelTotals& b = totals[1];
    EXPECT_EQ(b.name, "b");
    EXPECT_TRUE(b.up);
    EXPECT_EQ(b.accepted, 2u * kClients);
    EXPECT_EQ(b.active, std::uint64_t{kClients});  // half of each writer's clients closed
    EXPECT_EQ(b.bytes[0], 2u * 3 * kClients);
    EXPECT_EQ(b.bytes[1], (1u + 2u) * kClients);
    EXPECT_EQ(b.dialFailures, 2u);
    EXPECT_EQ(b.acceptFailures, 2u);
    EXPECT_EQ(b.handshakeFailures[static_cast<int>(Side::Listen)], 0u);
    EXPECT_EQ(b.handshakeFailures[static_cast<int>(Side::Connect)], 2u);
    std::uint64_t observed = 0;
    // The bucket counts together must equal the number of closed() calls, one lifetime per close.
    for (auto n : b.lifetimeBuckets) observed += n;
    EXPECT_EQ(observed, std::uint64_t{kClients});
}

// Each writer accepts 200000 times, so a finished scrape reads 400000 accepts and 400000 bytes.
TEST(Registry, ScrapesWhileWritersCountSeeNoValueGoBack) {
    Registry registry({"t"}, 2);
    auto work = [&](std::size_t writer) {
        Meter m = registry.meter(writer, 0);
        for (int i = 0; i < 200000; ++i) {
            m.accepted();
            m.wrote(Direction::BackendToClient, 1);
        }
    };
    std::thread t0(work, 0), t1(work, 1);
    std::uint64_t lastAccepted = 0, lastBytes = 0;
    int scrapes = 0;
    // At least 10 scrapes run; the loop ends once the writers' full count shows or after 100000
    // scrapes, so slow writers cannot keep it going forever.
    for (; scrapes < 100000 && (scrapes < 10 || registry.totals()[0].accepted < 400000); ++scrapes) {
        auto t = registry.totals()[0];
        // A sum taken mid-write may lag but must never fall below an earlier scrape's.
        EXPECT_GE(t.accepted, lastAccepted);
        EXPECT_GE(t.bytes[1], lastBytes);
        lastAccepted = t.accepted;
        lastBytes = t.bytes[1];
    }
    t0.join();
    t1.join();
    auto t = registry.totals()[0];
    EXPECT_EQ(t.accepted, 400000u);
    EXPECT_EQ(t.bytes[1], 400000u);
    // Nothing is closed, so every accepted connection is still active.
    EXPECT_EQ(t.active, 400000u);
}

TEST(Registry, LifetimesGoToTheirBucketsAndSum) {
    Registry registry({"t"}, 1);
    Meter m = registry.meter(0, 0);
    auto now = Meter::Clock::now();
    m.accepted();
    m.accepted();
    m.accepted();
    // closed() measures from the stamp it is given: stamps in the past stand for long relays.
    m.closed(now - 2h);
    // 20s is over the 1s bound but under 3600s, so it fills one bounded bucket that
    // lifetimeBucket(20s) names.
    m.closed(now - 20s);
    m.closed(now + 1h);  // a stamp from the future counts as 0 s, never as a huge value
    auto t = registry.totals()[0];
    EXPECT_EQ(t.active, 0u);
    // The 2h stamp is past the 3600s bound, so it goes to +Inf.
    EXPECT_EQ(t.lifetimeBuckets[kLifetimeBoundsMs.size()], 1u);  // +Inf
    EXPECT_EQ(t.lifetimeBuckets[lifetimeBucket(20s)], 1u);
    // The future stamp counts as zero, landing in the first bucket.
    EXPECT_EQ(t.lifetimeBuckets[0], 1u);
    // The sum is at least 2h + 20s because the future stamp adds nothing, and only the time since
    // now was taken can push it higher, well under a second.
    const std::uint64_t want = std::chrono::nanoseconds(2h + 20s).count();
    EXPECT_GE(t.lifetimeSumNs, want);
    EXPECT_LT(t.lifetimeSumNs, want + std::chrono::nanoseconds(1s).count());
}

}  // namespace
}  // namespace fg::metrics
