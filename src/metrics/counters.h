// Counters of one tunnel as seen by one writer thread (a worker: its accept loops and relays),
// and the handle the data path counts through.
//
// Contract: every TunnelCounters block is written by exactly one thread, its owner, and read by
// any thread (the scrape). Writes are a relaxed load and a relaxed store of the owner's own value
// (on x86-64 and AArch64 a plain add, no locked instruction); reads are relaxed loads, so a
// scrape sees each value whole, possibly a few events behind. Each block starts on its own pair
// of cache lines and fills them, so no line is ever written by two threads.
//
// Meter is the data path's handle: a pointer to the block of (this writer, this tunnel), or null
// when metrics are off. Every event is one inline call whose off path is one null test; the
// clock is read only when a meter is on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace fg::metrics {

// Two lines: adjacent-line prefetchers pull lines in pairs, so 64-byte padding alone still lets
// two writers' blocks contend.
inline constexpr std::size_t kBlockAlign = 128;

// Upper bounds (inclusive, "le") of the relay lifetime histogram, in milliseconds: from quick
// request/reply exchanges (5 ms) to long-lived tunnels (an hour); longer ones land in +Inf.
inline constexpr std::array<std::uint64_t, 17> kLifetimeBoundsMs = {
    5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 30000, 60000, 300000, 900000, 1800000,
    3600000};
inline constexpr std::size_t kLifetimeBuckets = kLifetimeBoundsMs.size() + 1;  // with +Inf

enum class Side : std::uint8_t { Listen, Connect };  // which end's TLS handshake failed
enum class Direction : std::uint8_t { ClientToBackend, BackendToClient };  // where bytes went

// Index of the bucket a lifetime falls in (the last one is +Inf).
std::size_t lifetimeBucket(std::chrono::nanoseconds lifetime);

struct alignas(kBlockAlign) TunnelCounters {
    using Counter = std::atomic<std::uint64_t>;
    Counter accepted{0};
    Counter closed{0};  // active = accepted - closed, summed over writers
    Counter acceptFailures{0};
    Counter dialFailures{0};
    std::array<Counter, 2> handshakeFailures{};  // by Side
    std::array<Counter, 2> bytes{};              // by Direction
    std::array<Counter, kLifetimeBuckets> lifetimeBuckets{};  // not cumulative
    Counter lifetimeSumNs{0};

    // The owner's increment: no read-modify-write instruction, as no other thread writes.
    static void add(Counter& c, std::uint64_t n) {
        c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
};

static_assert(alignof(TunnelCounters) == kBlockAlign && sizeof(TunnelCounters) % kBlockAlign == 0);

class Meter {
public:
    using Clock = std::chrono::steady_clock;

    Meter() = default;  // off
    explicit Meter(TunnelCounters* block) : c_(block) {}

    explicit operator bool() const { return c_ != nullptr; }

    // A client accepted; the stamp it returns goes to closed() when both connections are
    // closed (an empty stamp when off: no clock read).
    Clock::time_point accepted() const {
        if (!c_) return {};
        TunnelCounters::add(c_->accepted, 1);
        return Clock::now();
    }
    void closed(Clock::time_point acceptedAt) const {
        if (c_) recordClose(Clock::now() - acceptedAt);
    }
    void acceptFailed() const {
        if (c_) TunnelCounters::add(c_->acceptFailures, 1);
    }
    // Every dial that ends in the dial warning (a failed backend handshake included).
    void dialFailed() const {
        if (c_) TunnelCounters::add(c_->dialFailures, 1);
    }
    void handshakeFailed(Side side) const {
        if (c_) TunnelCounters::add(c_->handshakeFailures[static_cast<std::size_t>(side)], 1);
    }
    // Bytes written to the far side, as they are written.
    void wrote(Direction direction, std::size_t n) const {
        if (c_) TunnelCounters::add(c_->bytes[static_cast<std::size_t>(direction)], n);
    }

private:
    void recordClose(std::chrono::nanoseconds lifetime) const;

    TunnelCounters* c_ = nullptr;
};

// One client's life as its meter sees it: counted accepted when made, closed when destroyed, so
// the holder keeps it until both connections are closed. Movable; a moved-from span counts
// nothing more. With an off meter it is a null pointer and an empty stamp.
class ConnectionSpan {
public:
    explicit ConnectionSpan(Meter meter) : meter_(meter), acceptedAt_(meter.accepted()) {}
    ConnectionSpan(ConnectionSpan&& other) noexcept
        : meter_(std::exchange(other.meter_, Meter())), acceptedAt_(other.acceptedAt_) {}
    ConnectionSpan& operator=(ConnectionSpan&&) = delete;
    ~ConnectionSpan() { meter_.closed(acceptedAt_); }

    Meter meter() const { return meter_; }

private:
    Meter meter_;
    Meter::Clock::time_point acceptedAt_;
};

// One copy direction's byte count: bytes written to the far side go to DIRECTION's counter.
struct ByteCount {
    Meter meter;
    Direction direction = Direction::ClientToBackend;

    void wrote(std::size_t n) const { meter.wrote(direction, n); }
};

}  // namespace fg::metrics
