// JMS sessions: construction, the application's event loop, the polling passes and the
// counts of library consumers (CTest puts the JMS client library on the search path and
// runs each test in a process of its own).
#include "JmsSubscribeSupport.h"
#include "support/RaisedBy.h"

#include "app/MDataEvent.h"
#include "jms/MJmsConnection.h"
#include "jms/MJmsConsumer.h"
#include "message/MTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using jmssub::JmsApp;
using jmssub::Keeper;
using jmssub::Sender;
using jmssub::str;
using testsupport::raisedBy;

namespace {

// The steady clock can't jump when the system time is adjusted, and the cast cuts to whole
// milliseconds: 99.9 ms counts as 99.
long long millisSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
}

// Each case lets the session's constructor raise, then checks that neither the component registry
// nor the static connection map kept anything of the half-built session.
TEST(JmsSession, ConstructionFailuresLeaveTheNameFree) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> properties;
    MJmsConnFactoryType type;
    const char* code;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"factory type 3", {}, 3, "YXSDKC-0150", nullptr},
      {"reconnect count not a number", {{"kovra.jmsreconnectcount", "abc"}}, 1, "YXSDKC-0125", nullptr},
      {"reconnect delay not a number", {{"kovra.jmsreconnectdelay", "1x"}}, 1, "YXSDKC-0125", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JmsApp app("JmsSession.Failures", 1, c.properties, false);
    MJmsConnectionSpec spec = jmssub::memSpec("JmsSession.Failures", c.type);
    // Set for every case, but only the factory type case looks for it: there the raised
    // description has to contain this name.
    spec.connFactoryName = "factoryX";
    // When a constructor throws, the language frees the memory of the new expression itself, so
    // nothing is left to delete here.
    const MException raised = raisedBy([&] { new MJmsSession(&app.app(), "broken", spec); });
    EXPECT_EQ(c.code, str(raised.getErrorCode()));
    if (c.type == 3) {
      EXPECT_NE(std::string::npos, str(raised.getDescription(0)).find("factoryX"));
      EXPECT_EQ("S/MJmsSession", str(raised.getFileName()));
    }
    EXPECT_EQ(nullptr, app.components()->getComponentByName("broken"));
    // The map is static and outlives each case's app, so an entry left by one failure would still
    // be there for the next case.
    EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
  }
}

// The suites that also run against the STOMP broker.
class JmsSessionOnBrokers : public jmssub::OnBrokers {};

// The session, the subscriber and the message are all made in onInit, before the loop polls. The
// loop then dispatches the message to the keeper, whose callback stops the application, so that
// start returns and the checks can run.
TEST_P(JmsSessionOnBrokers, StartWithTheLoopDeliversJmsMessagesToListeners) {
  // Over STOMP the destination carries the test's name, which keeps its messages apart from those
  // of other tests that use plain "orders".
  const std::string orders = overStomp() ? "JmsSession.Start.orders" : "orders";
  MAppProperties properties;
  apptest::fillValid(properties);
  apptest::TestApp app(&properties);
  Keeper keeper;
  keeper.during = [&](const MEvent&) { app.stop(); };
  app.onInit = [&](apptest::TestApp& a) {
    MJmsSession* session = new MJmsSession(&a, "jms", jmssub::memSpec("JmsSession.Start"));
    MSubscriber* sub = new MSubscriber(a.getComponentRegistry(), "sub", jmssub::endpoint(orders.c_str()), 1, 1);
    sub->addListener(&keeper);
    Sender(session->getJmsSessionImpl()).send(orders.c_str(), "<order/>");
  };
  app.start(1);
  ASSERT_EQ(1u, keeper.types.size());
  EXPECT_EQ("MJmsDataEvent", keeper.types[0]);
  EXPECT_EQ("<order/>", jmssub::bodyOf(MTree::downCast(MDataEvent::downCast(keeper.events[0].get())->getData())));
  EXPECT_EQ(6, app.getState());
}

JMS_ON_BROKERS(JmsSessionOnBrokers);

// With no subscriber there is no receive to wait in, so the 1000 ms asked for must not be spent:
// both calls together have to stay under 200 ms.
TEST(JmsSession, APassWithoutSubscribersReturnsAtOnce) {
  JmsApp app("JmsSession.Empty");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.session->nextEvent(1000));
  EXPECT_FALSE(app.impl()->processEvent());
  EXPECT_LT(millisSince(begin), 200);
}

