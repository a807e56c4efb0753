/*
 * Renders a Scrape as Prometheus text. A Writer collects the # HELP and # TYPE lines and the
 * samples into one string. Helpers write the per-tunnel families, the counters split by a
 * two-valued label, the cumulative lifetime histogram and the process figures that are present.
 * renderExposition calls them in a fixed order and takes the string at the end; every label value
 * goes through escapeLabelValue.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cstdint>

namespace fg::metrics {

namespace {

std::string number(std::uint64_t v) { return std::to_string(v); }

// Shortest text that reads back as the same double ("0.005", "3600", "1.5e-05").
std::string number(double v) {
    char buf[32];
    // If to_chars reports an error, the sample reads NaN rather than holding partial text.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

class Writer {
public:
    // Called once per family before its samples. A family is still written when there are no
    // tunnels, leaving its header with no samples.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }

    // NAME{LABELS} VALUE, LABELS already formed (empty: no braces).
    void sample(std::string_view name, std::string_view labels, const std::string& value) {
        out_.append(name);
        if (!labels.empty()) out_.append("{").append(labels).append("}");
        out_.append(" ").append(value).append("\n");
    }

    // Moves the text out, so it is meant to be called once, after the last family.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// For a tunnel named a"b, this gives tunnel="a\"b".
std::string label(std::string_view key, std::string_view value) {
    return std::string(key) + "=\"" + escapeLabelValue(value) + "\"";
}

std::string tunnelLabel(const TunnelTotals& t) { return label("tunnel", t.name); }

// One sample per tunnel of a figure that has no further label.
template <class Get>
void perTunnel(Writer& w, const Scrape& s, std::string_view name, std::string_view type,
               std::string_view help, Get get) {
    w.family(name, type, help);
    // Every getter passed here returns uint64_t, which picks the integer overload of number.
    for (const TunnelTotals& t : s.tunnels) w.sample(name, tunnelLabel(t), number(get(t)));
}

// One sample per tunnel and value of a two-valued label.
template <class Get>
void perTunnelPair(Writer& w, const Scrape& s, std::string_view name, std::string_view help,
                   std::string_view key, std::array<std::string_view, 2> values, Get get) {
    w.family(name, "counter", help);
    for (const TunnelTotals& t : s.tunnels) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Gives tunnel="web",side="listen" and similar. Element i of the array must match
            // values[i]: index 0 is Listen or ClientToBackend, as the enums number them.
            w.sample(name, tunnelLabel(t) + "," + label(key, values[i]), number(get(t)[i]));
        }
    }
}

void lifetimes(Writer& w, const Scrape& s) {
    constexpr std::string_view name = "ferrygate_connection_duration_seconds";
    w.family(name, "histogram",
             "Lifetime of relays, from the accept until both connections are closed.");
    const std::string bucket = std::string(name) + "_bucket";
    for (const TunnelTotals& t : s.tunnels) {
        const std::string tunnel = tunnelLabel(t);
        // The buckets are stored per range. The running sum makes each le sample count every
        // lifetime at or below its bound, and after the +Inf bucket it equals the total used for
        // _count.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kLifetimeBuckets; ++b) {
            cumulative += t.lifetimeBuckets[b];
            // A bound of 5 ms becomes "0.005" and 3,600,000 ms becomes "3600"; index 17 gets
            // "+Inf".
            std::string le = b < kLifetimeBoundsMs.size()
                                 ? number(static_cast<double>(kLifetimeBoundsMs[b]) / 1000.0)
                                 : std::string("+Inf");
            w.sample(bucket, tunnel + "," + label("le", le), number(cumulative));
        }
        w.sample(std::string(name) + "_sum", tunnel,
                 number(static_cast<double>(t.lifetimeSumNs) / 1e9));
        w.sample(std::string(name) + "_count", tunnel, number(cumulative));
    }
}

// An absent figure writes nothing, not even its HELP and TYPE lines. T being double or uint64_t
// picks the matching overload of number.
template <class T>
void processFigure(Writer& w, std::string_view name, std::string_view type,
                   std::string_view help, const std::optional<T>& value) {
    if (!value) return;
    w.family(name, type, help);
    w.sample(name, "", number(*value));
}

void process(Writer& w, const ProcessFigures& p) {
    processFigure(w, "process_cpu_seconds_total", "counter",
                  "Total user and system CPU time spent in seconds.", p.cpuSeconds);
    processFigure(w, "process_open_fds", "gauge", "Number of open file descriptors.", p.openFds);
    processFigure(w, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
                  p.maxFds);
    processFigure(w, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                  p.residentBytes);
    processFigure(w, "process_start_time_seconds", "gauge",
                  "Start time of the process since unix epoch in seconds.", p.startTimeSeconds);
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

std::string renderExposition(const Scrape& s) {
    Writer w;
    w.family("ferrygate_build_info", "gauge",
             "Always 1; the labels give the version and build number of the running program.");
    w.sample("ferrygate_build_info",
             label("version", s.build.version) + "," + label("build", std::to_string(s.build.build)),
             "1");
    perTunnel(w, s, "ferrygate_tunnel_up", "gauge",
              "1 when the tunnel listens, 0 when it failed to listen.",
              [](const TunnelTotals& t) { return std::uint64_t{t.up ? 1u : 0u}; });
    perTunnel(w, s, "ferrygate_connections_accepted_total", "counter",
              "Client connections accepted.", [](const TunnelTotals& t) { return t.accepted; });
    perTunnel(w, s, "ferrygate_connections_active", "gauge",
              "Client connections accepted and not yet closed on both sides.",
              [](const TunnelTotals& t) { return t.active; });
    perTunnel(w, s, "ferrygate_accept_failures_total", "counter",
              "Failed accepts of a client connection on the tunnel's listener.",
              [](const TunnelTotals& t) { return t.acceptFailures; });
    perTunnel(w, s, "ferrygate_backend_dial_failures_total", "counter",
              "Connections to the backend that failed, a failed TLS handshake with it included.",
              [](const TunnelTotals& t) { return t.dialFailures; });
    perTunnelPair(w, s, "ferrygate_tls_handshake_failures_total",
                  "TLS handshakes that failed or timed out, by the tunnel's side.", "side",
                  {"listen", "connect"},
                  [](const TunnelTotals& t) { return t.handshakeFailures; });
    perTunnelPair(w, s, "ferrygate_bytes_total",
                  "Bytes relayed, counted as they are written to the far side.", "direction",
                  {"client_to_backend", "backend_to_client"},
                  [](const TunnelTotals& t) { return t.bytes; });
    lifetimes(w, s);
    process(w, s.process);
    return w.take();
}

}  // namespace fg::metrics
