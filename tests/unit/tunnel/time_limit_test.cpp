#include "tunnel/time_limit.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace fg {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Flag {
    bool* set;
    ~Flag() { *set = true; }
};

// Gives VALUE after DELAY; DESTROYED is set when its frame goes.
asio::awaitable<int> slowValue(milliseconds delay, int value, bool* destroyed) {
    Flag gone{destroyed};
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return value;
}

TEST(WithinLimit, GivesTheResultInTimeAndNothingWhenTheDeadlinePassesFirst) {
    struct Case {
        const char* name;
        milliseconds delay, limit;
        std::optional<int> want;
    };
    const Case cases[] = {
        {"done in time", milliseconds(10), milliseconds(2000), 7},
        {"deadline first", milliseconds(10000), milliseconds(50), std::nullopt},
        {"deadline already past", milliseconds(10000), milliseconds(-5), std::nullopt},
    };
    for (const Case& c : cases) {
        asio::io_context ctx;
        bool destroyed = false, finished = false;
        std::optional<int> got = -1;
        auto start = Clock::now();
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                got = co_await withinLimit(slowValue(c.delay, 7, &destroyed), start + c.limit);
                finished = true;
            },
            asio::detached);
        ctx.run_for(std::chrono::seconds(5));
        EXPECT_TRUE(finished) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_TRUE(destroyed) << c.name << ": the operation's frame outlived the race";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << c.name;
    }
}

}  // namespace
}  // namespace fg
