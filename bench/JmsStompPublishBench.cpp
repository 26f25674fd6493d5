// Publishing over JMS through the broker over STOMP (the Debian broker package on a
// free loopback port, started the way the tests start it): a publisher's records taken
// by a subscriber that the same adapter's JMS session polls (nextEvent(20)), against the
// JMS client library's own send and receive of the same enveloped bytes on the same
// broker, in alternating batches of one run. The argument is the delivery mode of both
// sides (1 non-persistent, 2 persistent: each send then waits for the broker's
// receipt). The counters give each side's rate, kit/library, and the load average of
// the machine as the run ended. Nothing is asserted.
#include "BenchSupport.h"
#include "KovUtil/MException.h"
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "jms/MJms_LibMgr.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "support/StompTestBroker.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const int kBatch = 100;
using BenchClock = std::chrono::steady_clock;

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

StompTestBroker& broker() {
  static StompTestBroker* started = [] {
    auto* b = new StompTestBroker("/tmp/zephrin-jms-stomp-bench-" + std::to_string(getpid()));
    const std::string why = b->start();
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::exit(1);
    }
    std::atexit([] {
      broker().stop();
      std::system(("rm -rf '" + broker().folder() + "'").c_str());
    });
    return b;
  }();
  return *started;
}

MTree payload() {
  const std::string body = "<order>" + std::string(1000, 'x') + "</order>";
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  tree.setTextBody(body.c_str(), static_cast<unsigned>(body.size()));
  return tree;
}

MJmsEndpointSpec endpoint(const std::string& destination, int deliveryMode) {
  MJmsEndpointSpec spec;
  spec.setSessionName("jms");
  spec.setDestinationName(destination.c_str());
  spec.setDeliveryMode(deliveryMode);
  return spec;
}

class Counter : public MEventListener {
 public:
  void onEvent(const MEvent&) override { ++received; }
  long received = 0;
};

double since(BenchClock::time_point t0) { return std::chrono::duration<double>(BenchClock::now() - t0).count(); }

void runAgainstLibrary(benchmark::State& state);

// A failure of the kit's side (the broker not answering in time, a refused send) is told
// with its text before the run ends, rather than as a bare termination.
void BM_JmsStompPublishAgainstLibrary(benchmark::State& state) {
  try {
    runAgainstLibrary(state);
  } catch (const MException& e) {
    std::fprintf(stderr, "%s\n", e.toString().c_str());
    throw;
  }
}

void runAgainstLibrary(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  benchsupport::ThinApp app;
  MJmsConnectionSpec spec;
  spec.serverUrl = broker().url().c_str();
  spec.connFactoryType = 1;
  MJmsSession* session = new MJmsSession(app.get(), "jms", spec);  // the registry's
  MComponentRegistry* components = app.get()->getComponentRegistry();
  const std::string kitQueue = "bench.kit." + std::to_string(mode);
  MSubscriber* subscriber = new MSubscriber(components, "sub", endpoint(kitQueue, mode), 1, 1);
  Counter counter;
  subscriber->addListener(&counter);
  MPublisher* publisher = new MPublisher(components, "pub", endpoint(kitQueue, mode));
  const MTree tree = payload();

  // The library's side, on a session of its own on the same connection's broker.
  __kovdlxSession* raw = session->getJmsSessionImpl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  __kovdlxDestination* queue = nullptr;
  const std::string rawQueue = "bench.lib." + std::to_string(mode);
  MJms_LibMgr::s_kovdlxQueue_Create(&queue, rawQueue.c_str());
  __kovdlxMsgProducer* sender = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateSender(raw, &sender, queue);
  __kovdlxMsgConsumer* receiver = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(raw, &receiver, queue, nullptr);
  const MTree packed = payload();
  MMarshaller(0).packJMS(packed);

  double kitSecs = 0, libSecs = 0;
  for (auto _ : state) {
    auto t0 = BenchClock::now();
    const long target = counter.received + kBatch;
    for (int i = 0; i < kBatch; ++i) publisher->send(tree);
    const auto until = BenchClock::now() + std::chrono::seconds(30);
    while (counter.received < target && BenchClock::now() < until) session->nextEvent(20);
    kitSecs += since(t0);
    if (counter.received < target) {
      state.SkipWithError("the subscriber lost records");
      break;
    }
    t0 = BenchClock::now();
    for (int i = 0; i < kBatch; ++i) MJms_LibMgr::s_kovdlxQueueSender_SendEx(sender, packed.to_kovjmsMsg(), mode, 4, 0);
    int received = 0;
    while (received < kBatch && BenchClock::now() < until + std::chrono::seconds(30)) {
      __kovdlxMsg* message = nullptr;
      MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(receiver, &message, 100);
      if (message == nullptr) continue;
      MJms_LibMgr::s_kovdlxMsg_Destroy(message);
      ++received;
    }
    libSecs += since(t0);
    if (received < kBatch) {
      state.SkipWithError("the library lost messages");
      break;
    }
  }
  MJms_LibMgr::s_kovdlxMsgConsumer_Close(receiver);
  MJms_LibMgr::s_kovdlxMsgProducer_Close(sender);
  MJms_LibMgr::s_kovdlxQueue_Destroy(queue);
  MJms_LibMgr::s_kovdlxSession_Close(raw);
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["kit_msg/s"] = kitSecs > 0 ? n / kitSecs : 0;
  state.counters["library_msg/s"] = libSecs > 0 ? n / libSecs : 0;
  state.counters["kit/library"] = kitSecs > 0 ? libSecs / kitSecs : 0;
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_JmsStompPublishAgainstLibrary)->ArgName("deliveryMode")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
