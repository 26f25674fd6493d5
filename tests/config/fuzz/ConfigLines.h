// What the configuration readers' fuzz targets share: the in-process bus for every
// application they start, and the input read as lines "path=value" of a configuration
// below the document "D".
#ifndef TESTS_CONFIG_FUZZ_CONFIGLINES_H
#define TESTS_CONFIG_FUZZ_CONFIGLINES_H

#include "tests/support/MapProperties.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace configfuzz {

inline void useInProcessBus() {
  static const bool ready = [] {
    setenv("KOVQV_TRANSPORT", "inproc", 1);
    return true;
  }();
  (void)ready;
}

// Keys whose values name files to read or write or libraries to load: inputs keep away
// from them so that they cannot reach outside the process.
inline bool reachesOutside(const std::string& path) {
  const std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  return last == "ledgerFile" || last == "url" || last == "certUrl" || last == "privateKeyUrl" ||
         last == "implementation";
}

// Sets each line with a path and an "=" in the tree, at "D/" + path, when `keep` (given
// the full path and the value, which it may change) lets it. Other lines are skipped.
inline void setLines(const uint8_t* data, size_t size, MapProperties& tree,
                     const std::function<bool(const std::string& path, std::string& value)>& keep) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string path = "D/" + line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (keep(path, value)) tree.set(path, value);
  }
}

}  // namespace configfuzz

#endif
