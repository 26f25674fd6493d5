// One printf-style trace line, with its role unmapped and mapped to a standard-stream
// sink on "/dev/null", against a plain fprintf of the same line (with a flush, as the
// sink flushes every line) to "/dev/null".
#include "app/MComponentRegistry.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const char* const kFormat = "initializing Subscriber %s on %s, %d of %d";

void BM_TraceUnmappedRole(benchmark::State& state) {
  MTrace trace("Adapter1.inst");
  for (auto _ : state) trace.trace("sdkTraceRole", kFormat, "sub1", "session1", 3, 12);
}
BENCHMARK(BM_TraceUnmappedRole);

void BM_TraceToStdioSinkOnDevNull(benchmark::State& state) {
  FILE* devNull = fopen("/dev/null", "w");
  if (devNull == nullptr) {
    state.SkipWithError("/dev/null cannot be opened");
    return;
  }
  {
    MComponentRegistry registry;
    MTrace trace("Adapter1.inst");
    MStdioSink* sink = new MStdioSink(&registry, devNull, "null");
    trace.addMapping("sdkTraceRole", *sink);
    for (auto _ : state) trace.trace("sdkTraceRole", kFormat, "sub1", "session1", 3, 12);
  }
  fclose(devNull);
}
BENCHMARK(BM_TraceToStdioSinkOnDevNull);

void BM_PlainFprintfOnDevNull(benchmark::State& state) {
  FILE* devNull = fopen("/dev/null", "w");
  if (devNull == nullptr) {
    state.SkipWithError("/dev/null cannot be opened");
    return;
  }
  for (auto _ : state) {
    fprintf(devNull, "2026 Dec 16 20:47:07:123 GMT +1 ");
    fprintf(devNull, kFormat, "sub1", "session1", 3, 12);
    fputc('\n', devNull);
    fflush(devNull);
  }
  fclose(devNull);
}
BENCHMARK(BM_PlainFprintfOnDevNull);

}  // namespace

BENCHMARK_MAIN();
