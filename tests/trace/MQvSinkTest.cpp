// The bus sink: one message per line in the bus form with envelope, on the in-process
// transport and over NATS, the subject moved between lines, and the session it must
// find by name.
#include "trace/MQvSink.h"

#include "KovUtil/MErrorCodes.h"
#include "app/runtime/MSDKAppImpl.h"
#include "kovqv.h"
#include "message/MMarshaller.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/RaisedBy.h"
#include "tests/app/AppTestSupport.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::raisedBy;

// Traces lines through an MTrace facade mapped to an MQvSink and checks the messages that arrive
// on the bus. A test starts an application and gives it a session named "feed"; publishAndReceive
// then builds the sink from that name, opens two Listeners on the session's transport before the
// first line is traced, and compares what they unpacked. The same checks run once on the "inproc"
// transport and once against a NATS server. The last test passes names that lead to no session and
// expects the sink's constructor to throw.
class StartedApp {
 public:
  StartedApp() {
    apptest::fillValid(m_properties);
    m_app.reset(new apptest::TestApp(&m_properties));
    m_app->start(0);
  }
  ~StartedApp() { m_app->stop(); }
  apptest::TestApp& app() { return *m_app; }

 private:
  // Declared before the application, which is built from a pointer to it, so the properties are
  // destroyed after it.
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
};

struct Received {
  std::string subject;
  std::set<std::string> envelopeFields;
  // Stays -1 when the message cannot be unpacked, so the format check fails instead of comparing a
  // leftover value.
  int format = -1;
  std::string line;
  bool hasTree = false;
  std::string treeText;
};

// Listens on a subject with a queue of its own and unpacks what arrives.
class Listener {
 public:
  Listener(unsigned int transport, const char* subject) {
    kovqvQueue_Create(&m_queue);
    // The listener's own address is the closure that onMessage casts back, so the object must stay
    // where it is while the event exists. The status is kept for ok(), which the test asserts on.
    m_status = kovqvEvent_CreateListener(&m_event, m_queue, &Listener::onMessage, transport, subject, this);
  }
  ~Listener() {
    // The event goes before the queue it delivers to.
    kovqvEvent_DestroyEx(m_event, nullptr);
    kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
  }
  bool ok() const { return m_status == KOVQV_OK; }
  // Dispatches until `count` messages came or the time is up.
  void await(size_t count, double seconds = 5.0) {
    // Each round waits up to 0.05 s, so 5 seconds allow 100 rounds and 0.3 seconds allow 6.
    // Callbacks run inside the dispatch on the calling thread, hence no lock on received.
    for (int i = 0; i < static_cast<int>(seconds * 20) && received.size() < count; ++i) {
      kovqvQueue_TimedDispatch(m_queue, 0.05);
    }
  }
  std::vector<Received> received;

 private:
  static void onMessage(kovqvEvent, kovqvMsg* message, void* closure) {
    Received r;
    const char* subject = nullptr;
    if (kovqvMsg_GetSendSubject(message, &subject) == KOVQV_OK && subject != nullptr) r.subject = subject;
    // Names are read from the raw message, before the marshaller turns it into a tree, so that the
    // envelope itself can be checked.
    uint32_t count = 0;
    kovqvMsg_GetNumFields(message, &count);
    for (uint32_t i = 0; i < count; ++i) {
      kovqvMsgField field;
      if (kovqvMsg_GetFieldByIndex(message, &field, i) == KOVQV_OK && field.name != nullptr) {
        r.envelopeFields.insert(field.name);
      }
    }
    MMarshaller marshaller(0);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    if (marshaller.unpack(message, tree)) {
      r.format = tree.getMessageFormat();
      MBasicString line;
      if (tree.get("^TRACE_MESSAGE^", line)) r.line = line.c_str();
      MTree nested(M_YXQV_MESSAGE_FORMAT);
      r.hasTree = tree.get("traceData", nested);
      if (r.hasTree) r.treeText = nested.toString().c_str();
    }
    // Pushed even if unpacking failed, so a bad message shows up in the checks and not as a
    // timeout.
    static_cast<Listener*>(closure)->received.push_back(r);
  }

  kovqvQueue m_queue = 0;
  kovqvEvent m_event = 0;
  kovqv_status m_status = KOVQV_OK;
};

