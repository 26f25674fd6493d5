// Typed records on the bus against the raw NATS C client, in one run, on a nats-server
// of the program's own on a free loopback port; the records are the tests' order of 20
// attributes and one of its first 10 scalars.
// - TypedPublish: MPublisher::send of the record against raw publishes of the very bytes
//   the kit put on the wire for it (caught once by a raw subscription beforehand).
// - TypedEndToEnd: the publisher sends 100 records over NATS and an MSubscriber's
//   listener rebuilds each; against raw publishes of the same bytes counted by a raw
//   asynchronous subscription on another connection. The kit's sends and its dispatch
//   of the received records run on the benchmark's thread: that thread's CPU time per
//   message for each is given too.
// - TypedPublishInProcess: the typed send on the in-process transport against the
//   layer's own send of the packed envelope, both in CPU time of the sending thread.
// The sides alternate chunk by chunk, so both meet the same load; each benchmark gives
// both figures, their ratio, the load average, and the allocations (whole process, a
// counting allocator) per typed send and per message received. Run with
// --benchmark_repetitions and read the medians. Nothing is asserted.
#include "BenchLoad.h"
#include "CountingAllocator.h"
#include "OrderRecord.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "kovqv.h"
#include "kovqvNatsTestServer.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace {

using BenchClock = std::chrono::steady_clock;
double since(BenchClock::time_point t0) { return std::chrono::duration<double>(BenchClock::now() - t0).count(); }

// The calling thread's CPU time in seconds: in process the whole send runs on it, and on
// a machine shared with other work its CPU time says more than the clock.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool gFailed = false;
void fail(benchmark::State& state, const char* why) {
  gFailed = true;
  state.SkipWithError(why);
}

class BenchApp : public MApp {
 public:
  explicit BenchApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

const char* const kShortClass = "/pubsub/Order10";

MClassRegistry& registry() {
  static MDataQvSerializer qvWriter;
  static MDataQvDeserializer qvReader;
  static MClassRegistry made(nullptr);
  static const bool ready = [] {
    made.setDefaultDataQvSerializer(&qvWriter);
    made.setDefaultDataQvDeserializer(&qvReader);
    ordertest::defineClasses(made);
    static const char* const kinds[] = {"i4", "string", "r8", "i8", "boolean", "dateTime", "ui2"};
    MModeledClassDescription* order = made.addModeledClass(kShortClass, "");
    for (int i = 0; i < 10; ++i) made.addAttribute(order, ordertest::scalarName(i).c_str(), kinds[i % 7], 0, 0, 0, nullptr);
    made.sync();
    made.syncInheritance();
    return true;
  }();
  (void)ready;
  return made;
}

// The record of `attributes` (10 or 20) attributes.
MInstance record(int attributes) {
  MInstance order = ordertest::makeOrder(registry(), 1);
  if (attributes == 20) return order;
  MInstance shorter(&registry(), kShortClass);
  for (int i = 0; i < 10; ++i) {
    const MBasicString name(ordertest::scalarName(i).c_str());
    shorter.set(name, *order.get(name, 0));
  }
  return shorter;
}

NatsTestServer* gServer = nullptr;

natsConnection* rawConnect() {
  natsOptions* o = nullptr;
  natsOptions_Create(&o);
  natsOptions_SetURL(o, gServer->url().c_str());
  natsConnection* nc = nullptr;
  natsConnection_Connect(&nc, o);
  natsOptions_Destroy(o);
  return nc;
}

// A started thin application with one bus session, over NATS or in process.
class Bus {
 public:
  explicit Bus(bool nats) {
    m_properties.setAppName("Bench");
    m_properties.setAppVersion("1.0");
    m_properties.setConfigURL("bench");
    m_properties.setAppType(1);
    m_app.reset(new BenchApp(&m_properties));
    m_app->start(0);
    session = new MQvSession(m_app.get(), "bus", "", "", nats ? gServer->url().c_str() : "inproc");
  }
  ~Bus() { m_app->stop(); }
  MComponentRegistry* components() { return m_app->getComponentRegistry(); }
  MQvEndpointSpec spec(const std::string& subject) const {
    MQvEndpointSpec made;
    made.setSessionName("bus");
    made.setDestinationName(subject.c_str());
    made.setDeliveryMode(1);
    made.setWireFormat(M_YXQV_MESSAGE_FORMAT);
    return made;
  }
  MQvSession* session = nullptr;

