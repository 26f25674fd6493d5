// Fuzz target of the host's properties reader: any bytes either load, and then every
// pair reads back through get and the enumerator, or are refused with a reason and
// leave the set untouched.
//
// The libFuzzer build, with clang, from a separate build directory:
//   clang++ -std=c++17 -g -fsanitize=fuzzer,address,undefined -Iwrapper
//     tests/wrapper/fuzz/SimplePropertiesFuzz.cpp platform/svchost/src/SimpleProperties.cpp
//     -o /tmp/properties_fuzz
//   /tmp/properties_fuzz -max_total_time=600 /tmp/properties-corpus tests/wrapper/fuzz/corpus/properties
// and copy any crash input into the corpus folder once it is fixed.
#include <cstdint>
#include <cstdlib>

#include "SimpleProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimpleProperties properties;
  properties.set("kept", "value");
  WString error;
  const bool loaded = properties.parse(reinterpret_cast<const char*>(data), size, error);
  if (!loaded) {
    WString value;
    if (error.empty() || properties.size() != 1 || !properties.get("kept", value) ||
        value != "value") {
      std::abort();
    }
    return 0;
  }
  SimpleProperties::Enumerator entries(properties);
  WString key;
  WString value;
  size_t count = 0;
  while (entries.next(key, value)) {
    WString found;
    if (key.empty() || !properties.get(key, found) || found != value) {
      std::abort();
    }
    ++count;
  }
  if (count != properties.size()) {
    std::abort();
  }
  return 0;
}
