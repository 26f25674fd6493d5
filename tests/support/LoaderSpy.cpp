// Stand-ins for the kit's loader shims: counting first, then doing what the shims do.
#include "KovUtil/sii_Platform.h"
#include "LoaderSpy.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Made at first use: a program may start a child of itself before main, when other
// files' statics may not exist yet.
struct Counts {
  std::mutex mutex;
  int openings = 0;
  std::map<std::string, int> lookups;
  std::map<std::string, void*> substitutes;
  std::map<std::string, void*> originals;
};

Counts& counts() {
  static Counts* made = new Counts();
  return *made;
}

}  // namespace

void* sii_DllLoadLibrary(const char* path) {
  {
    std::lock_guard<std::mutex> lock(counts().mutex);
    ++counts().openings;
  }
  // A suite that must find no copy names its folder here: a bare name is then opened from
  // that folder alone, so a copy that the loader's cache or system folders know (a kit
  // installed on the same machine) cannot answer in its place.
  const char* only = std::getenv(loaderspy::kOnlyFolderVariable);
  if (only != nullptr && path != nullptr && std::strchr(path, '/') == nullptr) {
    std::string inFolder = std::string(only) + "/" + path;
    return dlopen(inFolder.c_str(), RTLD_NOW);
  }
  return dlopen(path, RTLD_NOW);
}

void* sii_DllGetProcAddress(void* handle, const char* symbol) {
  if (handle == nullptr || symbol == nullptr) return nullptr;
  void* found = dlsym(handle, symbol);
  Counts& c = counts();
  std::lock_guard<std::mutex> lock(c.mutex);
  ++c.lookups[symbol];
  auto substitute = c.substitutes.find(symbol);
  if (substitute == c.substitutes.end()) return found;
  c.originals[symbol] = found;
  return substitute->second;
}

namespace loaderspy {

int libraryOpenings() {
  std::lock_guard<std::mutex> lock(counts().mutex);
  return counts().openings;
}

void substitute(const std::string& symbol, void* function) {
  Counts& c = counts();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.substitutes[symbol] = function;
}

void* original(const std::string& symbol) {
  Counts& c = counts();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.originals.find(symbol);
  return it == c.originals.end() ? nullptr : it->second;
}

int lookups(const std::string& symbol) {
  Counts& c = counts();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.lookups.find(symbol);
  return it == c.lookups.end() ? 0 : it->second;
}

}  // namespace loaderspy
