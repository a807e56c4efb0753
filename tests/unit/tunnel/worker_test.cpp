#include "tunnel/worker.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace fg {
namespace {

using namespace std::chrono_literals;

// Lives in a coroutine frame on one worker, as a relay does, and when that frame is destroyed
// with its worker's context hands work to another worker, as a relay giving back its descriptor
// slot wakes another worker's accept loop. It waits a moment for that work to run.
class HandsWorkOver {
public:
    HandsWorkOver(Worker& other, std::atomic<bool>& ran) : other_(other), ran_(ran) {}
    ~HandsWorkOver() {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        asio::post(other_.context(), [this, done] {
            ran_ = true;
            done->set_value();
        });
        finished.wait_for(500ms);
    }
    HandsWorkOver(const HandsWorkOver&) = delete;
    HandsWorkOver& operator=(const HandsWorkOver&) = delete;

private:
    Worker& other_;
    std::atomic<bool>& ran_;
};

asio::awaitable<void> waitLong(Worker& self, Worker& other, std::atomic<bool>& ran,
                               std::promise<void>& started) {
    HandsWorkOver sentinel(other, ran);
    asio::steady_timer timer(self.context(), std::chrono::hours(1));
    started.set_value();
    co_await timer.async_wait(asio::use_awaitable);
}

// Once the pool's teardown has begun nothing runs on any worker, whatever one worker's teardown
// hands to another: a stopped service accepts and serves no new client.
TEST(WorkerPool, NothingRunsOnAnyWorkerOnceTeardownBegins) {
    std::atomic<bool> ran{false};
    {
        WorkerPool pool(2);
        std::promise<void> started;
        std::future<void> waiting = started.get_future();
        asio::co_spawn(pool[0].context(), waitLong(pool[0], pool[1], ran, started),
                       asio::detached);
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace fg
