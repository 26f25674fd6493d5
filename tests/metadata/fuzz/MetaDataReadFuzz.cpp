// Fuzz target for the metadata reader: the bytes describe one repository object as
// lines "path=value" ("path@target" for a link value), the first line being the
// category to read it as (103 class, 104 union, 106 association, 107 sequence). The
// object is read into a fresh registry with a schema, then the registry is synchronised
// and every class's attributes are resolved, as a start-up and the first messages do.
//
// A raised MException is an answer, not a fault: the input only has to be handled
// without a crash, undefined behaviour, a hang or a leak.

#include "KovUtil/MException.h"
#include "config/MPropertySource.h"
#include "data/MDataFactory.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMetaDataDeserializer.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MXsdRegistry.h"
#include "message/fuzz/MessageFuzzSupport.h"
#include "metadata/XsdTestSupport.h"
#include "support/MapProperties.h"

#include <cstdint>
#include <cstdlib>
#include <string>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  const std::string input(reinterpret_cast<const char*>(data), size);
  MapProperties object("/app/class/Fuzzed");
  unsigned int category = 103;
  size_t start = 0;
  bool first = true;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    start = end + 1;
    if (first) {
      first = false;
      category = static_cast<unsigned int>(std::strtoul(line.c_str(), nullptr, 10));
      continue;
    }
    const size_t mark = line.find_first_of("=@");
    if (mark == std::string::npos) continue;
    if (line[mark] == '=') {
      object.set(line.substr(0, mark), line.substr(mark + 1));
    } else {
      object.link(line.substr(0, mark), line.substr(mark + 1));
    }
  }

  XsdTestApp app;
  MClassRegistry registry(&app);
  MDataFactory factory(&registry);
  registry.setDataFactory(&factory);
  MMetaDataDeserializer reader;
  reader.setClassRegistry(&registry);
  reader.setXsdRegistry(app.getXsdRegistry());
  reader.setXsd(app.getXsdRegistry()->getXsd("/app/class", "", 1));
  try {
    reader.deserialize(MPropertySource(object, "", "", category));
  } catch (const MException&) {
  }
  try {
    registry.sync();
    registry.syncInheritance();
    const MList<MBasicString>* names = registry.getClassNames();
    for (MList<MBasicString>::iterator it = names->begin(); it != names->end(); ++it) {
      const MModeledClassDescription* modeled = MModeledClassDescription::downCast(registry.getClassDescription(*it));
      if (modeled == nullptr) continue;
      for (unsigned int i = 0; i < modeled->getAttributeCount(); ++i) modeled->getAttribute(i)->getAttributeClassDescription();
    }
    app.getXsdRegistry()->setXsdGenerationFlag(1);
    app.getXsdRegistry()->serialize();
  } catch (const MException&) {
  }
  return 0;
}
