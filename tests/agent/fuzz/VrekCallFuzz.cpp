// Fuzz target of a micro-agent's call handling: every input is read as the byte image
// of a received bus message and handed to both paths of an agent that has a method of
// each result form and the standard methods. Whatever the message holds, nothing may
// leave into the bus library, crash or trip a sanitizer; unreadable calls become
// advisories, unknown names notifications.
#include "agent/MVrekMethod.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekStandardMethod.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "config/MXmlProperties.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "transport/MQvSession.h"

#include <cstdint>
#include <cstdlib>

namespace {

class FuzzApp : public MApp {
 public:
  explicit FuzzApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

class Scalars : public MVrekMethod {
 public:
  Scalars() : MVrekMethod("scalars", "", nullptr, nullptr, "", nullptr, nullptr) {}
  void processMethodInvocation(const MTree& input, MTree& output) override {
    MBasicString text;
    const_cast<MTree&>(input).get("p", text);
    output.append("echo", text);
    output.append("n", 1);
  }
};

class Table : public MVrekMethod {
 public:
  Table() : MVrekMethod("table", "", nullptr, nullptr, "", nullptr, nullptr) {}
  void processMethodInvocation(const MTree& input, MTree& output) override {
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("Line", 1);
    output.append("row", row);
    MBasicString fail;
    if (const_cast<MTree&>(input).get("fail", fail)) throw MException("C", "errorRole", "Fuzz", fail, "f", 1);
  }
};

struct Agent {
  Agent() {
    setenv("KOVQV_TRANSPORT", "inproc", 1);
    properties.setAppName("Fuzz");
    properties.setAppVersion("1.0");
    properties.setConfigURL("fuzz");
    properties.setAppType(1);
    properties.set("kovra.vrek.microagent.name", "fuzz");
    app = new FuzzApp(&properties);
    app->start(0);
    session = new MQvSession(app, "vrek", "", "", "inproc");
    const MBasicString text = MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(app);
    document = new MXmlProperties(text.c_str(), text.length(), 0);
    agent = new MVrekMicroAgent(app, "fuzz", "", session, document,
                                MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_DOC_NAME);
    agent->start();
    MVrekStandardMethod::addStandardVrekMicroAgentMethods(app, *agent);
    agent->addMethod(&scalars);
    agent->addMethod(&table);
  }
  MAppProperties properties;
  MXmlProperties* document = nullptr;  // kept for the whole run
  FuzzApp* app = nullptr;          // kept for the whole run
  MQvSession* session = nullptr;   // owned by the application
  MVrekMicroAgent* agent = nullptr;  // owned by the application
  Scalars scalars;
  Table table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Agent* fixture = new Agent;
  kovqvMsg* message = nullptr;
  if (kovqvMsg_CreateFromBytes(&message, data, static_cast<uint32_t>(size)) != KOVQV_OK) return 0;
  // The administration path takes the message as its listener would deliver it.
  VrekAdminEventsCallback(0, message, fixture->agent);
  // The session's path through the bus, as a console's call arrives.
  kovqvMsg_SetSendSubject(message, fixture->agent->getInbox().c_str());
  if (kovqvTransport_Send(fixture->session->getKovqvTransport(), message) == KOVQV_OK) {
    while (kovqvQueue_TimedDispatch(fixture->session->getKovqvQueue(), 0) == KOVQV_OK) {
    }
  }
  kovqvMsg_Destroy(message);
  return 0;
}
