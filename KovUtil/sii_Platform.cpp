#include "KovUtil/sii_Platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <time.h>
#include <unistd.h>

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
  // Where this thread's last walk over the environment found TZ: the array, the
  // position of TZ's entry in it (or of its terminating null when TZ was unset) and
  // that entry (or, unset, the one before the null; null for an empty array).
  char** environment;
  size_t position;
  const char* entry;
  bool found;
};
thread_local ThreadSeen t_seen;

bool isZoneEntry(const char* entry) { return entry[0] == 'T' && entry[1] == 'Z' && entry[2] == '='; }

// getenv("TZ"): the value of the first entry named TZ. setenv, putenv and unsetenv
// change the array itself: a new array, a new pointer where TZ's entry was, entries
// moved down over a removed one, or a new one in place of the terminating null. While
// the array and the entries the last walk looked at are as it left them, TZ is where
// it was, or still absent, and the environment is not walked again (about 300
// instructions in a usual environment, for each date-time value). The value's text is
// always read anew, so a string given to putenv and changed in place is followed too.
// Not seen until a walk: another entry, ahead of TZ's or with TZ unset, rewritten in
// place into a TZ entry (a putenv string of another name edited, or a store into
// environ[] itself), which no call of the environment makes.
const char* zoneVariable(ThreadSeen& mine) {
  char** const environment = environ;
  if (environment != nullptr && environment == mine.environment) {
    const char* const at = environment[mine.position];
    if (mine.found) {
      if (at == mine.entry && isZoneEntry(at)) return at + 3;
    } else if (at == nullptr && (mine.position == 0 || (environment[mine.position - 1] == mine.entry &&
                                                        !isZoneEntry(mine.entry)))) {
      return nullptr;
    }
  }
  mine.environment = environment;
  mine.found = false;
  mine.position = 0;
  mine.entry = nullptr;
  if (environment == nullptr) return nullptr;
  size_t i = 0;
  for (; environment[i] != nullptr; ++i) {
    if (isZoneEntry(environment[i])) {
      mine.found = true;
      mine.position = i;
      mine.entry = environment[i];
      return environment[i] + 3;
    }
  }
  mine.position = i;
  mine.entry = i > 0 ? environment[i - 1] : nullptr;
  return nullptr;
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
  ThreadSeen& mine = t_seen;
  const char* tz = zoneVariable(mine);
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

unsigned long long sii_tzsetGeneration() { return t_seen.generation; }
