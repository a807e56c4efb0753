#include "tunnel/descriptor_budget.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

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

}  // namespace
}  // namespace fg
