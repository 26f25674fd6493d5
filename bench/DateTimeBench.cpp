// A date-time value made from seconds against the C library's own conversion of the
// same instant (localtime_r with the zone already set up, the least any value must pay),
// on one thread and on four at once: every value must first check that the zone still
// follows TZ, and that check must neither serialise the threads nor cost more than the
// conversion. The instants follow each other by the argument's seconds: 1 keeps them in
// one hour for long, 3607 puts each in an hour of its own.
#include "BenchLoad.h"
#include "data/MDateTime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

const long kFirst = 1100000000L;
// Instants stay within 2^31 seconds at either stride, where both sides take the C library.
const long kSpan = 100000L;

double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Both sides in turn, chunk by chunk, on every thread, so both meet the same load and
// the same neighbours; the ratio is the value's time over the C library's (lower is
// better).
void BM_DateTimeAgainstLocaltime(benchmark::State& state) {
  constexpr int kChunk = 2000;
  const long stride = static_cast<long>(state.range(0));
  tzset();
  double made = 0, peer = 0;
  long n = 0;
  int hours = 0;
  for (auto _ : state) {
    double t0 = wallSeconds();
    for (int i = 0; i < kChunk; ++i) {
      MDateTime value(kFirst + (n + i) % kSpan * stride, 250);
      hours += value.getHour();
    }
    made += wallSeconds() - t0;
    t0 = wallSeconds();
    for (int i = 0; i < kChunk; ++i) {
      const time_t t = static_cast<time_t>(kFirst + (n + i) % kSpan * stride);
      tm fields;
      localtime_r(&t, &fields);
      hours += fields.tm_hour;
    }
    peer += wallSeconds() - t0;
    n += kChunk;
  }
  benchmark::DoNotOptimize(hours);
  state.SetItemsProcessed(state.iterations() * kChunk);
  state.counters["value_ns"] = benchmark::Counter(made * 1e9 / static_cast<double>(n), benchmark::Counter::kAvgThreads);
  state.counters["localtime_ns"] =
      benchmark::Counter(peer * 1e9 / static_cast<double>(n), benchmark::Counter::kAvgThreads);
  state.counters["ratio"] = benchmark::Counter(peer > 0 ? made / peer : 0, benchmark::Counter::kAvgThreads);
  state.counters["load"] = benchmark::Counter(benchload::oneMinuteLoad(), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_DateTimeAgainstLocaltime)->Arg(1)->Arg(3607)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
