// Micro-agent tests: bus messages as compact text, a started application with a bus
// session whose queue a dispatcher thread serves, and a console on a transport of its
// own that calls agents and keeps what arrives on the protocol's subjects.
#ifndef TESTS_AGENT_AGENTTESTSUPPORT_H
#define TESTS_AGENT_AGENTTESTSUPPORT_H

#include "agent/MVrekMicroAgent.h"
#include "app/MAppProperties.h"
#include "kovqv.h"
#include "tests/app/AppTestSupport.h"
#include "transport/MQvSession.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace agenttest {

// A message as text: fields separated by blanks, each name=value; strings quoted,
// other scalars with their type ("ID:i32=7", "STOP:bool=1", "SAMPLE_VALUE:f64=1.5"),
// nested messages in braces.
inline std::string dump(const kovqvMsg* message) {
  std::string text = "{";
  uint32_t count = 0;
  kovqvMsg_GetNumFields(message, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(message, &field, i) != KOVQV_OK) break;
    if (i > 0) text += " ";
    text += field.name != nullptr ? field.name : "";
    char value[64];
    switch (field.type) {
      case KOVQVMSG_MSG:
        text += "=" + dump(field.data.msg);
        break;
      case KOVQVMSG_STRING:
        text += "=\"" + std::string(field.data.str) + "\"";
        break;
      case KOVQVMSG_BOOL:
        text += ":bool=" + std::to_string(field.data.boolean);
        break;
      case KOVQVMSG_I32:
        text += ":i32=" + std::to_string(field.data.i32);
        break;
      case KOVQVMSG_F64:
        std::snprintf(value, sizeof value, ":f64=%.17g", field.data.f64);
        text += value;
        break;
      default:
        text += ":type" + std::to_string(field.type);
        break;
    }
  }
  return text + "}";
}

// A message whose fields a test adds, destroyed with the object.
class Msg {
 public:
  Msg() { kovqvMsg_Create(&m_message); }
  ~Msg() { kovqvMsg_Destroy(m_message); }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  Msg& str(const char* name, const char* value) {
    kovqvMsg_AddStringEx(m_message, name, value, 0);
    return *this;
  }
  Msg& i32(const char* name, int32_t value) {
    kovqvMsg_AddI32Ex(m_message, name, value, 0);
    return *this;
  }
  Msg& msg(const char* name, const Msg& nested) {
    kovqvMsg_AddMsgEx(m_message, name, nested.get(), 0);
    return *this;
  }
  kovqvMsg* get() const { return m_message; }

 private:
  kovqvMsg* m_message = nullptr;
};

// Application properties set before a start.
typedef std::vector<std::pair<std::string, std::string>> Properties;
// Command-line arguments after the program's name.
struct Options {
  std::vector<const char*> arguments;
};

// A started application (name "TestApp", instance "inst", with the advisory component
// its start makes) and the bus session "vrek" on the in-process transport, served by a
// dispatcher thread. `extra` adds application properties before the start, and
// `options` command-line arguments after the program's name.
class StartedAgentApp {
 public:
  explicit StartedAgentApp(const Properties& extra = Properties()) : StartedAgentApp(extra, Options()) {}
  StartedAgentApp(const Properties& extra, const Options& options) {
    apptest::fillValid(m_properties);
    m_properties.set(MAppProperties::SHOWBANNER, "false");
    for (const auto& property : extra) m_properties.set(property.first.c_str(), property.second.c_str());
    if (!options.arguments.empty()) {
      std::vector<const char*> arguments{"adapter"};
      arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
      m_commandLine.reset(new apptest::Args(arguments));
      m_properties.setCommandLine(m_commandLine->argc(), m_commandLine->argv());
    }
    m_app.reset(new apptest::TestApp(&m_properties));
    m_app->start(0);
    m_session = new MQvSession(m_app.get(), "vrek", "", "", "");
    kovqvDispatcher_CreateEx(&m_dispatcher, m_session->getKovqvQueue(), 0.05);
  }
  ~StartedAgentApp() {
    if (m_dispatcher != 0) kovqvDispatcher_Destroy(m_dispatcher);
    m_app->stop();
  }
  StartedAgentApp(const StartedAgentApp&) = delete;
  StartedAgentApp& operator=(const StartedAgentApp&) = delete;

