// The security request-reply session's probe against a stand-in service in the same
// process, on the in-process transport: the answer's reply subject is the service inbox.
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MReferencedTransport.h"
#include "kovqv.h"
#include "kovsec/kovSecRequestReplySession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Shared by the answering listener and the probing sessions; with different subjects the probes
// would go unanswered.
const char kSubject[] = "test.security.probe";

// Answers every probe, naming its inbox or not.
class ProbeAnswerer {
 public:
  // The listener comes last because it needs the queue and the transport, and because answer() may
  // run on the dispatcher's thread as soon as it exists.
  ProbeAnswerer() {
    kovqv_Open();
    kovqvTransport_Create(&transport, nullptr, nullptr, "inproc");
    kovqvQueue_Create(&queue);
    kovqvDispatcher_CreateEx(&dispatcher, queue, -1.0);
    kovqvEvent_CreateListener(&listener, queue, answer, transport, kSubject, this);
  }
  ~ProbeAnswerer() {
    // The listener goes first, so no further probe is handed to this object while the dispatcher,
    // queue and transport are taken down.
    kovqvEvent_DestroyEx(listener, nullptr);
    kovqvDispatcher_Destroy(dispatcher);
    kovqvQueue_DestroyEx(queue, nullptr, nullptr);
    kovqvTransport_Destroy(transport);
    kovqv_Close();
  }

  // Atomic because the test swaps it while answer() reads it on the dispatcher's thread. Only the
  // pointer is kept, so it must point to text that lives on, such as a literal.
  std::atomic<const char*> inbox{"service.inbox.1"};
  std::atomic<int> probes{0};

 private:
  static void answer(kovqvEvent, kovqvMsg* probe, void* closure) {
    ProbeAnswerer* self = static_cast<ProbeAnswerer*>(closure);
    // Counted before the reply goes out, so a test that has its result already finds the probe in
    // the count.
    ++self->probes;
    const char* to = nullptr;
    kovqvMsg_GetReplySubject(probe, &to);
    MQvMsgOwner reply;
    createQvMsg(reply);
    kovqvMsg_SetSendSubject(reply.get(), to);
    const char* named = self->inbox.load();
    // An empty name leaves the reply subject off, which makes an answer that arrives but names no
    // inbox.
    if (*named != '\0') kovqvMsg_SetReplySubject(reply.get(), named);
    kovqvTransport_Send(self->transport, reply.get());
  }

  kovqvTransport transport = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  kovqvEvent listener = 0;
};

// Each session gets a transport of its own. The tests hand it over and do not release it.
MReferencedTransport* inprocTransport() {
  kovqv_status status = -1;
  MReferencedTransport* transport = new MReferencedTransport(&status, nullptr, nullptr, "inproc");
  EXPECT_EQ(KOVQV_OK, status);
  return transport;
}

struct InitReceiver : kovSecDSRRSAsyncCallback {
  void onInit() override { ++inits; }
  // Atomic, as the hook runs on another thread while the test polls it.
  std::atomic<int> inits{0};
};

TEST(RequestReplySessionProbe, AnAnswerWithoutInboxFailsAndKeepsTheInboxFound) {
  ProbeAnswerer service;
  // This session probes inside its constructor, so its status and inbox can be read right away.
  kovSecRequestReplySession session(nullptr, 2000, kSubject, inprocTransport(), 1, 1);
  ASSERT_EQ(0, session.getStatus());
  EXPECT_STREQ("service.inbox.1", session.getServiceInbox().c_str());

  service.inbox = "";
  // The answer did arrive, but without an inbox it counts as a failure and must not wipe the one
  // found before.
  EXPECT_EQ(1, session.sendProbeMessage());
  EXPECT_STREQ("service.inbox.1", session.getServiceInbox().c_str());
  service.inbox = "service.inbox.2";
  EXPECT_EQ(0, session.sendProbeMessage());
  EXPECT_STREQ("service.inbox.2", session.getServiceInbox().c_str());
  // One probe from the constructor and two from sendProbeMessage.
  EXPECT_EQ(3, service.probes);

  // Asynchronously the same answer ends the probe with 1, once.
  service.inbox = "";
  // Declared before the session that reports to it, so it is destroyed after that session.
  InitReceiver receiver;
  kovSecRequestReplySession pending(&receiver, 2000, kSubject, inprocTransport(), 0, 1);
  // 32 means the probe is still under way; its outcome comes through onInit.
  EXPECT_EQ(32, pending.getFirstProbeStatus());
  // Polls for at most ten seconds, so a lost outcome fails the test instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (receiver.inits == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(1, receiver.inits);
  EXPECT_EQ(1, receiver.status);
  // This session had no earlier inbox to keep, so it stays empty.
  EXPECT_EQ(0u, pending.getServiceInbox().length());
}

TEST(RequestReplySessionProbe, TheTimeOutReachesTheBusInSeconds) {
  // The constructor takes milliseconds and the bus seconds: 250 must become 0.25 and not be cut to
  // 0 by whole-number division.
  for (const auto& c : {std::make_pair(15000, 15.0), std::make_pair(0, 0.0), std::make_pair(250, 0.25)}) {
    kovSecRequestReplySession session(nullptr, c.first, kSubject, nullptr, 1, 0);
    EXPECT_DOUBLE_EQ(c.second, session.getTimeoutSeconds()) << c.first;
    // Without a transport nothing can be probed.
    EXPECT_EQ(1, session.getStatus());
  }
}

}  // namespace
