// An adapter program with a micro-agent, for a console in another process:
//   vrek_adapter <repository> <daemon>
// Its agent "adapterAgent" (on the bus session "vrek" on the daemon) has two methods of
// its own: "greet" (argument "Name", result "Greeting") and "rows" (a table of two rows
// "Line", "Value"). The dedicated micro-agent thread runs. A message on
// "adapter.block.<pid>" holds the application's dispatching for 4 s; one on
// "adapter.stop.<pid>" stops the agent and the application. Prints "ready <pid>" once
// the agent is started, then runs the event loop; exit status 0 when all went well.
#include "agent/MVrekMethod.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekParameter.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "ProbeMethods.h"
#include "transport/MQvSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

MVrekParameterList* parameters(std::initializer_list<MVrekParameter*> list) {
  MVrekParameterList* result = new MVrekParameterList;
  for (MVrekParameter* parameter : list) result->append(parameter);
  return result;
}

void freeParameters(MVrekParameterList* list) {
  for (const MVrekParameter* parameter : *list) delete parameter;
  delete list;
}

class Greet : public MVrekMethod {
 public:
  Greet(MVrekParameterList* in, MVrekParameterList* out, MClassRegistry* registry)
      : MVrekMethod("greet", "Greets someone.", in, out, "Greeting", registry, nullptr) {}
  void processMethodInvocation(const MTree& input, MTree& output) override { probe::greet(input, output); }
};

class Rows : public MVrekMethod {
 public:
  Rows(MVrekParameterList* out, MClassRegistry* registry)
      : MVrekMethod("rows", "Two rows.", nullptr, out, "Line", registry, nullptr) {}
  void processMethodInvocation(const MTree&, MTree& output) override { probe::twoRows(output); }
};

class AdapterApp : public MApp {
 public:
  AdapterApp(const MAppProperties* properties, std::string daemon) : MApp(properties), m_daemon(std::move(daemon)) {}
  void onInitialization() override {
    MQvSession* session = new MQvSession(this, "vrek", "", "", m_daemon.c_str());
    m_agent = new MVrekMicroAgent(this, "adapterAgent", "An adapter for the console test", session, nullptr, "");
    MVrekParameterList* in = parameters({new MVrekParameter("Name", M_STRING, "who", "", "")});
    MVrekParameterList* out = parameters({new MVrekParameter("Greeting", M_STRING, "", "", "")});
    m_greet = new Greet(in, out, getClassRegistry());
    freeParameters(in);
    freeParameters(out);
    out =
        parameters({new MVrekParameter("Line", M_INT, "", "", ""), new MVrekParameter("Value", M_STRING, "", "", "")});
    m_rows = new Rows(out, getClassRegistry());
    freeParameters(out);
    m_agent->start();
    m_agent->addMethod(m_greet);
    m_agent->addMethod(m_rows);
    dispatchVrekEvents();
    const std::string pid = std::to_string(getpid());
    kovqvEvent event = 0;
    kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &AdapterApp::block, session->getKovqvTransport(),
                              ("adapter.block." + pid).c_str(), this);
    kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &AdapterApp::stopAll, session->getKovqvTransport(),
                              ("adapter.stop." + pid).c_str(), this);
    std::printf("ready %s\n", pid.c_str());
    std::fflush(stdout);
  }
  void onTermination() override {}
  ~AdapterApp() override {
    delete m_greet;
    delete m_rows;
  }

  static void block(kovqvEvent, kovqvMsg*, void*) { std::this_thread::sleep_for(std::chrono::seconds(4)); }
  static void stopAll(kovqvEvent, kovqvMsg*, void* closure) {
    AdapterApp* self = static_cast<AdapterApp*>(closure);
    self->m_agent->stop();
    shutDownVrekThread();
    self->stop();
  }

 private:
  std::string m_daemon;
  MVrekMicroAgent* m_agent = nullptr;  // owned by the application
  Greet* m_greet = nullptr;
  Rows* m_rows = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  MAppProperties properties;
  properties.setAppName("TestApp");  // the application the test repository configures
  properties.setAppVersion("1.0");
  properties.setAppInfo("Micro-agent adapter");
  properties.setConfigURL("inst");
  properties.setRepoURL(argv[1]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  try {
    AdapterApp app(&properties, argv[2]);
    app.start(1);
    return app.getState() == 6 ? 0 : 4;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
