// The connection half's entry points with their first allocation failing, then their
// second, and so on until a call needs no more: each answers KOVDLX_NO_MEMORY or its
// ordinary status, and a call that failed did nothing: a send delivered to no one, a
// receive left its message waiting, a failed creation made nothing to close.
#include "kovdlxBrokerSupport.h"
#include "support/FailingAllocator.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs `call` with the allocation after `skip` successful ones failing (-1: none).
template <class F>
kovdlx_status armed(long skip, F call) {
  // A negative skip arms nothing, which is how the baseline run sees ordinary allocation; skip 0
  // makes the very first allocation inside the call fail.
  if (skip >= 0) failing_alloc::failAfter(skip);
  const kovdlx_status s = call();
  // Disarming straight after the call keeps the failure out of the checks and clean-up that
  // follow, which allocate too.
  failing_alloc::disarm();
  return s;
}

// An entry is run again and again against the same broker, so its run must close what it made and
// take back what it sent. Anything left over would be met by the next run or by the next entry.
struct Entry {
  const char* name;
  // Runs the call once with the given skip and checks what a failure must leave.
  std::function<kovdlx_status(long skip)> run;
};

// Raises skip by one per run until no allocation fails. A call that allocates three times fails at
// skip 0, 1 and 2; at skip 3 fired() stays false, the status must equal the baseline, and the loop
// ends.
void exhaust(const Entry& e) {
  const kovdlx_status ordinary = e.run(-1);
  for (long skip = 0;; ++skip) {
    // The bound ends an entry that would otherwise go on failing for ever. A fatal assertion
    // returns from this function only, so the remaining entries still run.
    ASSERT_LT(skip, 10000) << e.name;
    const kovdlx_status s = e.run(skip);
    if (!failing_alloc::fired()) {
      EXPECT_EQ(ordinary, s) << e.name;
      return;
    }
    // The ordinary status is accepted as well, because a call may get over a failed allocation and
    // still finish its work. A third status would blame the failure on something else.
    EXPECT_TRUE(s == KOVDLX_NO_MEMORY || s == ordinary) << e.name << " with allocation " << skip << " failing: " << s;
  }
}

}  // namespace

