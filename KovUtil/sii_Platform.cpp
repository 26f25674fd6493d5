#include "KovUtil/sii_Platform.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <utility>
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

// The local hours of the last instants a thread converted, so that values of the
// same hours (a message's date-times mostly are) skip the C library, whose conversion
// takes a process-wide lock. An hour is kept only once the C library gave it whole: its
// first second at :00:00 and its last at :59:59 in the same hour, day and zone state,
// which no offset change nor leap second within it allows (zones never change twice
// within an hour). Two are kept, so that records holding two instants hours apart do
// not make each other's checked again. All of it for the zone rules that sii_tzset
// found, by its number; kept with what the thread saw of TZ, so that a conversion looks
// up the thread's state once.
const int kKeptHours = 2;
struct KeptHour {
  long long start;  // the hour's first second
  tm fields;        // at that second, in the C library's conventions
};
struct LocalHours {
  unsigned long long generation;  // the zone state of all below; 0: nothing kept
  int kept;                       // hours in `hours`, the last used first
  KeptHour hours[kKeptHours];
  // The hour of the last instant converted outside the kept ones: an hour is checked
  // (two more conversions) only when a second instant falls in it, and once refused
  // it is not checked again.
  bool hasCandidate;
  long long candidate;
  bool hasRefused;
  long long refused;
};
const long long kHour = 3600;

bool sameHour(const tm& a, const tm& b) {
  return a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst &&
         a.tm_gmtoff == b.tm_gmtoff && a.tm_zone == b.tm_zone;
}

// Whether the C library gives the hour that starts at `start` whole, with `inside` (the
// fields of an instant in it); its first second's fields in `first`.
bool wholeHour(long long start, const tm& inside, tm& first) {
  if (start < 1 || start > static_cast<long long>(INT_MAX) - (kHour - 1)) return false;
  const time_t begin = static_cast<time_t>(start);
  const time_t end = static_cast<time_t>(start + kHour - 1);
  tm last{};
  if (localtime_r(&begin, &first) == nullptr || localtime_r(&end, &last) == nullptr) return false;
  return first.tm_min == 0 && first.tm_sec == 0 && last.tm_min == 59 && last.tm_sec == 59 &&
         sameHour(first, last) && sameHour(first, inside);
}

// localtime_r of `t` (1 to INT_MAX) with the rules sii_tzset just set up.
bool localFields(LocalHours& local, unsigned long long generation, long long t, tm& out) {
  if (generation != local.generation) {
    local.generation = generation;
    local.kept = 0;
    local.hasCandidate = false;
    local.hasRefused = false;
  }
  if (generation != 0) {
    for (int i = 0; i < local.kept; ++i) {
      const KeptHour& hour = local.hours[i];
      if (t < hour.start || t - hour.start >= kHour) continue;
      const long long into = t - hour.start;
      out = hour.fields;
      out.tm_min = static_cast<int>(into / 60);
      out.tm_sec = static_cast<int>(into % 60);
      if (i != 0) std::swap(local.hours[0], local.hours[i]);
      return true;
    }
  }
  const time_t when = static_cast<time_t>(t);
  if (localtime_r(&when, &out) == nullptr) return false;
  if (generation == 0 || out.tm_sec > 59) return true;
  const long long start = t - (static_cast<long long>(out.tm_min) * 60 + out.tm_sec);
  if (local.hasRefused && local.refused == start) return true;
  if (!local.hasCandidate || local.candidate != start) {
    local.hasCandidate = true;
    local.candidate = start;
    return true;
  }
  local.hasCandidate = false;
  tm first{};
  if (!wholeHour(start, out, first)) {
    local.hasRefused = true;
    local.refused = start;
    return true;
  }
  for (int i = (local.kept < kKeptHours ? local.kept : kKeptHours - 1); i > 0; --i) local.hours[i] = local.hours[i - 1];
  if (local.kept < kKeptHours) ++local.kept;
  local.hours[0].start = start;
  local.hours[0].fields = first;
  return true;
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
  LocalHours hours;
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

// The thread's state for a caller that uses it across calls, looked up once: the
// compiler would look a thread-local's address up again after each call.
[[gnu::noinline]] ThreadSeen& threadSeen() { return t_seen; }

void tzsetOn(ThreadSeen& mine) {
  if (mine.held != 0 && mine.lookedWhileHeld) return;
  lookAtZone(mine);
  if (mine.held != 0) mine.lookedWhileHeld = true;
}

}  // namespace

void sii_tzset() { tzsetOn(t_seen); }

bool sii_localtime(long long seconds, tm& out) {
  ThreadSeen& mine = threadSeen();
  tzsetOn(mine);
  if (seconds < 1 || seconds > INT_MAX) return false;
  return localFields(mine.hours, mine.generation, seconds, out);
}

unsigned long long sii_tzsetGeneration() { return t_seen.generation; }

sii_ZoneHold::sii_ZoneHold() {
  ThreadSeen& mine = t_seen;
  if (mine.held++ == 0) mine.lookedWhileHeld = false;
}

sii_ZoneHold::~sii_ZoneHold() { --t_seen.held; }
