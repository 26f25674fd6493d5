// Publishing and subscribing typed data, in process and over NATS (a nats-server of the
// benchmark's own on a free loopback port):
// - a publisher sending the 20-attribute order record as typed data in wire formats 2 and
//   4, a publisher sending the record's format-2 tree written once, and a non-validating
//   publisher sending a plain tree, against kovqvTransport_Send of the format-2 envelope of
//   the same record, packed once beforehand;
// - a subscriber whose listener rebuilds the record from each data event, against a raw
//   listener that only counts, both fed the same packed envelope in batches of 100.
// The second argument is the transport: 0 in process, 1 NATS.
#include "OrderRecord.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "kovqv.h"
#include "kovqvNatsTestServer.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

class BenchApp : public MApp {
 public:
  explicit BenchApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

// The record's classes with both data forms, outside any application.
MClassRegistry& registry() {
  static MDataQvSerializer qvWriter;
  static MDataQvDeserializer qvReader;
  static MDataXmlSerializer xmlWriter;
  static MDataXmlDeserializer xmlReader;
  static MClassRegistry made(nullptr);
  static const bool ready = [] {
    made.setDefaultDataQvSerializer(&qvWriter);
    made.setDefaultDataQvDeserializer(&qvReader);
    made.setDefaultDataXmlSerializer(&xmlWriter);
    made.setDefaultDataXmlDeserializer(&xmlReader);
    ordertest::defineClasses(made);
    return true;
  }();
  (void)ready;
  return made;
}

const std::string& natsDaemon() {
  // Kept to the end (sessions may still use it while statics go), but not beyond it.
  static NatsTestServer* server = new NatsTestServer();
  static const int stopAtExit = std::atexit([] { server->stop(SIGTERM); });
  (void)stopAtExit;
  static const std::string url = server->url();
  return url;
}

// A started thin application with one bus session on the transport asked for.
class Bus {
 public:
  explicit Bus(int nats) {
    m_properties.setAppName("Bench");
    m_properties.setAppVersion("1.0");
    m_properties.setConfigURL("bench");
    m_properties.setAppType(1);
    m_app.reset(new BenchApp(&m_properties));
    m_app->start(0);
    session = new MQvSession(m_app.get(), "bus", "", "", nats != 0 ? natsDaemon().c_str() : "inproc");
  }
  ~Bus() { m_app->stop(); }
  MApp& app() { return *m_app; }
  MQvEndpointSpec spec(const char* subject, MMessageFormat format) const {
    MQvEndpointSpec made;
    made.setSessionName("bus");
    made.setDestinationName(subject);
    made.setDeliveryMode(1);
    made.setWireFormat(format);
    return made;
  }
  MQvSession* session = nullptr;

 private:
  MAppProperties m_properties;
  std::unique_ptr<BenchApp> m_app;
};

// The format-2 envelope of the record, packed once.
kovqvMsg* packedOrder(const char* subject) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  ordertest::makeOrder(registry(), 1).serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr);
  kovqvMsg* message = nullptr;
  kovqvMsg_Create(&message);
  MMarshaller(0).pack(tree, message, M_YXQV_MESSAGE_FORMAT);
  kovqvMsg_SetSendSubject(message, subject);
  return message;
}

void BM_PublishTyped(benchmark::State& state) {
  Bus bus(static_cast<int>(state.range(1)));
  const MMessageFormat format = static_cast<MMessageFormat>(state.range(0));
  MPublisher* publisher = new MPublisher(bus.app().getComponentRegistry(), "pub", bus.spec("bench.typed", format));
  const MInstance order = ordertest::makeOrder(registry(), 1);
  for (auto _ : state) publisher->send(order);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishTyped)->Args({2, 0})->Args({4, 0})->Args({2, 1})->Args({4, 1});

// The same record written into a format-2 tree once: the publisher's own steps (plug-in
// chain, envelope, addressing, send, counts) without the serialisation.
void BM_PublishPreparedTree(benchmark::State& state) {
  Bus bus(static_cast<int>(state.range(0)));
  MPublisher* publisher =
      new MPublisher(bus.app().getComponentRegistry(), "pub", bus.spec("bench.prepared", M_YXQV_MESSAGE_FORMAT));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  ordertest::makeOrder(registry(), 1).serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr);
  for (auto _ : state) publisher->send(tree);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishPreparedTree)->Arg(0)->Arg(1);

void BM_PublishPlainTree(benchmark::State& state) {
  Bus bus(static_cast<int>(state.range(0)));
  MPublisher* publisher =
      new MPublisher(bus.app().getComponentRegistry(), "pub", bus.spec("bench.plain", M_QV_MESSAGE_FORMAT));
  MTree tree(M_QV_MESSAGE_FORMAT);
  ordertest::makeOrder(registry(), 1).serialize(tree, M_QV_MESSAGE_FORMAT, nullptr);
  for (auto _ : state) publisher->send(tree);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishPlainTree)->Arg(0)->Arg(1);

void BM_RawSendPackedOnce(benchmark::State& state) {
  Bus bus(static_cast<int>(state.range(0)));
  kovqvMsg* message = packedOrder("bench.raw");
  const unsigned int transport = bus.session->getKovqvTransport();
  for (auto _ : state) benchmark::DoNotOptimize(kovqvTransport_Send(transport, message));
  state.SetItemsProcessed(state.iterations());
  kovqvMsg_Destroy(message);
}
BENCHMARK(BM_RawSendPackedOnce)->Arg(0)->Arg(1);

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

void countRaw(kovqvEvent, kovqvMsg*, void* closure) { ++*static_cast<long*>(closure); }

// Batches of 100 sends, then dispatch until all 100 came.
template <class Received>
void feedAndDrain(benchmark::State& state, Bus& bus, kovqvMsg* message, Received received) {
  const unsigned int transport = bus.session->getKovqvTransport();
  for (auto _ : state) {
    const long target = received() + 100;
    for (int i = 0; i < 100; ++i) kovqvTransport_Send(transport, message);
    while (received() < target) bus.session->nextEvent(100);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_ReceiveTyped(benchmark::State& state) {
  Bus bus(static_cast<int>(state.range(0)));
  MSubscriber* subscriber = new MSubscriber(bus.app().getComponentRegistry(), "sub",
                                            bus.spec("bench.receive", M_YXQV_MESSAGE_FORMAT), 1, 1);
  RebuildingListener listener;
  subscriber->addListener(&listener);
  kovqvMsg* message = packedOrder("bench.receive");
  feedAndDrain(state, bus, message, [&] { return listener.received; });
  kovqvMsg_Destroy(message);
}
BENCHMARK(BM_ReceiveTyped)->Arg(0)->Arg(1)->UseRealTime();

void BM_ReceiveRaw(benchmark::State& state) {
  Bus bus(static_cast<int>(state.range(0)));
  long received = 0;
  kovqvEvent listener = 0;
  kovqvEvent_CreateListener(&listener, bus.session->getKovqvQueue(), &countRaw, bus.session->getKovqvTransport(),
                            "bench.receive", &received);
  kovqvMsg* message = packedOrder("bench.receive");
  feedAndDrain(state, bus, message, [&] { return received; });
  kovqvMsg_Destroy(message);
  kovqvEvent_DestroyEx(listener, nullptr);
}
BENCHMARK(BM_ReceiveRaw)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
