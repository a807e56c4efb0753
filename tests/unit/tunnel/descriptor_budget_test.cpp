#include "tunnel/descriptor_budget.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace fg {
namespace {

TEST(DescriptorBudget, RelaysFitInWhatTheLimitLeaves) {
    struct Case {
        size_t limit, open, reserved, want;
    };
    const Case cases[] = {
        {64, 12, 49, 1},           // a tight limit still lets one relay through
        {64, 10, 20, 17},          // two descriptors per relay
        {20000, 20, 60, 9960},
        {10, 20, 5, 1},            // already over: never zero, or nothing would ever be served
        {SIZE_MAX, 20, 60, (SIZE_MAX - 80) / 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescriptorBudget::relaysFor(c.limit, c.open, c.reserved), c.want)
            << c.limit << " " << c.open << " " << c.reserved;
    }
}

TEST(DescriptorBudget, OpenNowCountsANewDescriptor) {
    size_t before = DescriptorBudget::openNow();
    int fd = ::dup(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DescriptorBudget::openNow(), before + 1);
    ::close(fd);
}

// The acceptors' side waits while no slot is free and takes one as soon as another thread (a
// worker whose relay ended) gives one back.
TEST(DescriptorBudget, ATakerWaitsForASlotGivenBackFromAnotherThread) {
    using Clock = std::chrono::steady_clock;
    asio::io_context acceptors;
    DescriptorBudget budget(2);
    DescriptorBudget::Slot first, second, third;
    bool thirdTaken = false;
    asio::co_spawn(
        acceptors,
        [&]() -> asio::awaitable<void> {
            first = co_await budget.take();
            second = co_await budget.take();
            third = co_await budget.take();
            thirdTaken = true;
        },
        asio::detached);
    acceptors.run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(thirdTaken);
    EXPECT_EQ(budget.free(), 0u);

    Clock::time_point released;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = Clock::now();
        DescriptorBudget::Slot gone = std::move(first);
    });
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!thirdTaken && Clock::now() < until) acceptors.run_for(std::chrono::milliseconds(10));
    worker.join();
    ASSERT_TRUE(thirdTaken);
    EXPECT_LT(Clock::now() - released, std::chrono::seconds(1));
    EXPECT_EQ(budget.free(), 0u);
    second.release();
    third = DescriptorBudget::Slot();  // a moved-over slot gives its own back
    EXPECT_EQ(budget.free(), 2u);
}

// Every worker takes slots from the one budget: takers on two threads, each holding its slot
// across a turn of its context, never hold more than the budget between them, none is left
// waiting when slots come back, and every slot is back at the end.
TEST(DescriptorBudget, TakersOnSeveralThreadsNeverHoldMoreThanTheBudget) {
    constexpr size_t kSlots = 3, kTakersPerThread = 4, kRounds = 300;
    DescriptorBudget budget(kSlots);
    std::atomic<size_t> held{0}, most{0}, finished{0};
    auto taker = [&](asio::io_context& ctx) -> asio::awaitable<void> {
        for (size_t round = 0; round < kRounds; ++round) {
            DescriptorBudget::Slot slot = co_await budget.take();
            size_t now = ++held;
            for (size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            co_await asio::post(ctx, asio::use_awaitable);
            --held;
        }
        ++finished;
    };
    asio::io_context contexts[2];
    for (asio::io_context& ctx : contexts) {
        for (size_t i = 0; i < kTakersPerThread; ++i) {
            asio::co_spawn(ctx, taker(ctx), asio::detached);
        }
    }
    std::thread other([&] { contexts[1].run_for(std::chrono::seconds(20)); });
    contexts[0].run_for(std::chrono::seconds(20));
    other.join();
    EXPECT_EQ(finished.load(), 2 * kTakersPerThread);
    EXPECT_LE(most.load(), kSlots);
    EXPECT_EQ(most.load(), kSlots);  // the takers did contend for every slot
    EXPECT_EQ(budget.free(), kSlots);
}

}  // namespace
}  // namespace fg
