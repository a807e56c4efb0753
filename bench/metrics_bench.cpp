// Per-event cost of the metrics on the data path, with a meter on and off (Google Benchmark):
// bytes written (the per-write event), accept and close (the per-connection events, clock reads
// included), the same with two threads counting on their own blocks at once, and the cost of one
// scrape (sum and text) for a large configuration. The meter is reloaded from memory on every
// event, as the data path loads it from its relay, so the off path's null test is measured too.
// Run: build/metrics_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/registry.h"

using namespace fg::metrics;

namespace {

Registry& sharedRegistry() {
    static Registry registry(std::vector<std::string>(4, "<127.0.0.1:1 -> 127.0.0.1:2>"), 8);
    return registry;
}

Meter meterFor(const benchmark::State& state) {
    if (state.range(0) == 0) return Meter();
    return sharedRegistry().meter(static_cast<std::size_t>(state.thread_index()), 1);
}

void wrote(benchmark::State& state) {
    Meter m = meterFor(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        m.wrote(Direction::ClientToBackend, 16384);
    }
}

void acceptAndClose(benchmark::State& state) {
    Meter m = meterFor(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        auto at = m.accepted();
        benchmark::DoNotOptimize(at);
        m.closed(at);
    }
}

void scrape(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back("<127.0.0.1:" + std::to_string(8000 + i) + " -> b>");
    Registry registry(names, 8);
    for (auto _ : state) {
        std::string text = renderExposition(Scrape{registry.totals(), {}, {"1.1", 1}});
        benchmark::DoNotOptimize(text);
    }
}

}  // namespace

BENCHMARK(wrote)->ArgName("on")->Arg(0)->Arg(1);
BENCHMARK(wrote)->ArgName("on")->Arg(1)->Threads(2);
BENCHMARK(acceptAndClose)->ArgName("on")->Arg(0)->Arg(1);
BENCHMARK(scrape)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