  apptest::TestApp& app() { return *m_app; }
  MQvSession* session() { return m_session; }
  // A new agent, registered in (and owned by) the application.
  MVrekMicroAgent* agent(const char* name, const MProperties* properties = nullptr, const char* docName = "") {
    return new MVrekMicroAgent(m_app.get(), name, MBasicString("help of ") + name, m_session, properties, docName);
  }

 private:
  std::unique_ptr<apptest::Args> m_commandLine;
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
  MQvSession* m_session = nullptr;  // owned by the application
  kovqvDispatcher m_dispatcher = 0;
};

// A console: its own transport (on the service given), listeners on the protocol's
// subjects and on the application's advisories, each message kept as "<subject> <dump>".
class Console {
 public:
  explicit Console(const char* daemon = "", const char* service = "") {
    kovqv_Open();
    m_status = kovqvTransport_Create(&m_transport, service, "", daemon);
    kovqvQueue_Create(&m_queue);
    // One listener for the protocol's subjects keeps the agent's order among them.
    listen(m_transport, "_LOCAL._VREK.UVO.>");
    listen(KOVQV_PROCESS_TRANSPORT, "_SDK.>");
  }
  ~Console() {
    for (kovqvEvent event : m_events) kovqvEvent_DestroyEx(event, nullptr);
    kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
    kovqvTransport_Destroy(m_transport);
    kovqv_Close();
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  kovqvTransport transport() const { return m_transport; }
  // Empty when the console reached its daemon, else why not.
  std::string error() const {
    return m_status == KOVQV_OK ? std::string()
                                : std::string(kovqvStatus_GetText(m_status)) + " " + kovqv_GetLastErrorDetail();
  }

  // The reply to a request on `subject`, as text; "<none>" when none came in time.
  std::string request(const char* subject, const Msg& request, double seconds = 5.0) {
    kovqvMsg_SetSendSubject(request.get(), subject);
    kovqvMsg* reply = nullptr;
    if (kovqvTransport_SendRequest(m_transport, request.get(), &reply, seconds) != KOVQV_OK) return "<none>";
    const std::string text = dump(reply);
    kovqvMsg_Destroy(reply);
    return text;
  }
  // A call of `name` on the agent's inbox with the arguments and a context.
  std::string call(const MVrekMicroAgent& agent, const char* name, const Msg& arguments, int32_t context = 42,
                   double seconds = 5.0) {
    Msg call;
    call.str("NAME", name).msg("ARGUMENTS", arguments).i32("CONTEXT", context);
    return request(agent.getInbox().c_str(), call, seconds);
  }
  std::string call(const MVrekMicroAgent& agent, const char* name, int32_t context = 42, double seconds = 5.0) {
    return call(agent, name, Msg(), context, seconds);
  }
  // Every message kept so far on subjects beginning with `prefix`, after dispatching
  // for `seconds`.
  std::vector<std::string> heard(const std::string& prefix, double seconds = 0.3) {
    for (int i = 0; i < static_cast<int>(seconds * 20); ++i) kovqvQueue_TimedDispatch(m_queue, 0.05);
    std::vector<std::string> matching;
    for (const std::string& message : m_heard) {
      if (message.compare(0, prefix.size(), prefix) == 0) matching.push_back(message);
    }
    return matching;
  }

  // Keeps what arrives on `subject` of `transport` too.
  void listen(kovqvTransport transport, const char* subject) {
    kovqvEvent event = 0;
    kovqvEvent_CreateListener(&event, m_queue, &Console::onMessage, transport, subject, this);
    m_events.push_back(event);
  }

 private:
  static void onMessage(kovqvEvent, kovqvMsg* message, void* closure) {
    const char* subject = nullptr;
    kovqvMsg_GetSendSubject(message, &subject);
    // Discovery requests are the console's own.
    if (subject != nullptr && std::strcmp(subject, MVrekMicroAgent::m_szLocalDiscoverySubject) == 0) return;
    static_cast<Console*>(closure)->m_heard.push_back(std::string(subject != nullptr ? subject : "") + " " +
                                                      dump(message));
  }

  kovqv_status m_status = KOVQV_OK;
  kovqvTransport m_transport = 0;
  kovqvQueue m_queue = 0;
  std::vector<kovqvEvent> m_events;
  std::vector<std::string> m_heard;
};

}  // namespace agenttest

#endif
