// Publishing over JMS (the client library's broker inside the process): a publisher's
// messages taken by a subscriber that its JMS session polls, against the client
// library's own send and receive of the same enveloped bytes; and request round trips
// through a publisher's sendWithSyncReply and an RPC client's syncInvoke, against a raw
// request on a temporary queue. A raw responder on a thread of its own answers all
// three with the request's own message.
#include "BenchSupport.h"
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "jms/MJms_LibMgr.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MSubscriber.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Messages sent before either side starts to receive; an iteration ends when all of them have
// arrived, and the item counts are multiplied by it.
const int kBatch = 100;

// The body is 1,015 bytes: 1,000 of filler and 15 of tags.
MTree payload() {
  const std::string body = "<order>" + std::string(1000, 'x') + "</order>";
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  tree.setTextBody(body.c_str(), static_cast<unsigned>(body.size()));
  return tree;
}

// The session name has to match the one Jms gives its MJmsSession, since endpoints refer to the
// session by name. Delivery mode 1 is also what the raw sends pass, so both sides send alike.
MJmsEndpointSpec endpoint(const char* destination) {
  MJmsEndpointSpec spec;
  spec.setSessionName("jms");
  spec.setDestinationName(destination);
  spec.setDeliveryMode(1);
  return spec;
}

// A started application with a JMS session "jms" on a broker of its own.
class Jms {
 public:
  // Each benchmark passes a broker name of its own, so queues with the same name, such as
  // "bench.svc", do not mix between benchmarks.
  explicit Jms(const char* broker) {
    MJmsConnectionSpec spec;
    spec.serverUrl = (std::string("mem://") + broker).c_str();
    spec.connFactoryType = 1;
    session = new MJmsSession(m_app.get(), "jms", spec);
  }
  MComponentRegistry* components() const { return m_app.get()->getComponentRegistry(); }
  // A further library session on the same connection, apart from the one the kit's components use.
  // The caller closes it.
  __kovdlxSession* librarySession() { return session->getJmsSessionImpl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE); }

  MJmsSession* session = nullptr;  // the registry's

 private:
  // Owns the application and with it the session that the raw pointer above refers to, so that
  // pointer is good only as long as this member.
  benchsupport::ThinApp m_app;
};

// Sends each request on a queue back to its reply-to, from a thread of its own.
class RawResponder {
 public:
  // The sender is created without a destination because every reply goes to a different queue,
  // named at the send. The thread starts last, when all the handles it uses exist.
  RawResponder(Jms& jms, const char* queue) : m_session(jms.librarySession()) {
    MJms_LibMgr::s_kovdlxQueue_Create(&m_queue, queue);
    MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(m_session, &m_receiver, m_queue, nullptr);
    MJms_LibMgr::s_kovdlxQueueSession_CreateSender(m_session, &m_sender, nullptr);
    m_thread = std::thread([this] {
      while (!m_stop) {
        __kovdlxMsg* request = nullptr;
        // The short timeout lets the loop look at m_stop again when no request comes, so the
        // destructor's join does not wait long.
        MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(m_receiver, &request, 20);
        if (request == nullptr) continue;
        __kovdlxDestination* replyTo = nullptr;
        MJms_LibMgr::s_kovdlxMsg_GetReplyTo(request, &replyTo);
        // A message without a reply-to has nowhere to go back to and is only destroyed.
        if (replyTo != nullptr) {
          // The received message itself is sent back, so a reply has the request's size and no
          // time goes into building one.
          MJms_LibMgr::s_kovdlxQueueSender_SendToQueueEx(m_sender, replyTo, request, 1, 4, 0);
        }
        MJms_LibMgr::s_kovdlxMsg_Destroy(request);
      }
    });
  }
  // The thread must have ended before the handles it receives and sends with are closed. The
  // benchmarks declare the responder after their Jms, so it is destroyed while the connection
  // still exists.
  ~RawResponder() {
    m_stop = true;
    m_thread.join();
    MJms_LibMgr::s_kovdlxMsgProducer_Close(m_sender);
    MJms_LibMgr::s_kovdlxMsgConsumer_Close(m_receiver);
    MJms_LibMgr::s_kovdlxQueue_Destroy(m_queue);
    MJms_LibMgr::s_kovdlxSession_Close(m_session);
  }

