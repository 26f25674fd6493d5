// A started application (which makes its advisory component and configuration), and a
// raw bus listener that keeps what arrives on one subject, for the advisory tests.
#ifndef TESTS_TRACE_ADVISORYTESTSUPPORT_H
#define TESTS_TRACE_ADVISORYTESTSUPPORT_H

#include "app/MAppProperties.h"
#include "kovqv.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "tests/app/AppTestSupport.h"
#include "trace/MAdvisory.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace advisorytest {

// The configuration URL of an application of that name in the default repository, whose
// configuration document is named after the application; made on first use, with the
// element given or a bare one.
inline std::string configurationOf(const std::string& appName, const KovRepoAssoc* element = nullptr) {
  if (appName == "TestApp") return "inst";
  static std::set<std::string> made;
  const std::string path = "/advisory/" + appName;
  if (made.insert(appName).second) {
    KovRepoAssoc bare;
    bare.append(MBasicString("description"), MBasicString("advisory test"));
    bare.append(MBasicString("startup"), apptest::withoutMicroAgents());
    apptest::defaultRepository().addConfiguration(path, appName.c_str(), element != nullptr ? *element : bare);
  }
  return path;
}

class AdvisoryApp {
 public:
  explicit AdvisoryApp(const char* appName = "TestApp", const char* instanceId = "inst", bool threaded = false,
                       const std::function<void(apptest::TestApp&)>& beforeStart = nullptr) {
    const std::string url = configurationOf(appName);
    apptest::fillValid(m_properties, url.c_str());
    m_properties.setAppName(appName);
    m_properties.set(MAppProperties::INSTANCEID, instanceId);
    m_properties.setMultiThreaded(threaded);
    m_app.reset(new apptest::TestApp(&m_properties));
    if (beforeStart) beforeStart(*m_app);
    m_app->start(0);
  }
  ~AdvisoryApp() { m_app->stop(); }
  AdvisoryApp(const AdvisoryApp&) = delete;
  AdvisoryApp& operator=(const AdvisoryApp&) = delete;

  apptest::TestApp& app() { return *m_app; }
  MAdvisory& advisory() { return *m_app->getAdvisory(); }
  // Runs the application's event loop until `done` holds or the time is up.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 5.0) {
    for (int i = 0; i < static_cast<int>(seconds * 50) && !done(); ++i) m_app->nextEvent(20);
    return done();
  }

 private:
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
};

struct RawMessage {
  std::string subject;
  std::shared_ptr<MTree> fields;  // a plain bus tree over a copy of the message

  std::string text(const char* field) const {
    MBasicString value;
    return fields->get(field, value) ? value.c_str() : "<absent>";
  }
  std::string bytes(const char* field) const {
    char* data = nullptr;
    int length = 0;
    return fields->get(field, data, length) ? std::string(data, static_cast<size_t>(length)) : "<absent>";
  }
  uint32_t count = 0;  // fields of the message
};

// Listens on a subject of a transport with a queue of its own.
class RawListener {
 public:
  RawListener(unsigned int transport, const char* subject) {
    kovqvQueue_Create(&m_queue);
    m_status = kovqvEvent_CreateListener(&m_event, m_queue, &RawListener::onMessage, transport, subject, this);
  }
  ~RawListener() {
    kovqvEvent_DestroyEx(m_event, nullptr);
    kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
  }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  bool ok() const { return m_status == KOVQV_OK; }
  // Dispatches until `count` messages came or the time is up.
  void await(size_t count, double seconds = 5.0) {
    for (int i = 0; i < static_cast<int>(seconds * 20) && received.size() < count; ++i) {
      kovqvQueue_TimedDispatch(m_queue, 0.05);
    }
  }
  std::vector<RawMessage> received;

 private:
  static void onMessage(kovqvEvent, kovqvMsg* message, void* closure) {
    RawMessage r;
    const char* subject = nullptr;
    if (kovqvMsg_GetSendSubject(message, &subject) == KOVQV_OK && subject != nullptr) r.subject = subject;
    kovqvMsg_GetNumFields(message, &r.count);
    r.fields = std::make_shared<MTree>(M_QV_MESSAGE_FORMAT);
    r.fields->use_kovqvMsg("raw", message, 1);
    static_cast<RawListener*>(closure)->received.push_back(r);
  }

  kovqvQueue m_queue = 0;
  kovqvEvent m_event = 0;
  kovqv_status m_status = KOVQV_OK;
};

}  // namespace advisorytest

#endif
