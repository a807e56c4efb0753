// A ceiling on relays derived from the process's descriptor limit, shared by every tunnel.
// An acceptor takes a slot before it accepts: when none is free the client stays queued in the
// listen backlog (nothing accepted, nothing dropped, no core spinning) and the acceptor resumes
// as soon as a relay gives its slot back. A slot stands for the two connections of one relay;
// it is held from before the accept until the relay (or the failed attempt) has closed both.
//
// take() runs on the acceptors' executor only; slots are given back from any worker thread,
// and the wake-up is posted to the acceptors' executor.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace fg {

class DescriptorBudget {
public:
    // Descriptors one relay needs: its client and its backend connection.
    static constexpr size_t kPerRelay = 2;

    // Relays that fit in LIMIT descriptors when OPEN are in use and RESERVED more are kept for
    // everything else (listeners, pooled pipes, lookups); at least one.
    static size_t relaysFor(size_t limit, size_t open, size_t reserved);
    // The process's current descriptor limit and the number of descriptors it has open.
    static size_t currentLimit();
    static size_t openNow();

    class Slot {
    public:
        Slot() = default;
        explicit Slot(DescriptorBudget* owner) : owner_(owner) {}
        Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        void release();

    private:
        DescriptorBudget* owner_ = nullptr;
    };

    DescriptorBudget(asio::any_io_executor acceptors, size_t relays);
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    // A slot as soon as one is free.
    asio::awaitable<Slot> take();
    size_t free() const { return static_cast<size_t>(free_.load()); }

private:
    bool tryTake();
    void giveBack();  // any thread

    std::atomic<ptrdiff_t> free_;
    asio::any_io_executor acceptors_;
    std::vector<asio::steady_timer*> waiting_;  // acceptors' thread only
};

}  // namespace fg
