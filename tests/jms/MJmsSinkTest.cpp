// The JMS trace sink: each trace line, alone or with a tree, as one message on its
// destination; what it refuses to be built on; and how send failures reach the caller.
#include "JmsSubscribeSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MDataEvent.h"
#include "jms/MJmsSink.h"
#include "support/RaisedBy.h"
#include "trace/MTrace.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using jmssub::JmsApp;
using jmssub::Keeper;
using jmssub::str;
using testsupport::raisedBy;

// An event that carries no data gets a placeholder, so the texts keep the number and order of the
// events.
std::vector<std::string> bodies(const Keeper& keeper) {
  std::vector<std::string> texts;
  for (const auto& event : keeper.events) {
    const MDataEvent* data = MDataEvent::downCast(event.get());
    texts.push_back(data != nullptr ? jmssub::bodyOf(MTree::downCast(data->getData())) : "<not data>");
  }
  return texts;
}

// A null body leaves the tree without any text body, which is how the tests build the empty tree.
MTree jmsTree(const char* body) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  if (body != nullptr) tree.setTextBody(body, 0);
  return tree;
}

// Four writes should arrive and the two refused trees should not. The texts show the format: the
// line follows "traceMessage=", and a tree adds ";traceData=" with its body, even when that body
// is missing.
TEST(JmsSink, LinesAndLinesWithATreeArriveAsTraceMessages) {
  JmsApp app("JmsSink.Lines");
  Keeper keeper;
  jmssub::subscriber(app, "sub", jmssub::endpoint("trace.lines"))->addListener(&keeper);
  MJmsSink* sink = new MJmsSink(&app.app(), "sink", "jms", "trace.lines");
  EXPECT_EQ(sink, MJmsSink::downCast(app.components()->getComponentByName("sink")));
  // The sink has to be reachable by both casts, directly from the component and by way of the
  // general sink type.
  EXPECT_EQ(sink, MJmsSink::downCast(MSink::downCast(app.components()->getComponentByName("sink"))));
  EXPECT_EQ("Destination name = trace.lines", str(sink->getDescription()));

  sink->write("plain line");
  sink->write("with tree", jmsTree("<order id=\"1\"/>"));
  sink->write("empty tree", jmsTree(nullptr));
  // Other forms carry no text body to add: refused before anything is sent.
  for (MMessageFormat format : {M_QV_MESSAGE_FORMAT, M_YXQV_MESSAGE_FORMAT}) {
    const MException refused = raisedBy([&] { sink->write("bus tree", MTree(format)); });
    EXPECT_EQ("YXSDKC-0120", str(refused.getErrorCode()));
  }
  // Through the facade as well: the stamped line is the message's line.
  app.app().getTrace()->addMapping("jmsRole", *sink);
  // The facade stamps the line before the sink gets it, so the checks look only for the prefix and
  // for the text somewhere after it.
  app.app().getTrace()->trace("jmsRole", "%s", "from the facade");

  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() >= 4; }));
  // Serving goes on after the fourth message so that a surplus one, such as a refused tree sent
  // after all, would arrive and break the count of four.
  app.serveFor(100);
  const std::vector<std::string> got = bodies(keeper);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ("traceMessage=plain line", got[0]);
  EXPECT_EQ("traceMessage=with tree;traceData=<order id=\"1\"/>", got[1]);
  EXPECT_EQ("traceMessage=empty tree;traceData=", got[2]);
  EXPECT_EQ(0u, got[3].find("traceMessage=")) << got[3];
  EXPECT_NE(std::string::npos, got[3].find("from the facade")) << got[3];
}

// A session of another transport and a name that no component has are refused with the same error.
// The constructor raises, and the name "sink" must be unregistered after each attempt.
TEST(JmsSink, OnlyAJmsSessionCarriesASinkAndARefusedNameStaysFree) {
  JmsApp app("JmsSink.Sessions");
  new MQvSession(&app.app(), "bus", "", "", "inproc");
  for (const char* session : {"bus", "nothing"}) {
    SCOPED_TRACE(session);
    const MException refused = raisedBy([&] { new MJmsSink(&app.app(), "sink", session, "d"); });
    EXPECT_EQ("YXSDKC-0095", str(refused.getErrorCode()));
    EXPECT_EQ(std::string("The session name given does not refer to a session component: ") + session,
              str(refused.getDescription(0)));
    EXPECT_EQ(nullptr, app.components()->getComponentByName("sink"));
  }
  // The same name now succeeds with a JMS session, which shows that the two refusals did not use
  // it up.
  EXPECT_NE(nullptr, new MJmsSink(&app.app(), "sink", "jms", "d"));
}

