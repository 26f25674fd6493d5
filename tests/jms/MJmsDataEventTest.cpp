// JMS data events: acknowledgement, clones, the JMS headers and replies (CTest puts the
// JMS client library on the search path and runs each test in a process of its own).
#include "JmsSubscribeSupport.h"
#include "support/RaisedBy.h"

#include "app/MDataEvent.h"
#include "jms/MJmsConsumer.h"
#include "jms/MJmsDataEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using jmssub::JmsApp;
using jmssub::Keeper;
using jmssub::Sender;
using jmssub::str;
using testsupport::raisedBy;

namespace {

// An unacknowledged message shows itself by coming back after suspend and activate, so the
// listener's count tells the cases apart. For "explicit, not confirmed" the message is dispatched
// once, confirm is called 0 times, and the second activation raises the count from 1 to 2.
TEST(JmsDataEvent, DeletionAcknowledgesUnderAutoConfirmElseOnlyConfirmDoes) {
  struct Case {
    const char* name;
    bool autoConfirm;
    int confirms;       // calls of confirm in the listener
    bool comesBack;     // delivered again after the next activation
  };
  const std::vector<Case> cases = {
      {"auto-confirm", true, 0, false},
      {"explicit, not confirmed", false, 0, true},
      {"explicit, confirmed", false, 1, false},
      {"auto-confirm, confirmed twice as well", true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JmsApp app(std::string("JmsDataEvent.Ack.") + c.name);
    Keeper keeper;
    // Nothing may be kept here: a kept clone holds its message unacknowledged, as the next test
    // shows, and would hide what the deletion of the dispatched event does.
    keeper.keep = false;
    keeper.during = [&](const MEvent& event) {
      for (int i = 0; i < c.confirms; ++i) MDataEvent::downCast(&event)->confirm();
    };
    MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint("orders"));
    if (!c.autoConfirm) sub->noAutoConfirm();
    EXPECT_EQ(c.autoConfirm, sub->isAutoConfirm());
    sub->addListener(&keeper);
    Sender(app).send("orders", "<order/>");
    EXPECT_TRUE(app.serveUntil([&] { return keeper.types.size() == 1; }));
    sub->suspend();
    sub->activate();
    // A redelivery that must not happen cannot be waited for with a condition, so the dispatcher
    // runs for a fixed time before the count is read.
    app.serveFor(200);
    EXPECT_EQ(c.comesBack ? 2u : 1u, keeper.types.size());
  }
}

TEST(JmsDataEvent, ACloneOutlivesTheDispatchOwnsTheMessageAndReadsItsHeaders) {
  JmsApp app("JmsDataEvent.Clone");
  Keeper keeper;
  MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint("orders"));
  sub->addListener(&keeper);
  Sender sender(app);
  jmssub::Options tagged;
  tagged.correlationId = "c-17";
  tagged.priority = 7;
  sender.send("orders", "<tagged/>", tagged);
  sender.send("orders", "<plain/>");
  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 2; }));

  // The tagged message is both the first sent and the one of higher priority, 7 against 4, so it
  // stands at index 0 whichever of the two decides the order.
  const MJmsDataEvent* first = MJmsDataEvent::downCast(keeper.events[0].get());
  const MJmsDataEvent* second = MJmsDataEvent::downCast(keeper.events[1].get());
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ("<tagged/>", jmssub::bodyOf(MTree::downCast(first->getData())));
  EXPECT_EQ("c-17", str(first->getJmsCorrelationId()));
  EXPECT_EQ(7, first->getJmsPriority());
  EXPECT_FALSE(first->getJmsMessageId().empty());
  EXPECT_NE(str(first->getJmsMessageId()), str(second->getJmsMessageId()));
  EXPECT_EQ("", str(second->getJmsCorrelationId()));
  // The plain message was sent with untouched options; 4 is the priority JMS gives by default.
  EXPECT_EQ(4, second->getJmsPriority());

  // The clones hold both messages unacknowledged: a recovery brings them back.
  sub->suspend();
  // The first two clones stay in the keeper during the recovery, so both redelivered messages add
  // to them: 2 + 2 = 4.
  sub->activate();
  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 4; }));
  // Deleting the clones acknowledges them.
  keeper.events.clear();
  // The clones must be gone before this suspend. Were they still held, the recovery would deliver
  // the messages again and the keeper would not stay empty.
  sub->suspend();
  sub->activate();
  app.serveFor(200);
  EXPECT_TRUE(keeper.events.empty());
}

// A request with a reply-to queue, answered from the listener; what the reply queue got.
struct ReplyRun {
  std::string reply = "<none>";
  int priority = 0;
  MException raised;
  bool failed = false;
};

