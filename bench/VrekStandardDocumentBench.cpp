// A micro-agent taking its descriptions from the standard method document (the text
// built, parsed as XML properties, and the 19 descriptions of a performance-monitoring
// application read into the agent) against parsing the same text with the XML
// properties alone, in the same run.
#include "BenchSupport.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MComponentRegistry.h"
#include "config/MXmlProperties.h"
#include "metadata/MClassRegistry.h"
#include "transport/MQvSession.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char kDoc[] = "MVrekStandardMicroAgentDocName";

struct Setting {
  Setting() {
    app.get()->getComponentRegistry()->MonitorPerformance(true);
    session = new MQvSession(app.get(), "vrek", "", "", "");
  }
  benchsupport::ThinApp app;
  MQvSession* session;  // owned by the application
};

Setting& setting() {
  static Setting* made = new Setting();
  return *made;
}

void BM_AgentOverTheStandardDocument(benchmark::State& state) {
  MApp* app = setting().app.get();
  MClassRegistry* registry = app->getClassRegistry();
  for (auto _ : state) {
    const MBasicString text = MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(app);
    MXmlProperties properties(text.c_str(), static_cast<unsigned>(text.length()), 0);
    std::unique_ptr<MVrekMicroAgent> agent(new MVrekMicroAgent(app, "bench", "", setting().session, &properties, kDoc));
    agent->useVrekMicroAgentProperties();
    // The registry owns what the agent read: given back, so that iterations do not pile up.
    std::vector<MVrekMethodDescription*> read;
    for (int j = 0;; ++j) {
      MBasicString name;
      if (!properties.getValue(MBasicString(kDoc) + "/vrek/method|" + std::to_string(j).c_str() + "/name", name)) {
        break;
      }
      read.push_back(agent->getMethodDescription(name));
    }
    if (read.size() != 19) state.SkipWithError("not 19 descriptions");
    agent.reset();
    for (MVrekMethodDescription* description : read) {
      registry->removeDescriptor(description);
      delete description;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentOverTheStandardDocument);

void BM_XmlPropertiesAlone(benchmark::State& state) {
  const MBasicString text = MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(setting().app.get());
  for (auto _ : state) {
    MXmlProperties properties(text.c_str(), static_cast<unsigned>(text.length()), 0);
    benchmark::DoNotOptimize(&properties);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XmlPropertiesAlone);

}  // namespace

BENCHMARK_MAIN();
