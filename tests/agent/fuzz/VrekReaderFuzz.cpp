// Fuzz target of the micro-agent configuration reader: the bytes are lines "path=value"
// of a configuration below the document "D"; the sessions request and then the agents
// request are read twice, through the readers a freshly started application (the
// in-process bus only) registered, so that a request that fails leaves the reader to a
// second one.
//
// A raised MException is an answer, not a fault.
#include "KovUtil/MException.h"
#include "app/MAppProperties.h"
#include "config/MConfigDeserializer.h"
#include "config/MPropertySource.h"
#include "tests/app/AppTestSupport.h"
#include "tests/config/fuzz/ConfigLines.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  configfuzz::useInProcessBus();
  MapProperties tree("/fuzz/configuration");
  configfuzz::setLines(data, size, tree, [](const std::string&, std::string&) { return true; });
  {
    MAppProperties properties;
    apptest::fillValid(properties);
    properties.set("kovra.dedicatedVrekThread", "off");
    apptest::TestApp app(&properties);
    app.start(0);
    const std::pair<unsigned int, const char*> requests[] = {
        {69, "D/deployment/sessions/messaging"}, {93, "D"}, {93, "D/again"}};
    for (const auto& request : requests) {
      try {
        app.getConfigDeserializer()->deserialize(MPropertySource(tree, "D", request.second, request.first));
      } catch (const MException&) {
      }
    }
    app.stop();
  }
  return 0;
}
