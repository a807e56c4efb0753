// A stand-in for the service in the exposition-format test: a registry of three tunnels (names
// that need escaping among them) with a fixed pattern of events counted by two writer threads,
// served by the metrics endpoint on 127.0.0.1 at a port the system picks. Prints that port on a
// line of its own, then serves until its standard input ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "common/revision.h"
#include "metrics/endpoint.h"
#include "metrics/scrape.h"

using namespace fg::metrics;
using namespace std::chrono_literals;

namespace {

// Tunnel 1 of writer W: 3 clients each, one still open; 1000 + W bytes to the backend and
// 2000 back; one dial failure and one listen-side handshake failure.
void countPattern(const Registry& registry, std::size_t writer) {
    Meter m = registry.meter(writer, 1);
    auto now = Meter::Clock::now();
    for (int i = 0; i < 3; ++i) m.accepted();
    m.closed(now - 30ms);
    m.closed(now - 90min);
    m.wrote(Direction::ClientToBackend, 1000 + writer);
    m.wrote(Direction::BackendToClient, 2000);
    m.dialFailed();
    m.handshakeFailed(Side::Listen);
}

}  // namespace

int main() {
    Registry registry({"<127.0.0.1:8080 -> 127.0.0.1:80>", "quo\"te\\back\nslash", "down"}, 2);
    std::thread w0(countPattern, std::cref(registry), 0), w1(countPattern, std::cref(registry), 1);
    w0.join();
    w1.join();
    registry.setUp(0, true);
    registry.setUp(1, true);

    asio::io_context context;
    auto at = startEndpoint(context, {asio::ip::address_v4::loopback(), 0},
                            scrapeOf(registry, BuildInfo{"1.1", fg::buildNumber}));
    if (!at) {
        std::fprintf(stderr, "%s\n", at.error().text.c_str());
        return 1;
    }
    std::printf("%u\n", at->port());
    std::fflush(stdout);
    auto guard = asio::make_work_guard(context);
    std::thread loop([&] { context.run(); });
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    guard.reset();
    context.stop();
    loop.join();
    return 0;
}
