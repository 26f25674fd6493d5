// Building one bus session and 1,000 endpoints (500 subscribers, 500 publishers, each with
// an accepted class) from a configuration kept in a local repository, through the
// component reader, against building the same components through their constructors.
// Each iteration runs on a freshly started application (not timed), so the reader's
// figure includes reading the configuration from a cold repository cache.
#include "config/ComponentReaderSupport.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const int kEach = 500;

const std::string& configuration() {
  static const std::string doc = [] {
    // Both sides on the in-process transport: no daemon is needed or started.
    setenv("KOVQV_TRANSPORT", "inproc", 0);
    readertest::Config config;
    config.set("deployment/sessions/messaging/qvSession|0/name", "bus");
    for (int i = 0; i < kEach; ++i) {
      const std::string n = std::to_string(i);
      const std::string sub = "deployment/consumers/qvSubscriber|" + n + "/";
      config.set(sub + "name", "sub" + n);
      config.set(sub + "session/name", "bus");
      config.set(sub + "subject", "bench.s" + n);
      config.set(sub + "class", "/bench/Order");
      const std::string pub = "deployment/producers/qvPublisher|" + n + "/";
      config.set(pub + "name", "pub" + n);
      config.set(pub + "session/name", "bus");
      config.set(pub + "subject", "bench.p" + n);
      config.set(pub + "class", "/bench/Order");
    }
    return readertest::ReaderFixture::store(config);
  }();
  return doc;
}

void BM_ReadFromConfiguration(benchmark::State& state) {
  const std::string& doc = configuration();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<readertest::ReaderFixture> fixture(new readertest::ReaderFixture(doc, ""));
    state.ResumeTiming();
    fixture->read(69, "/deployment/sessions/messaging");
    fixture->read(70, "/deployment/consumers");
    fixture->read(71, "/deployment/producers");
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (2 * kEach + 1));
}
BENCHMARK(BM_ReadFromConfiguration)->Unit(benchmark::kMillisecond);

void BM_BuildThroughConstructors(benchmark::State& state) {
  const std::string& doc = configuration();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<readertest::ReaderFixture> fixture(new readertest::ReaderFixture(doc, ""));
    MApp& app = fixture->app();
    MComponentRegistry* registry = app.getComponentRegistry();
    state.ResumeTiming();
    new MQvSession(&app, "bus", "", "", "");
    for (int i = 0; i < kEach; ++i) {
      const std::string n = std::to_string(i);
      MQvEndpointSpec spec;
      spec.setDeliveryMode(1);
      spec.setSessionName("bus");
      spec.setDestinationName(("bench.s" + n).c_str());
      MSubscriber* subscriber = new MSubscriber(registry, ("sub" + n).c_str(), spec, 1, 0);
      subscriber->setClassName("/bench/Order");
      spec.setDestinationName(("bench.p" + n).c_str());
      MPublisher* publisher = new MPublisher(registry, ("pub" + n).c_str(), spec);
      publisher->setClassName("/bench/Order");
    }
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (2 * kEach + 1));
}
BENCHMARK(BM_BuildThroughConstructors)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
