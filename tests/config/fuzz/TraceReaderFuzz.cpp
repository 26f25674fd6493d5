// Fuzz target for the trace configuration reader: the bytes are lines "path=value" of a
// configuration below the document "D"; the sessions request and then the "reporting"
// request are read on a freshly started application (the in-process bus only), and a
// line is traced under "errorRole" and "debugRole" through whatever sinks were mapped.
// Every "fileName" is replaced by one file in a folder of the target's own, so an input
// cannot write outside it.
//
// A raised MException is an answer, not a fault.

#include "KovUtil/MException.h"
#include "app/MAppProperties.h"
#include "config/MComponentDeserializer.h"
#include "config/MConfigDeserializer.h"
#include "config/MPropertySource.h"
#include "config/MTraceDeserializer.h"
#include "tests/app/AppTestSupport.h"
#include "tests/config/fuzz/ConfigLines.h"
#include "trace/MTrace.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    char name[] = "/tmp/tracefuzzXXXXXX";
    return std::filesystem::path(mkdtemp(name));
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  configfuzz::useInProcessBus();
  MapProperties tree("/fuzz/configuration");
  const std::string traceFile = (folder() / "trace.log").string();
  configfuzz::setLines(data, size, tree, [&](const std::string& path, std::string& value) {
    if (path.size() >= 9 && path.compare(path.size() - 9, 9, "/fileName") == 0) value = traceFile;
    return true;
  });

  {
    MAppProperties properties;
    apptest::fillValid(properties);
    apptest::TestApp app(&properties);
    app.start(0);
    MComponentDeserializer* components = new MComponentDeserializer();
    components->setApp(&app);
    app.getConfigDeserializer()->registerSubDeserializer(components);
    MTraceDeserializer* trace = new MTraceDeserializer();
    trace->setApp(&app);
    app.getConfigDeserializer()->registerSubDeserializer(trace);
    const std::pair<unsigned int, const char*> requests[] = {{69, "D/deployment/sessions/messaging"},
                                                             {98, "D/reporting"}};
    for (const auto& request : requests) {
      try {
        app.getConfigDeserializer()->deserialize(MPropertySource(tree, "D", request.second, request.first));
      } catch (const MException&) {
      }
    }
    // The facade reports a failing sink itself.
    app.getTrace()->trace("errorRole", "an error line");
    app.getTrace()->trace("debugRole", "a debug line");
    app.stop();
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
