// Stand-ins for the kit's loader shims: counting first, then doing what the shims do.
#include "KovUtil/sii_Platform.h"
#include "LoaderSpy.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

std::mutex g_countsMutex;
int g_openings = 0;                     // guarded by g_countsMutex
std::map<std::string, int> g_lookups;  // guarded by g_countsMutex
std::map<std::string, void*> g_substitutes;  // guarded by g_countsMutex
std::map<std::string, void*> g_originals;    // guarded by g_countsMutex

}  // namespace

void* sii_DllLoadLibrary(const char* path) {
  {
    std::lock_guard<std::mutex> lock(g_countsMutex);
    ++g_openings;
  }
  return dlopen(path, RTLD_NOW);
}

void* sii_DllGetProcAddress(void* handle, const char* symbol) {
  if (handle == nullptr || symbol == nullptr) return nullptr;
  void* found = dlsym(handle, symbol);
  std::lock_guard<std::mutex> lock(g_countsMutex);
  ++g_lookups[symbol];
  auto substitute = g_substitutes.find(symbol);
  if (substitute == g_substitutes.end()) return found;
  g_originals[symbol] = found;
  return substitute->second;
}

namespace loaderspy {

int libraryOpenings() {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  return g_openings;
}

void substitute(const std::string& symbol, void* function) {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  g_substitutes[symbol] = function;
}

void* original(const std::string& symbol) {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  auto it = g_originals.find(symbol);
  return it == g_originals.end() ? nullptr : it->second;
}

int lookups(const std::string& symbol) {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  auto it = g_lookups.find(symbol);
  return it == g_lookups.end() ? 0 : it->second;
}

}  // namespace loaderspy
