// Process figures from /proc texts, and from this very process.
#include "metrics/process_figures.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/unique_fd.h"

namespace fg::metrics {
namespace {

// The command name holds ") r (y", so fields are counted from the last closing parenthesis; with
// 100 ticks a second, utime 250 + stime 130 = 380 ticks gives 3.8 s, starttime 12345 ticks gives
// 123.45 s after boot, and rss 3000 pages of 4096 bytes gives the resident size.
TEST(ParseProcStat, ReadsFieldsAfterACommandNameWithParenthesesAndSpaces) {
    // pid (comm) state ppid ... utime=14 stime=15 ... starttime=22 vsize=23 rss=24 ...
    const std::string stat =
        "4242 (fer) r (y) R 1 4242 4242 0 -1 4194560 500 0 0 0 250 130 0 0 20 0 9 0 "
        "12345 123456789 3000 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 17 1 0 0 0 0 0\n";
    ProcessFigures f;
    parseProcStat(stat, 100, 4096, 1700000000, f);
    ASSERT_TRUE(f.cpuSeconds && f.startTimeSeconds && f.residentBytes);
    EXPECT_DOUBLE_EQ(*f.cpuSeconds, 3.8);
    EXPECT_DOUBLE_EQ(*f.startTimeSeconds, 1700000000 + 123.45);
    EXPECT_EQ(*f.residentBytes, 3000u * 4096);
}

TEST(ParseProcStat, LeavesFiguresEmptyWhenTheTextFallsShort) {
    struct Case {
        std::string stat;
        std::optional<std::uint64_t> bootTime;
    };
    // Empty text, no closing parenthesis and too few fields leave every figure unset; in the last
    // case, a non-numeric utime leaves cpuSeconds unset and a missing boot time leaves
    // startTimeSeconds unset.
    const Case cases[] = {
        {"", 1},
        {"1 (no closing parenthesis R 1 2 3", 1},
        {"1 (short) R 1 2", 1},
        {"1 (x) R 1 1 1 0 -1 0 0 0 0 0 abc 130 0 0 20 0 9 0 12 1 3000", std::nullopt},
    };
    for (const Case& c : cases) {
        ProcessFigures f;
        parseProcStat(c.stat, 100, 4096, c.bootTime, f);
        EXPECT_FALSE(f.cpuSeconds) << c.stat;
        EXPECT_FALSE(f.startTimeSeconds) << c.stat;
    }
}

TEST(ParseBootTime, FindsTheBtimeLine) {
    // Only a line whose first word is exactly btime, followed by a number, gives the boot time.
    EXPECT_EQ(parseBootTime("cpu  1 2 3\nbtime 1765000000\nprocesses 9\n"), 1765000000u);
    EXPECT_EQ(parseBootTime("cpu  1 2 3\nbtime x\n"), std::nullopt);
    EXPECT_EQ(parseBootTime("cpu  1 2 3\nnobtime 5\n"), std::nullopt);
}

TEST(ReadProcessFigures, SeesThisProcess) {
    ProcessFigures before = readProcessFigures();
    // One more open descriptor must raise the count by exactly one between the two readings.
    UniqueFd extra(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(extra);
    ProcessFigures after = readProcessFigures();
    ASSERT_TRUE(before.openFds && after.openFds);
    EXPECT_EQ(*after.openFds, *before.openFds + 1);  // the listing's own descriptor not counted
    ASSERT_TRUE(after.maxFds);
    EXPECT_GE(*after.maxFds, *after.openFds);
    ASSERT_TRUE(after.residentBytes && after.cpuSeconds && after.startTimeSeconds);
    // A running test process holds more than 1 MiB resident.
    EXPECT_GT(*after.residentBytes, 1u << 20);
    const double now = static_cast<double>(::time(nullptr));
    // The start time cannot lie in the future beyond a second of rounding.
    EXPECT_LE(*after.startTimeSeconds, now + 1);
    EXPECT_GT(*after.startTimeSeconds, now - 3600);  // this test process started recently
}

}  // namespace
}  // namespace fg::metrics
