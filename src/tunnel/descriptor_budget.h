// A ceiling on relays derived from the process's descriptor limit, shared by every tunnel.
// An acceptor takes a slot before it accepts: when none is free the client stays queued in the
// listen backlog (nothing accepted, nothing dropped, no core spinning) and the acceptor resumes
// as soon as a relay gives its slot back. A slot stands for the two connections of one relay;
// it is held from before the accept until the relay (or the failed attempt) has closed both.
//
// Every worker accepts, so take() runs on any executor and slots are given back from any
// thread. Taking and giving back while slots are free is one atomic step each; only an acceptor
// that finds none free takes the lock, and the step from none free back to one wakes every
// waiting acceptor on its own executor.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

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

    explicit DescriptorBudget(size_t relays);
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    // A slot as soon as one is free, waiting on the caller's executor.
    asio::awaitable<Slot> take();
    size_t free() const { return static_cast<size_t>(free_.load()); }

private:
    using Waiter = std::shared_ptr<asio::steady_timer>;

    // A waiter's entry in the list, removed however its wait ends (also when its coroutine's
    // frame is destroyed with its context), so the list never names a timer no one waits on.
    class Listed {
    public:
        Listed(DescriptorBudget& budget, Waiter waiter)
            : budget_(budget), waiter_(std::move(waiter)) {}
        ~Listed() { budget_.stopWaiting(waiter_); }
        Listed(const Listed&) = delete;
        Listed& operator=(const Listed&) = delete;

    private:
        DescriptorBudget& budget_;
        Waiter waiter_;
    };

    bool tryTake();
    bool tryTakeOrWait(const Waiter& waiter);
    void stopWaiting(const Waiter& waiter);
    void giveBack();  // any thread

    std::atomic<ptrdiff_t> free_;
    std::mutex mutex_;
    std::vector<Waiter> waiting_;  // under mutex_; each timer fires on its waiter's executor
};

}  // namespace fg