TEST(JmsSession, TheWaitIsSplitOverTheSubscribersAndNeverBecomesNoWait) {
  struct Case {
    int subscribers;
    unsigned long waitMs;
    // Subscribers times the wait of each: 3 x 33 = 99, and 200 x 1 = 200. With many subscribers a
    // pass may therefore last longer than the wait it was given.
    long long atLeastMs;  // the receives' waits added up
    long long belowMs;
  };
  // 100 over 3: 33 each; over 200: 1 each (not 0.5 rounded to no wait); 0: no waits.
  const std::vector<Case> cases = {{3, 100, 99, 1000}, {200, 100, 200, 5000}, {3, 0, 0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.subscribers) + " subscribers, " + std::to_string(c.waitMs) + " ms");
    JmsApp app("JmsSession.Split" + std::to_string(c.subscribers) + "." + std::to_string(c.waitMs));
    Keeper keeper;
    // Nothing is sent to these queues, so each receive runs to its time-out and the measured time
    // is the sum of the waits.
    for (int i = 0; i < c.subscribers; ++i) {
      const std::string name = "s" + std::to_string(i);
      jmssub::subscriber(app, name.c_str(), jmssub::endpoint(("q" + std::to_string(i)).c_str()))->addListener(&keeper);
    }
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.session->nextEvent(c.waitMs));
    const long long took = millisSince(begin);
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, c.belowMs);
  }
}

// All four messages are queued before the first pass. A pass that began at A each time would give
// A, A, B, B; the expected A, B, A, B needs the session to remember where the last pass stopped.
TEST(JmsSession, PassesVisitTheSubscribersInTurnFromWhereTheLastStopped) {
  JmsApp app("JmsSession.RoundRobin");
  std::vector<std::string> order;
  Keeper a;
  Keeper b;
  a.during = [&](const MEvent&) { order.push_back("A"); };
  b.during = [&](const MEvent&) { order.push_back("B"); };
  jmssub::subscriber(app, "A", jmssub::endpoint("qa"))->addListener(&a);
  jmssub::subscriber(app, "B", jmssub::endpoint("qb"))->addListener(&b);
  Sender sender(app);
  for (int i = 0; i < 2; ++i) {
    sender.send("qa", "<a/>");
    sender.send("qb", "<b/>");
  }
  // Each pass dispatches one message; a busy A does not starve B.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(app.session->nextEvent(0));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B"}), order);
  // A pass returns true when it dispatched a message, so false here shows that both queues are
  // drained.
  EXPECT_FALSE(app.session->nextEvent(0));
}

// The subscriber is deleted while nextEvent is still dispatching to its listener. The library
// consumer has to stay open until that dispatch returns, and be closed and uncounted by the time
// nextEvent does.
TEST(JmsSession, AListenerDeletingItsOwnSubscriberClosesTheConsumerAfterTheDispatch) {
  JmsApp app("JmsSession.SelfDelete");
  Keeper keeper;
  // The events are not kept, since this one reads from a consumer that is closed before the test
  // ends; the keeper still records their types.
  keeper.keep = false;
  MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint("orders"));
  keeper.during = [&](const MEvent& event) {
    delete sub;
    // The event still reads its message: the library consumer is open until the
    // dispatch returns.
    EXPECT_EQ("", str(MDataEvent::downCast(&event)->getJmsCorrelationId()));
  };
  sub->addListener(&keeper);
  EXPECT_EQ(1, app.components()->getJmsSubscriberCount());
  Sender sender(app);
  sender.send("orders", "<first/>");
  // A second message shows whether the consumer took more than the one it dispatched before it was
  // closed.
  sender.send("orders", "<second/>");
  ASSERT_TRUE(app.session->nextEvent(1000));
  EXPECT_EQ(1u, keeper.types.size());
  // The session and the registry keep separate counts, and the deletion has to lower both.
  EXPECT_EQ(0, app.impl()->getSubscriberCount());
  EXPECT_EQ(0, app.components()->getJmsSubscriberCount());
  // The first was acknowledged as its event went; the second was never taken.
  EXPECT_EQ("<second/>", sender.take("orders", 500));
  // The queue is empty after the second message, so the first was not put back for redelivery when
  // its consumer closed.
  EXPECT_EQ("<none>", sender.take("orders", 50));
}

}  // namespace