 private:
  MAppProperties m_properties;
  std::unique_ptr<BenchApp> m_app;
};

// What the kit put on the wire for one send: the NATS subject and the bytes.
struct Wire {
  std::string subject;
  std::string bytes;
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

template <class Send>
Wire catchWire(const std::string& subject, Send send) {
  Wire wire;
  natsConnection* nc = rawConnect();
  natsSubscription* sub = nullptr;
  natsConnection_SubscribeSync(&sub, nc, ">");
  natsConnection_Flush(nc);
  send();
  for (int i = 0; i < 1000 && wire.bytes.empty(); ++i) {
    natsMsg* m = nullptr;
    if (natsSubscription_NextMsg(&m, sub, 2000) != NATS_OK) break;
    if (endsWith(natsMsg_GetSubject(m), "." + subject)) {
      wire.subject = natsMsg_GetSubject(m);
      wire.bytes.assign(natsMsg_GetData(m), static_cast<size_t>(natsMsg_GetDataLength(m)));
    }
    natsMsg_Destroy(m);
  }
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(nc);
  return wire;
}

void common(benchmark::State& state, double kitSecs, double peerSecs, double messages, const char* peer) {
  state.counters["kit_k/s"] = messages / kitSecs / 1e3;
  state.counters[std::string(peer) + "_k/s"] = messages / peerSecs / 1e3;
  state.counters["kit/" + std::string(peer)] = peerSecs / kitSecs;
  state.counters["load1"] = benchload::oneMinuteLoad();
}

void BM_TypedPublish(benchmark::State& state) {
  constexpr int kChunk = 500;
  const int attributes = static_cast<int>(state.range(0));
  Bus bus(true);
  const std::string subject = "bench.tp" + std::to_string(attributes);
  MPublisher* publisher = new MPublisher(bus.components(), "pub", bus.spec(subject));
  const MInstance order = record(attributes);
  const Wire wire = catchWire(subject, [&] { publisher->send(order); });
  if (wire.bytes.empty()) return fail(state, "the kit's bytes were not seen");
  natsConnection* nc = rawConnect();
  double kitSecs = 0, rawSecs = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = benchalloc::count();
    auto t0 = BenchClock::now();
    for (int i = 0; i < kChunk; ++i) publisher->send(order);
    kitSecs += since(t0);
    allocations += benchalloc::count() - before;
    t0 = BenchClock::now();
    for (int i = 0; i < kChunk; ++i) {
      natsConnection_Publish(nc, wire.subject.c_str(), wire.bytes.data(), static_cast<int>(wire.bytes.size()));
    }
    rawSecs += since(t0);
  }
  natsConnection_Flush(nc);
  natsConnection_Destroy(nc);
  const double n = static_cast<double>(state.iterations()) * kChunk;
  common(state, kitSecs, rawSecs, n, "raw");
  state.counters["wire_bytes"] = static_cast<double>(wire.bytes.size());
  if (benchalloc::available()) state.counters["allocs/send"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_TypedPublish)->ArgName("attributes")->Arg(10)->Arg(20)->UseRealTime();

class RebuildingListener : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    MInstance order(&registry(), *MTree::downCast(data->getData()), nullptr);
    benchmark::DoNotOptimize(order);
    ++received;
  }
  long received = 0;
};

void rawCount(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  benchmark::DoNotOptimize(natsMsg_GetData(m));
  static_cast<std::atomic<long>*>(closure)->fetch_add(1, std::memory_order_relaxed);
  natsMsg_Destroy(m);
}

