// Fuzz target for the configuration utilities' reading and loading: the bytes are lines
// "path=value" of a configuration below the folder "D", which is walked for its
// components, loaded by its last section name, and answered with matching endpoints, on
// a freshly started application (the in-process bus only). Keys that would write files,
// read them or load libraries are left out, so an input cannot reach outside the
// process. After every call the application's bus login data is alive or none.
//
// A raised MException is an answer, not a fault.

#include "KovUtil/MException.h"
#include "app/MAppProperties.h"
#include "config/MConfigurationUtilities.h"
#include "tests/app/AppTestSupport.h"
#include "tests/config/fuzz/ConfigLines.h"
#include "transport/MQvSslConnectionSpec.h"

#include <cstdint>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  configfuzz::useInProcessBus();
  MapProperties tree("/fuzz/configuration");
  // Trace files as well: a section load may reach the trace reader.
  configfuzz::setLines(data, size, tree, [](const std::string& path, std::string&) {
    return !configfuzz::reachesOutside(path) && path.substr(path.rfind('/') + 1) != "fileName";
  });

  MAppProperties properties;
  apptest::fillValid(properties);
  apptest::TestApp app(&properties);
  app.start(0);
  {
    MConfigurationUtilities utilities(&app, &tree);
    const std::function<void()> calls[] = {
        [&] { utilities.loadConfigObjects("D/walk"); },
        [&] { utilities.loadComponents("D/sections/plugins"); },
        [&] { utilities.loadComponents("D/sections/timers/x/reporting"); },
        [&] { utilities.loadMetadata("D/metadata/class/c"); },
        [&] { utilities.createMatchingEndpoint("D/match", ""); },
        [&] { utilities.createMatchingEndpoint("D/match|1", "D/walk"); },
    };
    for (const auto& call : calls) {
      try {
        call();
      } catch (const MException&) {
      }
      if (const MQvSslConnectionSpec* login = app.getQvSslSpec()) (void)login->getDaemon().length();
    }
  }
  app.stop();
  return 0;
}
