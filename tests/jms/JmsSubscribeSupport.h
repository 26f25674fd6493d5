// A started application with a JMS session on an in-process broker, the endpoint
// specifications of JMS subscribers, and messages put on with the client library's own
// calls, for the tests of JMS sessions, consumers and data events.
#ifndef TESTS_JMS_JMSSUBSCRIBESUPPORT_H
#define TESTS_JMS_JMSSUBSCRIBESUPPORT_H

#include "app/AppTestSupport.h"
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "jms/MJms_LibMgr.h"
#include "message/MMarshaller.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jmssub {

inline std::string str(const MBasicString& s) { return s.c_str(); }

// The brokers the suites named "...OnBrokers" run against: the one inside the process
// ("mem://", in test_jms), and the STOMP broker test_jms_stomp starts for its run.
enum class Backend { InProcess, Stomp };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Stomp ? "tcp" : "mem";
}

// The STOMP broker's "tcp://" URL, set by the program that started it.
inline std::string& stompUrl() {
  static std::string url;
  return url;
}

// The backend of the running test; a test that is not parameterised runs in-process.
inline Backend& currentBackend() {
  static Backend backend = Backend::InProcess;
  return backend;
}

class OnBrokers : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { currentBackend() = GetParam(); }
  void TearDown() override { currentBackend() = Backend::InProcess; }
  bool overStomp() const { return GetParam() == Backend::Stomp; }
};

// A connection spec for the in-process broker of that name, or for the STOMP broker.
inline MJmsConnectionSpec memSpec(const std::string& broker, MJmsConnFactoryType type = 1) {
  MJmsConnectionSpec spec;
  spec.serverUrl = (currentBackend() == Backend::Stomp ? stompUrl() : "mem://" + broker).c_str();
  spec.connFactoryType = type;
  return spec;
}

// An application started without an event loop, and a JMS session "jms" on a broker of
// the test's own.
class JmsApp {
 public:
  // Without `withSession` the application has no session yet; `threaded` makes its locks
  // real for threads of the test's own.
  explicit JmsApp(const std::string& broker, MJmsConnFactoryType type = 1,
                  const std::map<std::string, std::string>& properties = {}, bool withSession = true,
                  bool threaded = false) {
    apptest::fillValid(m_properties);
    m_properties.setMultiThreaded(threaded);
    m_properties.setAppName("TestApp");
    m_properties.set(MAppProperties::INSTANCEID, "inst");
    for (const auto& p : properties) m_properties.set(p.first.c_str(), p.second.c_str());
    m_app.reset(new apptest::TestApp(&m_properties));
    m_app->start(0);
    if (withSession) session = new MJmsSession(m_app.get(), "jms", memSpec(broker, type));
    if (currentBackend() == Backend::Stomp) m_prefix = broker + ".";
  }
  ~JmsApp() { m_app->stop(); }
  JmsApp(const JmsApp&) = delete;
  JmsApp& operator=(const JmsApp&) = delete;

  apptest::TestApp& app() { return *m_app; }
  MComponentRegistry* components() { return m_app->getComponentRegistry(); }
  MJmsSessionImpl* impl() { return session->getJmsSessionImpl(); }
  // Steps of the application's event loop until `done` holds or the time is up.
  bool serveUntil(const std::function<bool()>& done, int limitMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      m_app->nextEvent(20);
    }
    return true;
  }
  void serveFor(int ms) {
    serveUntil([] { return false; }, ms);
  }
  // The destination or durable subscription `name` of this application: over the STOMP
  // broker, which every test of the program shares, named after the application's broker
  // name, so that what one test leaves behind never reaches another.
  std::string dest(const std::string& name) const { return m_prefix + name; }

  MJmsSession* session = nullptr;  // the registry's

 private:
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
  std::string m_prefix;
};

inline MJmsEndpointSpec endpoint(const char* destination, int mode = 1, unsigned long timeoutMs = 0) {
  MJmsEndpointSpec spec;
  spec.setSessionName("jms");
  spec.setDestinationName(destination);
  spec.setDeliveryMode(mode);
  spec.setTimeout(timeoutMs);
  return spec;
}

// A subscriber of the registry, activated by its first listener.
inline MSubscriber* subscriber(JmsApp& app, const char* name, const MJmsEndpointSpec& spec) {
  return new MSubscriber(app.components(), name, spec, 1, 1);
}

// What a sent message carries besides its body.
struct Options {
  std::string correlationId;
  const char* replyTo = nullptr;  // a queue's name, or a topic's with replyToTopic
  bool replyToTopic = false;
  std::map<std::string, std::string> properties;
  int priority = 4;
};

