/*
 * Each Worker runs its own io_context on a thread started in its constructor, kept running by a
 * work guard until stop(). WorkerPool creates at least one worker and stops them all when it is
 * destroyed.
 */
#include "tunnel/worker.h"

namespace fg {

namespace {
constexpr size_t kScratchBytes = 64 * 1024;
}  // namespace

// thread_ is declared last, so the context, guard and timer it relies on already exist when the
// thread starts running.
Worker::Worker(size_t index)
    : scratch_(kScratchBytes),
      pipes_(kPooledPipes),
      index_(index),
      context_(1),
      guard_(asio::make_work_guard(context_)),
      reactorNow_(context_),
      thread_([this] { context_.run(); }) {}

Worker::~Worker() { stop(); }

void Worker::stop() {
    guard_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

void Worker::relayEnded() {
    if (--relays_ == 0) pipes_.clear();
}

WorkerPool::WorkerPool(unsigned count) {
    if (count == 0) count = 1;
    for (unsigned i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>(i));
}

WorkerPool::~WorkerPool() {
    for (auto& worker : workers_) worker->stop();
}

unsigned WorkerPool::defaultCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace fg