// Sends one request, lets the listener answer it during the dispatch, then looks at the "answers"
// queue after the given wait. An exception from sendReply ends up in the result instead of leaving
// the listener. The request carries priority 9 so that a reply of priority 4 proves the request's
// priority is not copied.
ReplyRun replyTo(const std::string& broker, const std::map<std::string, std::string>& properties,
                 unsigned long subscriberTimeoutMs, int waitBeforeTakingMs, const char* replyQueue,
                 const std::function<MTree()>& makeReply) {
  ReplyRun run;
  JmsApp app(broker, 1, properties);
  Keeper keeper;
  keeper.keep = false;
  keeper.during = [&](const MEvent& event) {
    // The reply is built outside the try, so the recorded failure can come from sendReply alone
    // and not from making the tree.
    MTree reply = makeReply();
    try {
      MDataEvent::downCast(&event)->sendReply(reply);
    } catch (const MException& e) {
      run.raised = e;
      run.failed = true;
    }
  };
  jmssub::subscriber(app, "sub", jmssub::endpoint("requests", 1, subscriberTimeoutMs))->addListener(&keeper);
  Sender sender(app);
  jmssub::Options request;
  request.replyTo = replyQueue;
  request.priority = 9;
  sender.send("requests", "<question/>", request);
  app.serveUntil([&] { return !keeper.types.empty(); });
  // The dispatcher goes on running while the reply ages: after 600 ms a reply with a time-to-live
  // of 300 ms has expired.
  app.serveFor(waitBeforeTakingMs);
  run.reply = sender.take("answers", 100, &run.priority);
  return run;
}

MTree jmsTree(const char* body) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  tree.setTextBody(body, static_cast<unsigned>(std::string(body).size()));
  return tree;
}

TEST(JmsDataEvent, AReplyGoesToTheReplyToWithPriorityFourAndTheConfiguredTimeToLive) {
  const auto answer = [] { return jmsTree("<answer/>"); };
  struct Case {
    const char* name;
    std::map<std::string, std::string> properties;
    unsigned long subscriberTimeoutMs;
    bool arrives;  // after 600 ms
  };
  // The last part of the property name is matched with the subscriber's name, "sub" in replyTo.
  // With time-out 300 and "sub" set to 0 the reply has no limit and survives the 600 ms; the same
  // 0 under "other" changes nothing, so the 300 ms apply and the reply is gone.
  const std::vector<Case> cases = {
      {"no time-to-live", {}, 0, true},
      {"the subscriber's time-out", {}, 300, false},
      {"the property wins, also with 0", {{"kovra.jmsReplyTimeout.sub", "0"}}, 300, true},
      {"the property of another subscriber", {{"kovra.jmsReplyTimeout.other", "0"}}, 300, false},
      {"the property alone", {{"kovra.jmsReplyTimeout.sub", "300"}}, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case a broker name of its own, so a reply left by one case cannot be
    // taken by the next.
    const ReplyRun run =
        replyTo("JmsDataEvent.Reply" + std::to_string(n++), c.properties, c.subscriberTimeoutMs, 600, "answers", answer);
    EXPECT_FALSE(run.failed) << run.raised.getDescription(0).c_str();
    EXPECT_EQ(c.arrives ? "<answer/>" : "<none>", run.reply);
    if (c.arrives) {
      EXPECT_EQ(4, run.priority);
    }
  }
}

TEST(JmsDataEvent, AReplyThatCannotGoRaisesBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> properties;
    const char* replyQueue;
    std::function<MTree()> reply;
    const char* code;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"time-to-live not a number", {{"kovra.jmsReplyTimeout.sub", "abc"}}, "answers",
       [] { return jmsTree("<answer/>"); }, "YXSDKC-0125", nullptr},
      {"no reply-to", {}, nullptr, [] { return jmsTree("<answer/>"); }, "YXSDKC-0151",
       "JMS Error: The message does not have reply destination set into it "},
      {"a bus tree", {}, "answers", [] { return MTree(M_YXQV_MESSAGE_FORMAT); }, "YXSDKC-0101", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReplyRun run = replyTo("JmsDataEvent.NoReply" + std::to_string(n++), c.properties, 0, 0, c.replyQueue,
                                 c.reply);
    // The code and description below mean something only if an exception was recorded, so the case
    // ends here without one.
    ASSERT_TRUE(run.failed);
    EXPECT_EQ(c.code, str(run.raised.getErrorCode()));
    // A null description marks a case whose text is not compared.
    if (c.description != nullptr) {
      EXPECT_EQ(c.description, str(run.raised.getDescription(0)));
    }
    EXPECT_EQ("<none>", run.reply);
  }
}

}  // namespace
