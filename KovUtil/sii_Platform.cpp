#include "KovUtil/sii_Platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <time.h>

namespace {

// The TZ that the last sii_tzset brought the C library to. Only the slow path, which
// may call tzset, takes the mutex; a conversion whose thread already saw the current
// generation with the same TZ reads nothing of this but two atomics.
struct ZoneSeen {
  std::mutex mutex;
  bool seen = false;
  bool set = false;
  std::string value;
  // Without TZ the C library reads the system zone file, which a package update may
  // replace while an adapter runs for months: that file is looked at again at most once
  // a second rather than on every conversion.
  long long systemZoneRead = 0;
  // Changed, under the mutex, each time this calls tzset; 0 until the first call.
  std::atomic<unsigned long long> generation{0};
  // When the system zone file is next due for a look (the coarse clock's nanoseconds).
  std::atomic<long long> systemZoneDue{0};
};

ZoneSeen& zoneSeen() {
  static ZoneSeen* zone = new ZoneSeen();  // never destroyed: values may outlive statics
  return *zone;
}

const long long kSystemZoneInterval = 1000000000LL;

// A second is the only span measured: the coarse clock is read without a look at the
// hardware counter.
long long coarseNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// What this thread last saw under the mutex; a longer TZ is never kept here and always
// takes the slow path. Trivial, so the thread pays nothing to make or end it.
struct ThreadSeen {
  unsigned long long generation;
  bool set;
  char value[120];
  // The sii_ZoneHold objects alive on the thread, and whether a look at TZ was made
  // since the outermost of them began.
  unsigned held;
  bool lookedWhileHeld;
};
thread_local ThreadSeen t_seen;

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

namespace {

void lookAtZone(ThreadSeen& mine) {
  ZoneSeen& zone = zoneSeen();
  const char* tz = std::getenv("TZ");
  const unsigned long long generation = zone.generation.load(std::memory_order_acquire);
  if (generation != 0 && mine.generation == generation && mine.set == (tz != nullptr)) {
    if (tz != nullptr) {
      if (std::strcmp(tz, mine.value) == 0) return;
    } else if (coarseNanoseconds() < zone.systemZoneDue.load(std::memory_order_relaxed)) {
      return;
    }
  }
  std::lock_guard<std::mutex> guard(zone.mutex);
  tz = std::getenv("TZ");
  const long long now = coarseNanoseconds();
  if (!(zone.seen && zone.set == (tz != nullptr) && (tz == nullptr || zone.value == tz) &&
        (tz != nullptr || now - zone.systemZoneRead < kSystemZoneInterval))) {
    tzset();
    if (tz == nullptr) {
      zone.systemZoneRead = now;
      zone.systemZoneDue.store(now + kSystemZoneInterval, std::memory_order_relaxed);
    }
    zone.seen = true;
    zone.set = tz != nullptr;
    zone.value = tz != nullptr ? tz : "";
    zone.generation.store(zone.generation.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  const size_t length = zone.value.size();
  if (length < sizeof mine.value) {
    std::memcpy(mine.value, zone.value.c_str(), length + 1);
    mine.set = zone.set;
    mine.generation = zone.generation.load(std::memory_order_relaxed);
  } else {
    mine.generation = 0;
  }
}

}  // namespace

void sii_tzset() {
  ThreadSeen& mine = t_seen;
  if (mine.held != 0 && mine.lookedWhileHeld) return;
  lookAtZone(mine);
  if (mine.held != 0) mine.lookedWhileHeld = true;
}

unsigned long long sii_tzsetGeneration() { return t_seen.generation; }

sii_ZoneHold::sii_ZoneHold() {
  ThreadSeen& mine = t_seen;
  if (mine.held++ == 0) mine.lookedWhileHeld = false;
}

sii_ZoneHold::~sii_ZoneHold() { --t_seen.held; }
