// Counting a received message in a consumer (its counter lock, then the registry's total
// under the registry's lock) under the multi-threaded locking strategy, and building the
// consumer's description, against a plain increment of an integer.
#include "KovUtil/MMutex.h"
#include "app/MComponentRegistry.h"
#include "transport/MConsumer.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>

namespace {

class BenchConsumer : public MConsumer {
 public:
  BenchConsumer(MSubscriber* subscriber, MEndpointSpec* spec) : MConsumer(subscriber, nullptr, spec, 1) {}
  void activate() override {}
  void deactivate() override {}
  void suspend() override {}
};

class BenchSubscriber : public MSubscriber {
 public:
  BenchSubscriber(MComponentRegistry* registry, MEndpointSpec* spec)
      : MSubscriber(registry, "quotes", spec, M_YXQV_MESSAGE_FORMAT, true) {
    setConsumer(new BenchConsumer(this, spec));
  }
};

struct Setup {
  unsigned int saved = MMutex::s_uiLockingStrategy;
  MComponentRegistry* registry;
  BenchSubscriber* subscriber;

  Setup() {
    MMutex::s_uiLockingStrategy = 1;
    registry = new MComponentRegistry();
    MQvEndpointSpec* spec = new MQvEndpointSpec();
    spec->setDestinationName("a.b");
    spec->setDeliveryMode(1);
    subscriber = new BenchSubscriber(registry, spec);
  }
  ~Setup() {
    delete registry;  // deletes the subscriber with the other components
    MMutex::s_uiLockingStrategy = saved;
  }
};

void BM_ConsumerCountReceived(benchmark::State& state) {
  Setup setup;
  MConsumer* consumer = setup.subscriber->getConsumer();
  for (auto _ : state) benchmark::DoNotOptimize(consumer->incrementMessagesReceivedCount());
}
BENCHMARK(BM_ConsumerCountReceived);

void BM_ConsumerDescription(benchmark::State& state) {
  Setup setup;
  MConsumer* consumer = setup.subscriber->getConsumer();
  for (auto _ : state) benchmark::DoNotOptimize(consumer->getDescription(1));
}
BENCHMARK(BM_ConsumerDescription);

void BM_PlainCounterIncrement(benchmark::State& state) {
  int count = 0;
  for (auto _ : state) {
    ++count;
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_PlainCounterIncrement);

}  // namespace

BENCHMARK_MAIN();
