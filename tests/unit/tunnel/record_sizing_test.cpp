#include "tunnel/record_sizing.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

using Clock = RecordSizer::Clock;
using std::chrono::milliseconds;

// Writes everything the sizer allows until TOTAL bytes went out at time NOW; returns the number
// of capped (small) writes.
int send(RecordSizer& sizer, size_t total, Clock::time_point now) {
    int small = 0;
    while (total > 0) {
        size_t limit = sizer.writeLimit(now);
        size_t n = std::min(limit, total);
        if (limit == RecordSizer::kSmallRecord) ++small;
        sizer.written(n, now);
        total -= n;
    }
    return small;
}

TEST(RecordSizer, SmallRecordsFirstThenUncappedThenSmallAgainAfterIdle) {
    RecordSizer sizer(true);
    Clock::time_point t0{};
    EXPECT_EQ(sizer.writeLimit(t0), RecordSizer::kSmallRecord);

    // The first MiB goes out in small records, rounded up to whole records.
    int small = send(sizer, RecordSizer::kWarmupBytes, t0);
    EXPECT_EQ(small, static_cast<int>((RecordSizer::kWarmupBytes + RecordSizer::kSmallRecord - 1) /
                                      RecordSizer::kSmallRecord));
    EXPECT_EQ(sizer.writeLimit(t0 + milliseconds(999)), RecordSizer::kUnlimited);

    // Busy traffic keeps it uncapped; one second of quiet starts small again.
    sizer.written(100, t0 + milliseconds(999));
    EXPECT_EQ(sizer.writeLimit(t0 + milliseconds(1998)), RecordSizer::kUnlimited);
    EXPECT_EQ(sizer.writeLimit(t0 + milliseconds(1999)), RecordSizer::kSmallRecord);
    EXPECT_EQ(send(sizer, 10 * RecordSizer::kSmallRecord, t0 + milliseconds(2000)), 10);
}

TEST(RecordSizer, QuietBeforeTheWarmupEndsStartsOver) {
    RecordSizer sizer(true);
    Clock::time_point t0{};
    send(sizer, RecordSizer::kWarmupBytes - 1, t0);
    // One more byte would end the warm-up, but after a pause the count starts again.
    EXPECT_EQ(send(sizer, RecordSizer::kWarmupBytes, t0 + std::chrono::seconds(5)),
              static_cast<int>((RecordSizer::kWarmupBytes + RecordSizer::kSmallRecord - 1) /
                               RecordSizer::kSmallRecord));
}

TEST(RecordSizer, DisabledNeverCaps) {
    RecordSizer sizer(false);
    EXPECT_EQ(sizer.writeLimit(Clock::time_point{}), RecordSizer::kUnlimited);
    EXPECT_EQ(send(sizer, 3 * RecordSizer::kWarmupBytes, Clock::time_point{}), 0);
}

TEST(RecordSizer, HugeWritesDoNotWrapTheCount) {
    RecordSizer sizer(true);
    Clock::time_point t0{};
    sizer.written(static_cast<size_t>(-1), t0);
    sizer.written(static_cast<size_t>(-1), t0);
    EXPECT_EQ(sizer.writeLimit(t0), RecordSizer::kUnlimited);
}

}  // namespace
}  // namespace fg
