// An adapter program whose micro-agents come from its configuration, for a console in
// another process:
//   agents_adapter <repository>
// The application "AgentsAdapter" reads its configuration from the repository: a bus
// session, the timer "tick" (each firing traces an "errorRole" line), a file sink and a
// micro-agent sink, and both micro-agents on the default micro-agent session. Its
// application agent gets the adapter's own method "greet" (argument "Name", result
// "Greeting"). Prints "ready <pid>" once initialised, then runs the event loop until
// the application is stopped; exit status 0 when it ended stopped.
#include "KovUtil/MException.h"
#include "ProbeMethods.h"
#include "agent/MVrekMethod.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekParameter.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MStartUp.h"
#include "app/MTimer.h"
#include "message/MTree.h"
#include "trace/MTrace.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

class Greet : public MVrekMethod {
 public:
  Greet(MVrekParameterList* in, MVrekParameterList* out, MClassRegistry* registry)
      : MVrekMethod("greet", "Greets someone.", in, out, "Greeting", registry, nullptr) {}
  void processMethodInvocation(const MTree& input, MTree& output) override { probe::greet(input, output); }
};

// A list of one text parameter; the method copies it, the caller frees it.
std::unique_ptr<MVrekParameterList, void (*)(MVrekParameterList*)> oneParameter(const char* name) {
  MVrekParameterList* list = new MVrekParameterList;
  list->append(new MVrekParameter(name, M_STRING, "", "", ""));
  return {list, [](MVrekParameterList* made) {
            for (const MVrekParameter* parameter : *made) delete parameter;
            delete made;
          }};
}

class AgentsAdapter : public MApp {
 public:
  explicit AgentsAdapter(const MAppProperties* properties) : MApp(properties), m_ticks(this) {}
  ~AgentsAdapter() override { delete m_greet; }

  void onInitialization() override {
    MVrekMicroAgent* agent =
        MVrekMicroAgent::downCast(getComponentByName(getStartUp()->getClassMicroAgentName()));
    m_greet = new Greet(oneParameter("Name").get(), oneParameter("Greeting").get(), getClassRegistry());
    agent->addMethod(m_greet);
    MTimer::downCast(getComponentByName("tick"))->addListener(&m_ticks);
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  void onTermination() override {}

 private:
  class Ticks : public MEventListener {
   public:
    explicit Ticks(MApp* app) : m_app(app) {}
    void onEvent(const MEvent&) override {
      m_app->getTrace()->debug(MBasicString("errorRole"), "tick " + MBasicString(std::to_string(++m_count).c_str()),
                               nullptr, nullptr);
    }

   private:
    MApp* m_app;
    int m_count = 0;
  };

  Ticks m_ticks;
  Greet* m_greet = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  MAppProperties properties;
  properties.setAppName("AgentsAdapter");
  properties.setAppVersion("2.0");
  properties.setAppInfo("Adapter with configured micro-agents");
  properties.setConfigURL("inst");
  properties.setRepoURL(argv[1]);
  properties.setMultiThreaded(true);
  properties.set(MAppProperties::SHOWBANNER, "false");
  try {
    AgentsAdapter app(&properties);
    app.start(1);
    return app.getState() == 6 ? 0 : 4;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