// Lines through the facade, a tree line, and a subject moved between lines.
void publishAndReceive(MApp& app, MQvSession& session) {
  MQvSink* sink = new MQvSink(&app, "netSink", session.getName(), "trace.A");
  EXPECT_EQ(MBasicString("Subject = trace.A"), sink->getDescription());
  EXPECT_EQ(MBasicString("netSink"), sink->getSinkName());
  // Both listeners exist before anything is traced, since a subscriber gets no message published
  // before it subscribed.
  Listener onA(session.getKovqvTransport(), "trace.A");
  Listener onB(session.getKovqvTransport(), "trace.B");
  ASSERT_TRUE(onA.ok());
  ASSERT_TRUE(onB.ok());

  MTrace trace("Adapter1.inst");
  trace.addMapping("infoRole", *sink);
  trace.info("first %d", 1);
  trace.info(MBasicString("second"));
  MTree data(M_YXQV_MESSAGE_FORMAT);
  data.append("count", 3);
  trace.info(data);
  onA.await(3);
  ASSERT_EQ(3u, onA.received.size());
  for (const Received& r : onA.received) {
    EXPECT_EQ("trace.A", r.subject);
    EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, r.format);
    EXPECT_EQ(0u, r.envelopeFields.count("^guid^"));
    EXPECT_EQ(1u, r.envelopeFields.count("^data^"));
  }
  // The stamp varies with the time of the run, so only the last seven characters, the length of
  // "first 1", are compared.
  EXPECT_EQ("first 1", onA.received[0].line.substr(onA.received[0].line.size() - 7));
  // The facade's line unchanged: the stamp and the text, no line end added.
  const std::string& second = onA.received[1].line;
  ASSERT_GT(second.size(), 7u);
  EXPECT_EQ(" second", second.substr(second.size() - 7));
  EXPECT_NE(std::string::npos, second.find(" GMT "));
  EXPECT_EQ(std::string::npos, onA.received[1].line.find('\n'));
  EXPECT_FALSE(onA.received[1].hasTree);
  EXPECT_TRUE(onA.received[2].hasTree);
  EXPECT_EQ(data.toString().c_str(), onA.received[2].treeText);

  sink->setSubjectName("trace.B");
  EXPECT_EQ(MBasicString("trace.B"), sink->getSubjectName());
  trace.info(MBasicString("moved"));
  onB.await(1);
  // Asks for a fourth message that should not come, so the full 0.3 s passes and a line still sent
  // to the old subject would be noticed.
  onA.await(4, 0.3);
  ASSERT_EQ(1u, onB.received.size());
  EXPECT_EQ("trace.B", onB.received[0].subject);
  EXPECT_EQ(3u, onA.received.size());
}

TEST(QvSink, PublishesOneMessagePerLineInProcess) {
  StartedApp started;
  MQvSession* session = new MQvSession(&started.app(), "feed", "", "", "inproc");
  publishAndReceive(started.app(), *session);
}

TEST(QvSink, PublishesOneMessagePerLineOverNats) {
  // Declared first, so the server is still there when the application stops.
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  StartedApp started;
  MQvSession* session = new MQvSession(&started.app(), "feed", "", "", server.url().c_str());
  publishAndReceive(started.app(), *session);
}

TEST(QvSink, ASessionNameThatIsNoBusSessionIsRefused) {
  StartedApp started;
  // Registers a component that exists under its name but is no session; "missing" covers a name
  // that finds nothing at all.
  new MStdioSink(&started.app(), stdout, "notASession");
  for (const char* name : {"notASession", "missing", ""}) {
    SCOPED_TRACE(name);
    const MException raised = raisedBy([&] { MQvSink sink(&started.app(), "net", name, "s"); });
    EXPECT_TRUE(raised.isCode(M_ERR_USAGE_NOT_A_SESSION));
    const MBasicString text("The session name given does not refer to a session component:");
    // With an empty name the text ends at the colon, without a trailing blank.
    EXPECT_EQ(*name != '\0' ? text + " " + name : text, raised.getDescription(0));
    EXPECT_EQ(nullptr, started.app().getComponentByName("net"));  // nothing stays registered
  }
}

}  // namespace
