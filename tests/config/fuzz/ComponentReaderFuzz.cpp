// Fuzz target for the component reader: the bytes are lines "path=value" of a
// configuration below the document "D", read by every request of the reader on a freshly
// started application (the in-process bus only). Keys that would write files, read them
// or load libraries (ledger files, identity files, plug-in libraries) are left out, so an
// input cannot reach outside the process. Every request ends in a result or an
// MException; the reader then serves the next one, and the application's bus login data
// is always one the reader still owns or none.
//
// A raised MException is an answer, not a fault.

#include "KovUtil/MException.h"
#include "app/MAppProperties.h"
#include "config/MComponentDeserializer.h"
#include "config/MConfigDeserializer.h"
#include "config/MPropertySource.h"
#include "tests/app/AppTestSupport.h"
#include "tests/config/fuzz/ConfigLines.h"
#include "transport/MQvSslConnectionSpec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  configfuzz::useInProcessBus();
  MapProperties tree("/fuzz/configuration");
  configfuzz::setLines(data, size, tree,
                       [](const std::string& path, std::string&) { return !configfuzz::reachesOutside(path); });

  MAppProperties properties;
  apptest::fillValid(properties);
  apptest::TestApp app(&properties);
  app.start(0);
  MComponentDeserializer* reader = new MComponentDeserializer();
  reader->setApp(&app);
  app.getConfigDeserializer()->registerSubDeserializer(reader);
  const std::pair<unsigned int, const char*> requests[] = {
      {140, "D/deployment"},          {65, "D/startup"},           {69, "D/deployment/sessions/messaging"},
      {200, "D/deployment/transformationPlugin"}, {70, "D/deployment/consumers"}, {71, "D/deployment/producers"},
      {72, "D/deployment/servers"},   {73, "D/deployment/clients"}, {122, "D/txControls"},
      {74, "D/timers"},               {75, "D/plugins"}};
  for (const auto& request : requests) {
    try {
      app.getConfigDeserializer()->deserialize(MPropertySource(tree, "D", request.second, request.first));
    } catch (const MException&) {
    }
    // Whatever login data the application holds is still alive.
    if (const MQvSslConnectionSpec* login = app.getQvSslSpec()) (void)login->getDaemon().length();
  }
  app.stop();
  return 0;
}
