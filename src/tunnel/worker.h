// Worker threads of the service: each runs its own io_context, and every client it accepts is
// served there from accept to close, so a relay's state is touched by one thread only and needs no
// lock. A worker also owns what its relays borrow for a moment: a scratch buffer that a read
// fills and the write right after it empties (never held across a wait), and a pool of pipes.
#pragma once

#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "tunnel/pipe.h"

namespace fg {

// Empty pipes a worker keeps for its next splice bursts.
inline constexpr size_t kPooledPipes = 8;

class Worker {
public:
    // INDEX: the worker's place in its pool (0 for one alone), which names its metrics writer.
    explicit Worker(size_t index = 0);
    ~Worker();  // stop(), then its relays and acceptors are destroyed with the context

    // Stops the context and joins the thread; nothing of this worker runs after it returns.
    void stop();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    asio::io_context& context() { return context_; }
    size_t index() const { return index_; }

    // Only between a read and the write that follows it, with no wait in between.
    std::span<char> scratch() { return scratch_; }
    PipePool& pipes() { return pipes_; }

    // Counted on the worker thread; the pipe pool is emptied when the last relay ends.
    void relayStarted() { ++relays_; }
    void relayEnded();

private:
    // Declared before the context: relay frames destroyed with the context still find them.
    std::vector<char> scratch_;
    PipePool pipes_;
    size_t relays_ = 0;
    size_t index_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::steady_timer reactorNow_;  // brings up the context's reactor at start, not at first use
    std::thread thread_;
};

// The service's workers, one per core, indexed 0..size()-1. Each of them accepts the clients of
// every tunnel on its own acceptor, so the one that is free takes the next client.
class WorkerPool {
public:
    explicit WorkerPool(unsigned count);
    // Stops every worker before it destroys any: a relay ended by one worker's teardown gives
    // its descriptor slot back, and no other worker may be left running to accept a client on it.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    Worker& operator[](size_t index) { return *workers_[index]; }
    size_t size() const { return workers_.size(); }

    // The most descriptors one worker's pipe pool keeps open.
    static constexpr size_t kPipeDescriptors = 2 * kPooledPipes;

    // One worker per core the system reports (at least one).
    static unsigned defaultCount();

private:
    std::vector<std::unique_ptr<Worker>> workers_;
};

// RAII count of one relay on its worker.
class RelayCount {
public:
    explicit RelayCount(Worker& w) : worker_(w) { worker_.relayStarted(); }
    ~RelayCount() { worker_.relayEnded(); }
    RelayCount(const RelayCount&) = delete;
    RelayCount& operator=(const RelayCount&) = delete;

private:
    Worker& worker_;
};

}  // namespace fg
