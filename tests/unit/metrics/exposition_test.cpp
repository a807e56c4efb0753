// The exposition text against the format: label escaping, HELP and TYPE before every family's
// samples, cumulative histogram buckets ending in +Inf, sums over two writers, process figures
// present only when read.
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace fg::metrics {
namespace {

using namespace std::chrono_literals;

// Only backslash, double quote and line feed change; tab, carriage return and UTF-8 bytes pass as
// they are, and each character is escaped once, so a backslash then a quote becomes four
// characters.
TEST(EscapeLabelValue, EscapesBackslashQuoteAndLineFeedOnly) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"<127.0.0.1:443 -> 10.0.0.1:80>", "<127.0.0.1:443 -> 10.0.0.1:80>"},
        {R"(a\b)", R"(a\\b)"},
        {R"(say "hi")", R"(say \"hi\")"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\there\r", "tab\there\r"},
        {R"(\")", R"(\\\")"},
        {"", ""},
        {"h\xc3\xa9", "h\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeLabelValue(c.in), c.want) << c.in;
}

// Sample lines by their text before the value: "name{labels}" -> value.
std::map<std::string, std::string> samples(const std::string& text) {
    // Comment lines and blank lines are skipped; a later line with the same key would overwrite an
    // earlier one.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Splitting at the last space keeps label values with spaces inside, such as the arrowed
        // tunnel names, in the key.
        auto sp = line.rfind(' ');
        out[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return out;
}

// The fixture records its traffic once; the tests only read the rendered text and its parsed
// samples.
class Rendered : public ::testing::Test {
protected:
    // Two tunnels over two writers; the second tunnel's name needs every escape.
    Rendered() : registry({"<127.0.0.1:1 -> 127.0.0.1:2>", "we\"ird\\na\nme"}, 2) {
        auto now = Meter::Clock::now();
        // Both meters count into tunnel 1, the odd-named one; tunnel 0 gets no traffic and is only
        // marked up.
        Meter w0 = registry.meter(0, 1), w1 = registry.meter(1, 1);
        w0.accepted();
        // Closing at the stamp just taken gives a lifetime of almost nothing, the first bucket.
        w0.closed(now);  // a moment: first bucket
        w1.accepted();
        // 20ms falls between the 0.01 and 0.025 bounds.
        w1.closed(now - 20ms);
        w1.accepted();
        // Two hours exceeds every bound and goes to +Inf.
        w1.closed(now - 2h);
        w1.accepted();  // still open
        w0.wrote(Direction::ClientToBackend, 100);
        // Bytes from both writers add up: 100 + 23 = 123 client to backend.
        w1.wrote(Direction::ClientToBackend, 23);
        w1.wrote(Direction::BackendToClient, 7);
        w0.dialFailed();
        w1.dialFailed();
        w0.handshakeFailed(Side::Listen);
        // Tunnel 0 is up and tunnel 1 keeps its default of down, giving 1 and 0 for
        // ferrygate_tunnel_up.
        registry.setUp(0, true);
        scrape.tunnels = registry.totals();
        scrape.build = {"1.1", 42};
        // Only openFds and cpuSeconds are set; the other process figures stay empty, which
        // OmitsProcessFiguresThatWereNotRead relies on.
        scrape.process.openFds = 7;
        scrape.process.cpuSeconds = 1.5;
        text = renderExposition(scrape);
        values = samples(text);
    }

    // A missing key returns a marker naming it, so a failed comparison shows which sample was
    // absent instead of an empty value.
    std::string value(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "<absent: " + key + ">" : it->second;
    }

    Registry registry;
    Scrape scrape;
    std::string text;
    std::map<std::string, std::string> values;
};

// The second tunnel's name after escaping: its quote, backslash and line feed each become a
// two-character escape.
const std::string kOdd = R"(tunnel="we\"ird\\na\nme")";
const std::string kPlain = R"(tunnel="<127.0.0.1:1 -> 127.0.0.1:2>")";

TEST_F(Rendered, SumsBothWritersPerTunnel) {
    const std::pair<std::string, std::string> cases[] = {
        {"ferrygate_build_info{version=\"1.1\",build=\"42\"}", "1"},
        {"ferrygate_tunnel_up{" + kPlain + "}", "1"},
        {"ferrygate_tunnel_up{" + kOdd + "}", "0"},
        {"ferrygate_connections_accepted_total{" + kOdd + "}", "4"},
        {"ferrygate_connections_accepted_total{" + kPlain + "}", "0"},
        {"ferrygate_connections_active{" + kOdd + "}", "1"},
        {"ferrygate_backend_dial_failures_total{" + kOdd + "}", "2"},
        {"ferrygate_accept_failures_total{" + kOdd + "}", "0"},
        {"ferrygate_tls_handshake_failures_total{" + kOdd + ",side=\"listen\"}", "1"},
        {"ferrygate_tls_handshake_failures_total{" + kOdd + ",side=\"connect\"}", "0"},
        {"ferrygate_bytes_total{" + kOdd + ",direction=\"client_to_backend\"}", "123"},
        {"ferrygate_bytes_total{" + kOdd + ",direction=\"backend_to_client\"}", "7"},
        {"process_open_fds", "7"},
        {"process_cpu_seconds_total", "1.5"},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(value(key), want) << key;
}

TEST_F(Rendered, HistogramBucketsAreCumulativeUpToInf) {
    // From the fixture's three closes: 1 under 0.005 (the instant close), 2 from 0.025 on (adding
    // 20ms), and 3 only at +Inf (adding 2h).
    const std::string b = "ferrygate_connection_duration_seconds_bucket{" + kOdd + ",le=\"";
    const std::pair<std::string, std::string> cases[] = {
        {"0.005", "1"}, {"0.01", "1"},  {"0.025", "2"}, {"1", "2"},
        {"60", "2"},    {"3600", "2"},  {"+Inf", "3"},
    };
    for (const auto& [le, want] : cases) EXPECT_EQ(value(b + le + "\"}"), want) << le;
    EXPECT_EQ(value("ferrygate_connection_duration_seconds_count{" + kOdd + "}"), "3");
    double sum = std::stod(value("ferrygate_connection_duration_seconds_sum{" + kOdd + "}"));
    // 2h + 20ms is 7200.02 seconds; the extra time since the stamps were taken keeps it under
    // 7201.
    EXPECT_GE(sum, 7200.02);
    EXPECT_LT(sum, 7201.0);
    // The plain tunnel closed nothing, yet its histogram still renders, with zero in +Inf.
    EXPECT_EQ(value("ferrygate_connection_duration_seconds_bucket{" + kPlain + ",le=\"+Inf\"}"),
              "0");
    // Every bound is shown, in order, then +Inf.
    std::size_t at = 0, shown = 0;
    while ((at = text.find(b, at)) != std::string::npos) ++shown, ++at;
    // Each find starts one past the last match, so every bucket line of the odd tunnel is counted
    // once, including +Inf.
    EXPECT_EQ(shown, kLifetimeBuckets);
}

// Each family needs exactly one HELP, then exactly one TYPE of counter, gauge or histogram, and
// both before any of its samples.
TEST_F(Rendered, EveryFamilyHasHelpAndTypeBeforeItsSamples) {
    std::set<std::string> helped, typed;
    std::istringstream in(text);
    int sampleLines = 0;
    for (std::string line; std::getline(in, line);) {
        // The text must contain no blank lines.
        ASSERT_FALSE(line.empty());
        std::istringstream words(line);
        std::string first, name, type;
        words >> first;
        if (first == "#") {
            std::string kind;
            words >> kind >> name;
            if (kind == "HELP") {
                EXPECT_TRUE(helped.insert(name).second) << "second HELP for " << name;
            } else {
                ASSERT_EQ(kind, "TYPE");
                words >> type;
                EXPECT_TRUE(helped.count(name)) << "TYPE before HELP: " << name;
                EXPECT_TRUE(typed.insert(name).second) << "second TYPE for " << name;
                EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << type;
            }
            continue;
        }
        ++sampleLines;
        name = first.substr(0, first.find('{'));
        // Histogram samples carry _bucket, _sum or _count after the family name; a suffix is
        // stripped only when the name as written has no TYPE, so families whose own names end that
        // way still match.
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            if (!typed.count(name) && name.ends_with(suffix)) {
                name.resize(name.size() - std::string_view(suffix).size());
            }
        }
        EXPECT_TRUE(typed.count(name)) << "sample before its TYPE: " << line;
    }
    EXPECT_GT(sampleLines, 0);
    // The last line must end in a line feed as well.
    EXPECT_TRUE(text.ends_with("\n"));
}

// None of these names may appear, not even in HELP or TYPE lines, since find searches the whole
// text.
TEST_F(Rendered, OmitsProcessFiguresThatWereNotRead) {
    for (const char* name : {"process_max_fds", "process_resident_memory_bytes",
                             "process_start_time_seconds"}) {
        EXPECT_EQ(text.find(name), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace fg::metrics
