// Subscribing typed data over JMS (the client library's broker inside the process):
// a subscriber polled by its JMS session, whose listener rebuilds the 20-attribute order
// record from each data event, against the client library's own receive of the same
// messages followed by the envelope's unpacking and the same rebuild. Both are fed the
// record's format-3 envelope, packed once, in batches of 100.
#include "BenchSupport.h"
#include "OrderRecord.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "jms/MJms_LibMgr.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

MClassRegistry& registry() {
  static MDataXmlSerializer xmlWriter;
  static MDataXmlDeserializer xmlReader;
  static MClassRegistry made(nullptr);
  static const bool ready = [] {
    made.setDefaultDataXmlSerializer(&xmlWriter);
    made.setDefaultDataXmlDeserializer(&xmlReader);
    ordertest::defineClasses(made);
    return true;
  }();
  (void)ready;
  return made;
}

// A started thin application with one JMS session on a broker of its own, and a
// library session on the same connection that sends the packed record.
class Jms {
 public:
  explicit Jms(const char* broker) {
    MJmsConnectionSpec spec;
    spec.serverUrl = (std::string("mem://") + broker).c_str();
    spec.connFactoryType = 1;
    session = new MJmsSession(m_app.get(), "jms", spec);
    m_sending = session->getJmsSessionImpl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
    MJms_LibMgr::s_kovdlxQueue_Create(&m_queue, "bench.receive");
    MJms_LibMgr::s_kovdlxQueueSession_CreateSender(m_sending, &m_sender, m_queue);
    m_order.reset(new MTree(M_XMLJMS_MESSAGE_FORMAT));
    ordertest::makeOrder(registry(), 1).serialize(*m_order, M_XMLJMS_MESSAGE_FORMAT, nullptr);
    MMarshaller(0).packJMS(*m_order);
  }
  ~Jms() {
    MJms_LibMgr::s_kovdlxMsgProducer_Close(m_sender);
    MJms_LibMgr::s_kovdlxQueue_Destroy(m_queue);
    MJms_LibMgr::s_kovdlxSession_Close(m_sending);
    m_order.reset();
  }
  MApp& app() { return *m_app.get(); }
  void sendBatch() {
    for (int i = 0; i < 100; ++i) MJms_LibMgr::s_kovdlxQueueSender_SendEx(m_sender, m_order->to_kovjmsMsg(), 1, 4, 0);
  }
  __kovdlxDestination* queue() const { return m_queue; }

  MJmsSession* session = nullptr;

 private:
  benchsupport::ThinApp m_app;
  __kovdlxSession* m_sending = nullptr;
  __kovdlxDestination* m_queue = nullptr;
  __kovdlxMsgProducer* m_sender = nullptr;
  std::unique_ptr<MTree> m_order;
};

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

void BM_JmsReceiveTyped(benchmark::State& state) {
  Jms jms("bench.typed");
  MJmsEndpointSpec spec;
  spec.setSessionName("jms");
  spec.setDestinationName("bench.receive");
  spec.setDeliveryMode(1);
  MSubscriber* subscriber = new MSubscriber(jms.app().getComponentRegistry(), "sub", spec, 1, 1);
  RebuildingListener listener;
  subscriber->addListener(&listener);
  for (auto _ : state) {
    const long target = listener.received + 100;
    jms.sendBatch();
    while (listener.received < target) jms.session->nextEvent(100);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_JmsReceiveTyped)->UseRealTime();

void BM_JmsReceiveRawAndUnpack(benchmark::State& state) {
  Jms jms("bench.raw");
  __kovdlxSession* receiving = jms.session->getJmsSessionImpl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  __kovdlxMsgConsumer* consumer = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(receiving, &consumer, jms.queue(), nullptr);
  MMarshaller marshaller(0);
  for (auto _ : state) {
    jms.sendBatch();
    for (int received = 0; received < 100;) {
      __kovdlxMsg* message = nullptr;
      MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(consumer, &message, 100);
      if (message == nullptr) continue;
      MTree tree(M_XMLJMS_MESSAGE_FORMAT);
      marshaller.unpackJMS(message, tree);
      MInstance order(&registry(), tree, nullptr);
      benchmark::DoNotOptimize(order);
      MJms_LibMgr::s_kovdlxMsg_Destroy(message);
      ++received;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
  MJms_LibMgr::s_kovdlxMsgConsumer_Close(consumer);
  MJms_LibMgr::s_kovdlxSession_Close(receiving);
}
BENCHMARK(BM_JmsReceiveRawAndUnpack)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