void BM_TypedEndToEnd(benchmark::State& state) {
  constexpr int kBatch = 100;
  const int attributes = static_cast<int>(state.range(0));
  Bus bus(true);
  const std::string subject = "bench.ee" + std::to_string(attributes);
  MPublisher* publisher = new MPublisher(bus.components(), "pub", bus.spec(subject));
  MSubscriber* subscriber = new MSubscriber(bus.components(), "sub", bus.spec(subject), 1, 1);
  RebuildingListener listener;
  subscriber->addListener(&listener);
  const MInstance order = record(attributes);
  const Wire wire = catchWire(subject, [&] { publisher->send(order); });
  if (wire.bytes.empty()) return fail(state, "the kit's bytes were not seen");
  // A subject as long as the kit's, which its listener does not match.
  std::string rawSubject = wire.subject;
  rawSubject[rawSubject.size() - subject.size()] = 'r';
  natsConnection* pub = rawConnect();
  natsConnection* sub = rawConnect();
  std::atomic<long> rawSeen{0};
  natsSubscription* s = nullptr;
  natsConnection_Subscribe(&s, sub, rawSubject.c_str(), rawCount, &rawSeen);
  natsSubscription_SetPendingLimits(s, 65536, 64 << 20);
  natsConnection_Flush(sub);
  // The caught message is received first.
  const auto until = BenchClock::now() + std::chrono::seconds(5);
  while (listener.received < 1 && BenchClock::now() < until) bus.session->nextEvent(100);

  double kitSecs = 0, rawSecs = 0, sendCpu = 0, receiveCpu = 0;
  uint64_t sendAllocations = 0, allAllocations = 0;
  for (auto _ : state) {
    const long target = listener.received + kBatch;
    const uint64_t before = benchalloc::count();
    auto t0 = BenchClock::now();
    double c0 = threadSeconds();
    for (int i = 0; i < kBatch; ++i) publisher->send(order);
    const double c1 = threadSeconds();
    sendCpu += c1 - c0;
    sendAllocations += benchalloc::count() - before;
    const auto limit = BenchClock::now() + std::chrono::seconds(10);
    while (listener.received < target && BenchClock::now() < limit) bus.session->nextEvent(100);
    receiveCpu += threadSeconds() - c1;
    kitSecs += since(t0);
    allAllocations += benchalloc::count() - before;
    if (listener.received < target) return fail(state, "records were lost");

    const long rawTarget = rawSeen.load() + kBatch;
    t0 = BenchClock::now();
    for (int i = 0; i < kBatch; ++i) {
      natsConnection_Publish(pub, rawSubject.c_str(), wire.bytes.data(), static_cast<int>(wire.bytes.size()));
    }
    while (rawSeen.load(std::memory_order_relaxed) < rawTarget && BenchClock::now() < limit) std::this_thread::yield();
    rawSecs += since(t0);
    if (rawSeen.load() < rawTarget) return fail(state, "raw messages were lost");
  }
  natsSubscription_Destroy(s);
  natsConnection_Destroy(sub);
  natsConnection_Destroy(pub);
  const double n = static_cast<double>(state.iterations()) * kBatch;
  common(state, kitSecs, rawSecs, n, "raw");
  state.counters["wire_bytes"] = static_cast<double>(wire.bytes.size());
  // CPU time of the sending and dispatching thread per message: its sends, then its
  // dispatch of the received records (with the listener's rebuilding) and its waits.
  state.counters["send_cpu_us"] = sendCpu / n * 1e6;
  state.counters["receive_cpu_us"] = receiveCpu / n * 1e6;
  if (benchalloc::available()) {
    // The sends' own share is what the send loop counted; the rest is the receive side
    // (the connection's reader and the listener's rebuilding).
    state.counters["allocs/send"] = static_cast<double>(sendAllocations) / n;
    state.counters["allocs/receive"] = static_cast<double>(allAllocations - sendAllocations) / n;
  }
}
BENCHMARK(BM_TypedEndToEnd)->ArgName("attributes")->Arg(10)->Arg(20)->UseRealTime();

void BM_TypedPublishInProcess(benchmark::State& state) {
  constexpr int kChunk = 500;
  const int attributes = static_cast<int>(state.range(0));
  Bus bus(false);
  MPublisher* publisher = new MPublisher(bus.components(), "pub", bus.spec("bench.ip"));
  const MInstance order = record(attributes);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  order.serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr);
  kovqvMsg* packed = nullptr;
  kovqvMsg_Create(&packed);
  MMarshaller(0).pack(tree, packed, M_YXQV_MESSAGE_FORMAT);
  kovqvMsg_SetSendSubject(packed, "bench.ip");
  const unsigned int transport = bus.session->getKovqvTransport();
  double kitSecs = 0, layerSecs = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = benchalloc::count();
    double t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) publisher->send(order);
    kitSecs += threadSeconds() - t0;
    allocations += benchalloc::count() - before;
    t0 = threadSeconds();
    for (int i = 0; i < kChunk; ++i) benchmark::DoNotOptimize(kovqvTransport_Send(transport, packed));
    layerSecs += threadSeconds() - t0;
  }
  kovqvMsg_Destroy(packed);
  const double n = static_cast<double>(state.iterations()) * kChunk;
  common(state, kitSecs, layerSecs, n, "layer");
  state.counters["kit_ns"] = kitSecs / n * 1e9;
  state.counters["layer_ns"] = layerSecs / n * 1e9;
  if (benchalloc::available()) state.counters["allocs/send"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_TypedPublishInProcess)->ArgName("attributes")->Arg(10)->Arg(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  unsetenv("KOVQV_TRANSPORT");
  NatsTestServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "nats-server: %s\n", server.error().c_str());
    return 1;
  }
  gServer = &server;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}