// Puts messages on with the library's own calls, on a library session of the JMS
// session's shared connection.
class Sender {
 public:
  explicit Sender(MJmsSessionImpl* session) : m_session(session->createSession(KOVDLX_AUTO_ACKNOWLEDGE)) {}
  explicit Sender(JmsApp& app) : Sender(app.impl()) {}
  ~Sender() { MJms_LibMgr::s_kovdlxSession_Close(m_session); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // An enveloped message (the kit's JMS envelope around the text body).
  void send(const char* destination, const std::string& body, const Options& options = Options(), bool topic = false) {
    MTree tree(M_XMLJMS_MESSAGE_FORMAT);
    tree.setTextBody(body.c_str(), static_cast<unsigned>(body.size()));
    MMarshaller(false).packJMS(tree);
    put(destination, tree.to_kovjmsMsg(), options, topic);
  }
  // A text message without the envelope.
  void sendRaw(const char* destination, const std::string& body, bool topic = false) {
    __kovdlxMsg* message = nullptr;
    ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_Create(&message));
    MJms_LibMgr::s_kovdlxTextMsg_SetText(message, body.c_str());
    put(destination, message, Options(), topic);
    MJms_LibMgr::s_kovdlxMsg_Destroy(message);
  }
  // Takes one message from a queue (0 ms: no wait); its text, or "<none>".
  std::string take(const char* queue, long long waitMs, int* priority = nullptr) {
    __kovdlxDestination* destination = nullptr;
    MJms_LibMgr::s_kovdlxQueue_Create(&destination, queue);
    __kovdlxMsgConsumer* consumer = nullptr;
    MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(m_session, &consumer, destination, nullptr);
    __kovdlxMsg* message = nullptr;
    MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(consumer, &message, waitMs > 0 ? waitMs : 1);
    std::string text = "<none>";
    if (message != nullptr) {
      const char* body = nullptr;
      MJms_LibMgr::s_kovdlxTextMsg_GetText(message, &body);
      text = body != nullptr ? body : "";
      if (priority != nullptr) MJms_LibMgr::s_kovdlxMsg_GetPriority(message, priority);
      MJms_LibMgr::s_kovdlxMsg_Destroy(message);
    }
    MJms_LibMgr::s_kovdlxMsgConsumer_Close(consumer);
    MJms_LibMgr::s_kovdlxQueue_Destroy(destination);
    return text;
  }

 private:
  void put(const char* name, __kovdlxMsg* message, const Options& options, bool topic) {
    __kovdlxDestination* destination = nullptr;
    ASSERT_EQ(0, topic ? MJms_LibMgr::s_kovdlxTopic_Create(&destination, name)
                       : MJms_LibMgr::s_kovdlxQueue_Create(&destination, name));
    if (!options.correlationId.empty()) {
      MJms_LibMgr::s_kovdlxMsg_SetCorrelationID(message, options.correlationId.c_str());
    }
    for (const auto& p : options.properties) {
      MJms_LibMgr::s_kovdlxMsg_SetStringProperty(message, p.first.c_str(), p.second.c_str());
    }
    if (options.replyTo != nullptr) {
      __kovdlxDestination* reply = nullptr;
      MJms_LibMgr::s_kovdlxDestination_Create(&reply, options.replyToTopic ? KOVDLX_TOPIC : KOVDLX_QUEUE,
                                              options.replyTo);
      MJms_LibMgr::s_kovdlxMsg_SetReplyTo(message, reply);
      MJms_LibMgr::s_kovdlxDestination_Destroy(reply);
    }
    __kovdlxMsgProducer* producer = nullptr;
    if (topic) {
      ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTopicSession_CreatePublisher(m_session, &producer, destination));
      ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTopicPublisher_PublishEx(producer, message, 1, options.priority, 0));
    } else {
      ASSERT_EQ(0, MJms_LibMgr::s_kovdlxQueueSession_CreateSender(m_session, &producer, destination));
      ASSERT_EQ(0, MJms_LibMgr::s_kovdlxQueueSender_SendEx(producer, message, 1, options.priority, 0));
    }
    MJms_LibMgr::s_kovdlxMsgProducer_Close(producer);
    MJms_LibMgr::s_kovdlxDestination_Destroy(destination);
  }

  __kovdlxSession* m_session;
};

// The text body of an event's data tree, or "<none>".
inline std::string bodyOf(const MTree* tree) {
  const char* text = nullptr;
  unsigned length = 0;
  return tree != nullptr && tree->getTextBody(text, length) ? std::string(text, length) : "<none>";
}

// Keeps a clone of every event; an action may run inside onEvent.
class Keeper : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    types.push_back(event.getType().c_str());
    if (during) during(event);
    if (keep) events.emplace_back(event.clone());
  }
  std::vector<std::string> types;
  std::vector<std::unique_ptr<MEvent>> events;
  std::function<void(const MEvent&)> during;
  bool keep = true;
};

}  // namespace jmssub

// Runs a suite of jmssub::OnBrokers in-process in test_jms, and over the STOMP broker in
// test_jms_stomp, which compiles the same sources with JMS_TESTS_OVER_STOMP.
#ifdef JMS_TESTS_OVER_STOMP
#define JMS_ON_BROKERS(suite) \
  INSTANTIATE_TEST_SUITE_P(Stomp, suite, ::testing::Values(jmssub::Backend::Stomp), jmssub::backendName)
#else
#define JMS_ON_BROKERS(suite) \
  INSTANTIATE_TEST_SUITE_P(InProcess, suite, ::testing::Values(jmssub::Backend::InProcess), jmssub::backendName)
#endif

#endif
