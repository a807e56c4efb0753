// Figures of this process for the standard process_* metrics, read from /proc at scrape time
// (never on the data path). A figure that cannot be read is left empty and its metric omitted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fg::metrics {

struct ProcessFigures {
    std::optional<std::uint64_t> openFds;
    std::optional<std::uint64_t> maxFds;  // the soft descriptor limit
    std::optional<std::uint64_t> residentBytes;
    std::optional<double> cpuSeconds;        // user + system
    std::optional<double> startTimeSeconds;  // since the Unix epoch
};

// The figures of the calling process.
ProcessFigures readProcessFigures();

// The figures /proc/<pid>/stat gives (CPU time, resident memory, start time), from its text,
// the clock ticks per second, the page size and the boot time ("btime" of /proc/stat). The
// command name in parentheses may hold spaces and parentheses itself.
void parseProcStat(std::string_view stat, long ticksPerSecond, long pageSize,
                   std::optional<std::uint64_t> bootTime, ProcessFigures& out);

// The "btime" line of /proc/stat's text.
std::optional<std::uint64_t> parseBootTime(std::string_view procStat);

}  // namespace fg::metrics
