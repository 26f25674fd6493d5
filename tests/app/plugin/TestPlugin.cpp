// Plug-in libraries for the plug-in tests, one per PLUGIN_MODE: 1 builds a plug-in named
// PLUGIN_NAME, 2 answers an error, 3 answers neither, 4 has no entry point. A plug-in
// adds "<start|shutdown>:<name>;" to the environment variable TEST_PLUGIN_JOURNAL, which
// the tests read.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MPlugin.h"

#include <cstdlib>
#include <string>

namespace {

void journal(const std::string& entry) {
  const char* before = std::getenv("TEST_PLUGIN_JOURNAL");
  const std::string text = std::string(before != nullptr ? before : "") + entry + ";";
  setenv("TEST_PLUGIN_JOURNAL", text.c_str(), 1);
}

class TestPlugin : public MPlugin {
 public:
  TestPlugin(MApp* app, const char* name) : MPlugin(app, name) {}
  void start(const MBasicString& name) override { journal("start:" + std::string(name.c_str())); }
  void shutdown() override { journal("shutdown:" + std::string(m_pluginName.c_str())); }
};

}  // namespace

#if PLUGIN_MODE != 4
extern "C" MException* CreateNewPlugin(MApp* app, MPlugin** plugin) {
#if PLUGIN_MODE == 1
  try {
    *plugin = new TestPlugin(app, PLUGIN_NAME);
  } catch (const MException& error) {
    return new MException(error);
  }
  return nullptr;
#elif PLUGIN_MODE == 2
  (void)app;
  (void)plugin;
  return new MException(MCatalogueException(M_ERR_USAGE_NULL_PARAMETER, "from the plug-in", "TestPlugin", 1));
#else
  (void)app;
  (void)plugin;
  return nullptr;
#endif
}
#endif
