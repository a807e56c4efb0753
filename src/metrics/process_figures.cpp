/*
 * Reads the process figures on Linux. Open descriptors come from listing /proc/self/fd, the
 * descriptor limit from the soft limit of getrlimit, and CPU time, start time and resident memory
 * from /proc/self/stat, with the boot time taken from /proc/stat. A figure stays empty when its
 * source cannot be read or parsed; parseProcStat and parseBootTime take text, so they work apart
 * from the files.
 */
#include "metrics/process_figures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fg::metrics {

namespace {

std::optional<std::string> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads the whole file into one string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be digits, so "12a" and "" both give no value.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Splits only on spaces and newlines. Runs of separators produce no empty fields.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::optional<std::uint64_t> countOpenFds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    std::uint64_t n = 0;
    while (dirent* e = ::readdir(dir)) {
        // Skips "." and "..", along with any other name that starts with a dot.
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    // The open directory stream is itself a descriptor and appears in its own listing.
    return n > 0 ? n - 1 : 0;  // less the descriptor of the listing itself
}

std::optional<std::uint64_t> softFdLimit() {
    rlimit limit{};
    // An unlimited soft limit is reported as absent rather than as a number.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

void parseProcStat(std::string_view stat, long ticksPerSecond, long pageSize,
                   std::optional<std::uint64_t> bootTime, ProcessFigures& out) {
    // The last ')' is used because the command name inside the parentheses may itself hold ')' or
    // spaces.
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || ticksPerSecond <= 0) return;
    // After the command name: field 3 (state) is index 0, so field N is index N - 3.
    std::vector<std::string_view> f = fields(stat.substr(close + 1));
    auto field = [&](std::size_t n) -> std::optional<std::uint64_t> {
        // For example, field 14 (utime) is f[11]. A field past the end, or one that is not a
        // number, gives no value.
        return n - 3 < f.size() ? number(f[n - 3]) : std::nullopt;
    };
    const double ticks = static_cast<double>(ticksPerSecond);
    auto utime = field(14), stime = field(15), start = field(22), rss = field(24);
    if (utime && stime) out.cpuSeconds = static_cast<double>(*utime + *stime) / ticks;
    // The start is counted in ticks since boot, e.g. btime 1000 and start 250 at 100 ticks per
    // second give 1002.5.
    if (start && bootTime) out.startTimeSeconds = static_cast<double>(*bootTime) + *start / ticks;
    // RSS is counted in pages and multiplied by the page size to give bytes.
    if (rss && pageSize > 0) out.residentBytes = *rss * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> parseBootTime(std::string_view procStat) {
    std::size_t at = 0;
    while (at < procStat.size()) {
        std::size_t end = procStat.find('\n', at);
        if (end == std::string_view::npos) end = procStat.size();
        std::string_view line = procStat.substr(at, end - at);
        // The value after "btime " must be all digits, or no boot time is returned.
        if (line.starts_with("btime ")) return number(line.substr(6));
        at = end + 1;
    }
    return std::nullopt;
}

ProcessFigures readProcessFigures() {
    ProcessFigures out;
    out.openFds = countOpenFds();
    out.maxFds = softFdLimit();
    auto procStat = slurp("/proc/stat");
    auto selfStat = slurp("/proc/self/stat");
    if (selfStat) {
        parseProcStat(*selfStat, ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE),
                      procStat ? parseBootTime(*procStat) : std::nullopt, out);
    }
    return out;
}

}  // namespace fg::metrics