// Each destination has its own subscriber and keeper, so a message that went to the wrong one
// would show up in the other's list.
TEST(JmsSink, ANewDestinationTakesLaterMessagesWhileTheDescriptionKeepsTheFirst) {
  JmsApp app("JmsSink.Destination");
  Keeper first, second;
  jmssub::subscriber(app, "first", jmssub::endpoint("trace.first"))->addListener(&first);
  jmssub::subscriber(app, "second", jmssub::endpoint("trace.second"))->addListener(&second);
  MJmsSink* sink = new MJmsSink(&app.app(), "sink", "jms", "trace.first");
  sink->write("one");
  sink->setDestinationName("trace.second");
  sink->write("two");
  // The sum is awaited because the two messages come through different subscribers, and either may
  // be dispatched first.
  EXPECT_TRUE(app.serveUntil([&] { return first.events.size() + second.events.size() >= 2; }));
  app.serveFor(100);
  EXPECT_EQ(std::vector<std::string>{"traceMessage=one"}, bodies(first));
  EXPECT_EQ(std::vector<std::string>{"traceMessage=two"}, bodies(second));
  // Changing the destination redirects messages only: the getter, like the description, still
  // answers with the name given to the constructor.
  EXPECT_EQ("trace.first", str(sink->getDestinationName()));
  EXPECT_EQ("Destination name = trace.first", str(sink->getDescription()));
}

// Three stages: a sink that loses its destination after construction, one that never had a usable
// producer, and a trace role mapped to a failing and a working sink together.
TEST(JmsSink, SendFailuresNameTheSinkAndASinkWithoutProducerRaisesWhyOnEveryWrite) {
  JmsApp app("JmsSink.Failures");
  // A destination the library refuses: dropped by the sink, which then cannot send.
  MJmsSink* sink = new MJmsSink(&app.app(), "sink", "jms", "trace.ok");
  // The refused name raises nothing here; the caller hears of it at the next write.
  sink->setDestinationName("");
  const MException failed = raisedBy([&] { sink->write("lost"); });
  EXPECT_EQ("YXSDKC-0151", str(failed.getErrorCode()));
  // A find result of 0 means that the description starts with this text. The sink's name stands in
  // front of the library's own error, so a reader can tell which sink failed.
  EXPECT_EQ(0u, str(failed.getDescription(0)).find("JMS Error: networkSink sink: JMS Error: Failed to send message"))
      << str(failed.getDescription(0));

  // A producer that could not be built at all.
  MJmsSink* broken = new MJmsSink(&app.app(), "broken", "jms", "");
  // A valid name given later does not repair the sink: the constructor's failure is kept and
  // raised by each write, which is why the loop writes twice.
  broken->setDestinationName("trace.ok");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const MException why = raisedBy([&] { broken->write("line", jmsTree("<x/>")); });
    EXPECT_EQ("YXSDKC-0151", str(why.getErrorCode()));
    EXPECT_EQ(0u, str(why.getDescription(0)).find("JMS Error: networkSink broken: JMS Error: "))
        << str(why.getDescription(0));
  }
  EXPECT_EQ("Destination name = ", str(broken->getDescription()));

  // The facade reports a failing sink and goes on with the others.
  Keeper keeper;
  jmssub::subscriber(app, "sub", jmssub::endpoint("trace.ok"))->addListener(&keeper);
  MJmsSink* working = new MJmsSink(&app.app(), "working", "jms", "trace.ok");
  // The failing sink is mapped ahead of the working one, so the message that arrives below shows
  // that its error did not end the round.
  app.app().getTrace()->addMapping("r", *broken);
  app.app().getTrace()->addMapping("r", *working);
  // The facade reports the failure on standard error instead of raising it, so the output is
  // captured around this one call.
  testing::internal::CaptureStderr();
  app.app().getTrace()->trace("r", "%s", "still traced");
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, reported.find("networkSink broken: ")) << reported;
  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 1; }));
}

}  // namespace
