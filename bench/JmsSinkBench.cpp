// Trace lines through an application's trace facade into a JMS sink (the client
// library's broker inside the process, a topic nobody listens on) against the same
// lines into a bus sink on the in-process transport.
#include "BenchSupport.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSink.h"
#include "trace/MQvSink.h"
#include "trace/MTrace.h"
#include "transport/MQvSession.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kLine = "order 4711 accepted for customer 0815 at the warehouse in the north" + std::string(40, '.');

void traceLines(benchmark::State& state, MSink& sink) {
  MTrace trace("Bench.inst");
  trace.addMapping("benchRole", sink);
  for (auto _ : state) trace.trace("benchRole", "%s", kLine.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_TraceLinesIntoJmsSink(benchmark::State& state) {
  benchsupport::ThinApp app;
  MJmsConnectionSpec spec;
  spec.serverUrl = "mem://JmsSinkBench";
  spec.connFactoryType = 2;
  new MJmsSession(app.get(), "jms", spec);
  MJmsSink* sink = new MJmsSink(app.get(), "jmsSink", "jms", "bench.trace");
  traceLines(state, *sink);
}
BENCHMARK(BM_TraceLinesIntoJmsSink);

void BM_TraceLinesIntoBusSink(benchmark::State& state) {
  benchsupport::ThinApp app;
  new MQvSession(app.get(), "bus", "", "", "inproc");
  MQvSink* sink = new MQvSink(app.get(), "busSink", "bus", "bench.trace");
  traceLines(state, *sink);
}
BENCHMARK(BM_TraceLinesIntoBusSink);

}  // namespace

BENCHMARK_MAIN();