TEST(KovdlxBrokerBarrier, EveryEntryPointAnswersAFailedAllocationWithAStatusAndDoesNothingHalfway) {
  OwnedConnection c("mem://KovdlxBrokerBarrier");
  // The connection, sessions, destinations and consumers are made once, unarmed, and every entry
  // borrows them by reference. An entry closes only the handles it creates itself.
  OwnedSession qs(c, KOVDLX_QUEUE), ts(c, KOVDLX_TOPIC);
  // Recover needs a message that was received and not acknowledged, which a session in auto mode
  // would not leave behind.
  OwnedSession individual(c, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
  // These names have 25 characters or more, past the 15 or 22 that common standard libraries store
  // inside a std::string, so each copy of one is an allocation that can be made to fail.
  OwnedDestination q(KOVDLX_QUEUE, "a.queue.name.beyond.small.strings"), t(KOVDLX_TOPIC, "a.topic.name.beyond.small");
  OwnedProducer sender(qs, KOVDLX_QUEUE), publisher(ts, KOVDLX_TOPIC);
  // sub2's selector matches the yx_type of 2 set on msg below, so both subscribers must see each
  // successful publish.
  OwnedConsumer check(receiver(qs, q)), sub1(subscriber(ts, t)), sub2(subscriber(ts, t, "yx_type = 2"));
  OwnedMsg msg;
  kovdlxTextMsg_SetText(msg, "body");
  kovdlxMsg_SetShortProperty(msg, "yx_type", 2);
  const std::string directory = ::testing::TempDir() + "kovdlx-barrier-directory";
  // The stream is a temporary and closes at the end of this statement, so the two lines are in the
  // file before a lookup opens it.
  std::ofstream(directory) << "F factory mem://KovdlxBrokerBarrier\n$queues:q queue q\n";

  const std::vector<Entry> entries = {
      {"kovdlxConnectionFactory_Create",
       [&](long skip) {
         __kovdlxConnectionFactory* f = nullptr;
         // Creation reports failure by a null pointer only; the lambda turns that into the status
         // exhaust compares.
         const kovdlx_status s = armed(skip, [&] {
           f = kovdlxConnectionFactory_Create();
           return f != nullptr ? KOVDLX_OK : KOVDLX_NO_MEMORY;
         });
         if (f != nullptr) kovdlxConnectionFactory_Destroy(f);
         return s;
       }},
      {"kovdlxConnectionFactory_SetServerURL, CreateConnection, Connection_Start, Connection_Close",
       [&](long skip) {
         __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
         kovdlx_status s = armed(skip, [&] { return kovdlxConnectionFactory_SetServerURL(f, "mem://KovdlxBrokerBarrier.other"); });
         __kovdlxConnection* made = nullptr;
         // Each armed step starts counting afresh with the same skip and runs only if the one
         // before it succeeded. As skip grows, steps with few allocations pass and the failure
         // moves on to those with more.
         if (s == KOVDLX_OK) s = armed(skip, [&] { return kovdlxConnectionFactory_CreateConnection(f, &made, "u", "p"); });
         if (s == KOVDLX_OK) s = armed(skip, [&] { return kovdlxConnection_Start(made); });
         // The connection exists even if Start failed, so it is closed either way. The status of
         // the close counts only when nothing failed earlier, so it can't hide the first failure.
         if (made != nullptr) {
           const kovdlx_status closed = armed(skip, [&] { return kovdlxConnection_Close(made); });
           if (s == KOVDLX_OK) s = closed;
         }
         kovdlxConnectionFactory_Destroy(f);
         return s;
       }},
      {"kovdlxConnectionFactory_CreateConnectionSSL with an SSL set",
       [&](long skip) {
         __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
         // Setting the URL is not armed here, so a failure can only come from the SSL set or from
         // the connection made with it.
         kovdlxConnectionFactory_SetServerURL(f, "mem://KovdlxBrokerBarrier");
         __kovdlxSSLParams* ssl = nullptr;
         kovdlx_status s = armed(skip, [&] {
           ssl = kovdlxSSLParams_Create();
           return ssl != nullptr ? KOVDLX_OK : KOVDLX_NO_MEMORY;
         });
         if (s == KOVDLX_OK) s = armed(skip, [&] { return kovdlxSSLParams_AddTrustedCertFile(ssl, "a.certificate.file.pem", 0); });
         __kovdlxConnection* made = nullptr;
         if (s == KOVDLX_OK) {
           s = armed(skip, [&] { return kovdlxConnectionFactory_CreateConnectionSSL(f, &made, "u", "p", ssl, "pw"); });
         }
         if (made != nullptr) kovdlxConnection_Close(made);
         kovdlxConnectionFactory_Destroy(f);
         return s;
       }},
      {"kovdlxLookupContext_Create, Lookup, Destroy",
       [&](long skip) {
         __kovdlxLookupContext* context = nullptr;
         kovdlx_status s = armed(skip, [&] { return kovdlxLookupContext_Create(&context, directory.c_str(), nullptr, nullptr); });
         if (s != KOVDLX_OK) return s;
         void* object = nullptr;
         s = armed(skip, [&] { return kovdlxLookupContext_Lookup(context, "$queues:q", &object); });
         // The lookup hands back an untyped pointer; the directory file binds this name to a
         // queue, which is why it is destroyed as a destination.
         if (object != nullptr) kovdlxDestination_Destroy(static_cast<__kovdlxDestination*>(object));
         kovdlxLookupContext_Destroy(context);
         return s;
       }},
      {"kovdlxQueueConnection_CreateQueueSession, Session_Close",
       [&](long skip) {
         __kovdlxSession* s = nullptr;
         const kovdlx_status status = armed(skip, [&] {
           return kovdlxQueueConnection_CreateQueueSession(c, &s, KOVDLX_FALSE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
         });
         if (s != nullptr) {
           // Closing gets no allowance for KOVDLX_NO_MEMORY: it must succeed even while its own
           // allocations fail.
           EXPECT_EQ(KOVDLX_OK, armed(skip, [&] { return kovdlxSession_Close(s); }));
         }
         return status;
       }},
      {"kovdlxQueueSession_CreateTemporaryQueue, DeleteTemporaryQueue",
       [&](long skip) {
         __kovdlxDestination* temp = nullptr;
         kovdlx_status s = armed(skip, [&] { return kovdlxQueueSession_CreateTemporaryQueue(qs, &temp); });
         if (temp != nullptr) s = armed(skip, [&] { return kovdlxQueueSession_DeleteTemporaryQueue(qs, temp); });
         return s;
       }},
      {"kovdlxQueueSession_CreateSender, MsgProducer_Close",
       [&](long skip) {
         __kovdlxMsgProducer* p = nullptr;
         const kovdlx_status s = armed(skip, [&] { return kovdlxQueueSession_CreateSender(qs, &p, q); });
         if (p != nullptr) kovdlxMsgProducer_Close(p);
         return s;
       }},
      {"kovdlxQueueSession_CreateReceiver with a selector",
       [&](long skip) {
         __kovdlxMsgConsumer* r = nullptr;
         const kovdlx_status s = armed(skip, [&] {
           // IN, LIKE, BETWEEN, AND and OR together take the failing allocation through many more
           // steps of reading a selector than a single comparison would.
           return kovdlxQueueSession_CreateReceiver(qs, &r, q, "yx_type IN ('1', '2') AND name LIKE 'a%' OR n BETWEEN 1 AND 2");
         });
         if (r != nullptr) kovdlxMsgConsumer_Close(r);
         return s;
       }},
      {"kovdlxTopicSession_CreateDurableSubscriber, Unsubscribe",
       [&](long skip) {
         __kovdlxMsgConsumer* d = nullptr;
         kovdlx_status s = armed(skip, [&] {
           return kovdlxTopicSession_CreateDurableSubscriber(ts, &d, t, "a.durable.name.beyond.small", "yx_type = 2", KOVDLX_FALSE);
         });
         if (d != nullptr) {
           // The consumer has to close first, since unsubscribing a name with an open consumer
           // answers KOVDLX_IN_USE.
           kovdlxMsgConsumer_Close(d);
           s = armed(skip, [&] { return kovdlxTopicSession_Unsubscribe(ts, "a.durable.name.beyond.small"); });
           // A failed unsubscribe kept the subscription.
           if (s == KOVDLX_NO_MEMORY) kovdlxTopicSession_Unsubscribe(ts, "a.durable.name.beyond.small");
         }
         // Holds on both paths: a failed creation registered no name, and a successful one has
         // been unsubscribed by now.
         EXPECT_EQ(KOVDLX_NOT_FOUND, kovdlxTopicSession_Unsubscribe(ts, "a.durable.name.beyond.small"));
         return s;
       }},
      {"kovdlxQueueSender_SendToQueueEx: a failed send delivers nothing",
       [&](long skip) {
         const kovdlx_status s = armed(skip, [&] { return kovdlxQueueSender_SendToQueueEx(sender, q, msg, 1, 4, 1000000); });
         // Reading here also empties the queue, so a message from one run can't pass for the
         // result of the next.
         EXPECT_EQ(s == KOVDLX_OK ? "body" : "<none>", nextText(check));
         return s;
       }},
      {"kovdlxTopicPublisher_PublishToTopicEx: every subscriber or none",
       [&](long skip) {
         const kovdlx_status s = armed(skip, [&] { return kovdlxTopicPublisher_PublishToTopicEx(publisher, t, msg, 1, 4, 0); });
         const std::string expected = s == KOVDLX_OK ? "body" : "<none>";
         EXPECT_EQ(expected, nextText(sub1));
         EXPECT_EQ(expected, nextText(sub2));
         return s;
       }},
      {"kovdlxMsgConsumer_ReceiveNoWait, Msg_Acknowledge, Session_Recover: a failed receive leaves the message",
       [&](long skip) {
         OwnedConsumer r(receiver(individual, q));
         // The send is not armed, so exactly one message is waiting when the armed receive starts.
         kovdlxQueueSender_SendToQueueEx(sender, q, msg, 1, 4, 0);
         __kovdlxMsg* got = nullptr;
         kovdlx_status s = armed(skip, [&] { return kovdlxMsgConsumer_ReceiveNoWait(r, &got); });
         if (got == nullptr) {
           // After a failed receive the same message must come from an unarmed one. Acknowledging
           // it then leaves the queue empty for the next run.
           EXPECT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &got)) << "still waiting";
           OwnedMsg waiting(got);
           kovdlxMsg_Acknowledge(got);
           return s;
         }
         OwnedMsg owned(got);
         // Recover must answer KOVDLX_OK whatever allocation fails, and the message must then
         // arrive a second time. got is overwritten by that receive, while owned still holds the
         // first handle.
         s = armed(skip, [&] { return kovdlxSession_Recover(individual); });
         EXPECT_EQ(KOVDLX_OK, s);
         EXPECT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &got));
         OwnedMsg again(got);
         // The status is computed before again, owned and r are destroyed, so the message and its
         // consumer still exist during the acknowledgement.
         return armed(skip, [&] { return kovdlxMsg_Acknowledge(got); });
       }},
  };
  for (const Entry& e : entries) exhaust(e);
  // Catches what the single runs can miss, such as a message that a failed call left in the queue
  // after all.
  EXPECT_EQ("<none>", nextText(check));
  std::remove(directory.c_str());
}
