// Fuzz target for the reader of "key=value" text (the factory's defaults file and the
// files a locator names): the bytes are read as a stream of lines into a property map,
// and every entry must keep the rules of the reader.
//
// A raised repository exception is an answer, not a fault.

#include "repo/KovRepoProperty.h"
#include "repo/RepoException.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property text fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  KovRepoProperty props;
  try {
    props.load(in);
  } catch (const RepoException&) {
    return 0;
  }
  for (MMap<MBasicString, MBasicString>::iterator it = props.getProperties().begin();
       it != props.getProperties().end(); ++it) {
    const MBasicString& key = it->first();
    const MBasicString& value = *it->second();
    require(key.find('=') == MBasicString::npos, "a key holds '='");
    require(key.empty() || key[key.length() - 1] != ' ', "a key ends with a blank");
    require(key.empty() || key[0] != '#', "a comment became an entry");
    require(value.empty() || value[0] != ' ', "a value begins with a blank");
    require(&props.getProperty(key) == &value, "an exact key does not find its own value");
  }
  KovRepoProperty copy(props);
  require(copy.size() == props.size(), "a copy lost entries");
  return 0;
}
