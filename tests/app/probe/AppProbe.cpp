// A minimal adapter program: its properties take the command line, then it starts and
// stops a default application and prints "ran" (unless the command line ended it).
#include "app/MApp.h"
#include "app/MAppProperties.h"

#include <cstdio>

namespace {

class ProbeApp : public MApp {
 public:
  explicit ProbeApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

}  // namespace

int main(int argc, char** argv) {
  MAppProperties properties;
  properties.setAppName("Probe");
  properties.setAppVersion("7.1");
  properties.setAppInfo("Probe adapter");
  properties.setConfigURL("probe");
  properties.set(MAppProperties::SHOWBANNER, "false");
  properties.setCommandLine(argc, argv);
  ProbeApp app(&properties);
  app.start(0);
  app.stop();
  std::printf("ran %s\n", app.getAppName().c_str());
  return 0;
}
