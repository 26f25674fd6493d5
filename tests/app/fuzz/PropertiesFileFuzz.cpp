// Fuzz target of the properties-file reader: every input is read as the content of a
// properties file. An obfuscation error for a protected value that does not open is a
// fine answer; a crash, a sanitizer report or any other exception is a fault.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MAppProperties.h"
#include "app/SubstitutionPair.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "properties fuzz check failed: %s\n", what);
    std::abort();
  }
}

bool catalogueReady() {
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = catalogueReady();
  (void)ready;
  MAppProperties properties;
  try {
    properties.parsePropertiesText(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
  } catch (const MException& e) {
    require(e.isCode(M_ERR_OBFUSCATE), "the reader raised something other than the obfuscation error");
  }
  // Whatever was stored reads back through every accessor.
  if (const MList<SubstitutionPair*>* vars = properties.getClientVarList()) {
    for (const SubstitutionPair* pair : *vars) require(pair != nullptr, "a null client variable");
  }
  properties.validate();
  const MBasicString text = properties.toString();
  require(text.length() > 0, "an empty text form");
  return 0;
}