 private:
  __kovdlxSession* m_session;
  __kovdlxDestination* m_queue = nullptr;
  __kovdlxMsgConsumer* m_receiver = nullptr;
  __kovdlxMsgProducer* m_sender = nullptr;
  // Set by the destroying thread and read by the responder's loop, hence atomic.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Counts what the subscriber delivers; the publish loop compares the count with its target between
// calls to nextEvent.
class Counter : public MEventListener {
 public:
  void onEvent(const MEvent&) override { ++received; }
  long received = 0;
};

void BM_JmsPublishToSubscriber(benchmark::State& state) {
  Jms jms("bench.publish");
  MSubscriber* subscriber = new MSubscriber(jms.components(), "sub", endpoint("bench.orders"), 1, 1);
  Counter counter;
  // The listener is in place before the first send, so the count covers every message of the first
  // batch.
  subscriber->addListener(&counter);
  MPublisher* publisher = new MPublisher(jms.components(), "pub", endpoint("bench.orders"));
  const MTree tree = payload();
  for (auto _ : state) {
    // The counter is never reset, so the target moves on from what has already arrived: 100, then
    // 200, then 300.
    const long target = counter.received + kBatch;
    for (int i = 0; i < kBatch; ++i) publisher->send(tree);
    while (counter.received < target) jms.session->nextEvent(100);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_JmsPublishToSubscriber)->UseRealTime();

void BM_JmsRawSendAndReceive(benchmark::State& state) {
  Jms jms("bench.raw");
  __kovdlxSession* session = jms.librarySession();
  __kovdlxDestination* queue = nullptr;
  MJms_LibMgr::s_kovdlxQueue_Create(&queue, "bench.orders");
  __kovdlxMsgProducer* sender = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateSender(session, &sender, queue);
  __kovdlxMsgConsumer* receiver = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(session, &receiver, queue, nullptr);
  const MTree tree = payload();
  // Packed once, before the timing: the loop sends the same enveloped message again and again, so
  // this side measures the library without the marshalling that the publisher's side includes.
  MMarshaller(0).packJMS(tree);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) MJms_LibMgr::s_kovdlxQueueSender_SendEx(sender, tree.to_kovjmsMsg(), 1, 4, 0);
    for (int received = 0; received < kBatch;) {
      __kovdlxMsg* message = nullptr;
      MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(receiver, &message, 100);
      // A wait that times out gives no message and is not counted; the loop goes on until the
      // whole batch is in.
      if (message == nullptr) continue;
      MJms_LibMgr::s_kovdlxMsg_Destroy(message);
      ++received;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Consumer and producer are closed before the queue and session they were made from, and all of
  // it before jms goes out of scope.
  MJms_LibMgr::s_kovdlxMsgConsumer_Close(receiver);
  MJms_LibMgr::s_kovdlxMsgProducer_Close(sender);
  MJms_LibMgr::s_kovdlxQueue_Destroy(queue);
  MJms_LibMgr::s_kovdlxSession_Close(session);
}
BENCHMARK(BM_JmsRawSendAndReceive)->UseRealTime();

void BM_JmsPublisherSyncRequest(benchmark::State& state) {
  Jms jms("bench.sync");
  // Must listen on the publisher's queue; without it every request would run into its 5000
  // timeout.
  RawResponder responder(jms, "bench.svc");
  MPublisher* publisher = new MPublisher(jms.components(), "pub", endpoint("bench.svc"));
  const MTree request = payload();
  MTree reply(M_XMLJMS_MESSAGE_FORMAT);
  for (auto _ : state) {
    if (!publisher->sendWithSyncReply(request, reply, 5000)) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, since much of a round trip is spent waiting while the responder's thread works,
// which this thread's CPU time would leave out.
BENCHMARK(BM_JmsPublisherSyncRequest)->UseRealTime();

void BM_JmsRpcSyncInvoke(benchmark::State& state) {
  Jms jms("bench.rpc");
  RawResponder responder(jms, "bench.svc");
  // Takes the same queue, payload and timeout as the publisher's benchmark, so the two kit calls
  // can be compared with each other and with the raw request.
  MRpcClient* client = new MRpcClient(jms.components(), "client", endpoint("bench.svc"), 0);
  const MTree request = payload();
  MTree reply(M_XMLJMS_MESSAGE_FORMAT);
  for (auto _ : state) client->syncInvoke(request, reply, 5000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JmsRpcSyncInvoke)->UseRealTime();

// What a request needs at the least: a temporary queue and a receiver on it, the send
// with that reply-to, the wait, and the release.
void BM_JmsRawRequest(benchmark::State& state) {
  Jms jms("bench.rawrequest");
  RawResponder responder(jms, "bench.svc");
  __kovdlxSession* session = jms.librarySession();
  __kovdlxDestination* queue = nullptr;
  MJms_LibMgr::s_kovdlxQueue_Create(&queue, "bench.svc");
  __kovdlxMsgProducer* sender = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateSender(session, &sender, queue);
  const MTree tree = payload();
  // The envelope is made once, outside the loop, so only the queue work of a request is timed.
  MMarshaller(0).packJMS(tree);
  for (auto _ : state) {
    __kovdlxDestination* inbox = nullptr;
    MJms_LibMgr::s_kovdlxQueueSession_CreateTemporaryQueue(session, &inbox);
    __kovdlxMsgConsumer* receiver = nullptr;
    MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(session, &receiver, inbox, nullptr);
    // The same message serves every round, so its reply-to is overwritten with the new temporary
    // queue before each send; the old one has been deleted by then.
    MJms_LibMgr::s_kovdlxMsg_SetReplyTo(tree.to_kovjmsMsg(), inbox);
    MJms_LibMgr::s_kovdlxQueueSender_SendEx(sender, tree.to_kovjmsMsg(), 1, 4, 0);
    __kovdlxMsg* reply = nullptr;
    if (MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(receiver, &reply, 5000) != 0) state.SkipWithError("no reply");
    MJms_LibMgr::s_kovdlxMsg_Destroy(reply);
    // The receiver is closed before the temporary queue it reads from is deleted, and both go in
    // every round so that queues do not pile up on the broker.
    MJms_LibMgr::s_kovdlxMsgConsumer_Close(receiver);
    MJms_LibMgr::s_kovdlxQueueSession_DeleteTemporaryQueue(session, inbox);
  }
  state.SetItemsProcessed(state.iterations());
  MJms_LibMgr::s_kovdlxMsgProducer_Close(sender);
  MJms_LibMgr::s_kovdlxQueue_Destroy(queue);
  MJms_LibMgr::s_kovdlxSession_Close(session);
}
BENCHMARK(BM_JmsRawRequest)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
