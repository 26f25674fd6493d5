#include "KovUtil/sii_Platform.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

// The TZ that the last sii_tzset brought the C library to.
struct ZoneSeen {
  std::mutex mutex;
  bool seen = false;
  bool set = false;
  std::string value;
  // Without TZ the C library reads the system zone file, which a package update may
  // replace while an adapter runs for months: that file is looked at again at most once
  // a second rather than on every conversion.
  std::chrono::steady_clock::time_point systemZoneRead;
};

ZoneSeen& zoneSeen() {
  static ZoneSeen* zone = new ZoneSeen();  // never destroyed: values may outlive statics
  return *zone;
}

}  // namespace

void* sii_DllLoadLibrary(const char* path) { return dlopen(path, RTLD_NOW); }

void* sii_DllGetProcAddress(void* handle, const char* symbol) {
  // A null handle would make dlsym search the whole process.
  if (handle == nullptr || symbol == nullptr) return nullptr;
  return dlsym(handle, symbol);
}

int sii_DllFreeLibrary(void* handle) {
  if (handle == nullptr) return -1;
  return dlclose(handle);
}

void sii_DllError(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  const char* text = dlerror();
  if (text == nullptr) text = "";
  const size_t room = static_cast<size_t>(size) - 1;
  size_t n = std::strlen(text);
  if (n > room) n = room;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

int sii_ctime_r(const time_t* seconds, char* buffer, int size) {
  if (seconds == nullptr || buffer == nullptr || size <= 25) return -1;
  // Room for any year an int holds: ctime_r does not know the caller's size.
  char text[64];
  tm brokenDown;
  // localtime_r need not look at TZ itself; the non-reentrant forms always do.
  sii_tzset();
  if (localtime_r(seconds, &brokenDown) == nullptr) return -1;
  if (asctime_r(&brokenDown, text) == nullptr) return -1;
  const size_t n = std::strlen(text);
  if (n + 1 > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, text, n + 1);
  return 1;
}

void sii_tzset() {
  ZoneSeen& zone = zoneSeen();
  std::lock_guard<std::mutex> guard(zone.mutex);
  const char* tz = std::getenv("TZ");
  const auto now = std::chrono::steady_clock::now();
  if (zone.seen && zone.set == (tz != nullptr) && (tz == nullptr || zone.value == tz) &&
      (tz != nullptr || now - zone.systemZoneRead < std::chrono::seconds(1))) {
    return;
  }
  tzset();
  if (tz == nullptr) zone.systemZoneRead = now;
  zone.seen = true;
  zone.set = tz != nullptr;
  zone.value = tz != nullptr ? tz : "";
}
