#include "KovUtil/sii_Platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// TZ as the test found it, set again when the test ends.
class ZoneKept {
 public:
  ZoneKept() {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (m_had) m_zone = old;
  }
  ~ZoneKept() {
    if (m_had) {
      setenv("TZ", m_zone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    sii_tzset();
  }
  ZoneKept(const ZoneKept&) = delete;
  ZoneKept& operator=(const ZoneKept&) = delete;

 private:
  bool m_had = false;
  std::string m_zone;
};

TEST(sii_Platform, LoadsLooksUpAndFrees) {
  char text[256];
  sii_DllError(text, sizeof text);  // clears anything pending
  void* handle = sii_DllLoadLibrary(SII_TEST_LIBRARY);
  ASSERT_NE(nullptr, handle);
  typedef int (*Answer)();
  Answer answer = reinterpret_cast<Answer>(sii_DllGetProcAddress(handle, "sii_test_answer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  EXPECT_EQ(nullptr, sii_DllGetProcAddress(handle, "sii_no_such_symbol"));
  sii_DllError(text, sizeof text);
  EXPECT_NE(nullptr, std::strstr(text, "sii_no_such_symbol")) << text;
  EXPECT_EQ(0, sii_DllFreeLibrary(handle));

  std::memset(text, 'x', sizeof text);
  sii_DllError(text, sizeof text);  // nothing pending now
  EXPECT_STREQ("", text);
}

TEST(sii_Platform, FailedLoadAndItsText) {
  EXPECT_EQ(nullptr, sii_DllLoadLibrary("/nonexistent/libnothing.so"));
  char full[512];
  sii_DllError(full, sizeof full);
  EXPECT_NE(nullptr, std::strstr(full, "libnothing.so")) << full;

  EXPECT_EQ(nullptr, sii_DllLoadLibrary("/nonexistent/libnothing.so"));
  char cut[16];
  std::memset(cut, 'x', sizeof cut);
  sii_DllError(cut, 8);
  EXPECT_EQ(std::string(full, 7), std::string(cut));
  EXPECT_EQ('x', cut[8]);

  char one = 'x';
  sii_DllError(&one, 1);
  EXPECT_EQ('\0', one);
  char untouched = 'x';
  sii_DllError(&untouched, 0);
  EXPECT_EQ('x', untouched);
}

TEST(sii_Platform, NullHandlesAreRefused) {
  EXPECT_EQ(nullptr, sii_DllGetProcAddress(nullptr, "malloc"));
  EXPECT_NE(0, sii_DllFreeLibrary(nullptr));
}

TEST(sii_Platform, CalendarTextNeverOverrunsTheBuffer) {
  setenv("TZ", "UTC", 1);
  const time_t epoch = 0;
  char buffer[40];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(-1, sii_ctime_r(&epoch, buffer, 25));
  EXPECT_EQ('x', buffer[0]);
  EXPECT_EQ(-1, sii_ctime_r(&epoch, buffer, 0));

  EXPECT_EQ(1, sii_ctime_r(&epoch, buffer, 26));
  EXPECT_STREQ("Thu Jan  1 00:00:00 1970\n", buffer);
  EXPECT_EQ('x', buffer[26]);

  // A five-digit year needs more than 26 bytes: refused rather than cut or overrun.
  // Some C libraries refuse it whatever the room; then nothing is written either.
  const time_t far = static_cast<time_t>(253402300800LL);  // 10000-01-01
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(-1, sii_ctime_r(&far, buffer, 26));
  EXPECT_EQ('x', buffer[0]);
  if (sii_ctime_r(&far, buffer, 27) == 1) {
    EXPECT_STREQ("Sat Jan  1 00:00:00 10000\n", buffer);
  } else {
    EXPECT_EQ('x', buffer[0]);
  }
  unsetenv("TZ");
}

TEST(sii_Platform, ZoneFollowsEveryChangeOfTz) {
  const ZoneKept kept;
  // Back and forth: a change back to a zone seen before is a change too.
  const struct {
    const char* zone;
    long west;
  } steps[] = {{"UTC0", 0}, {"EST5", 5 * 3600}, {"EST5", 5 * 3600}, {"UTC0", 0}, {"JST-9", -9 * 3600}};
  for (const auto& step : steps) {
    setenv("TZ", step.zone, 1);
    sii_tzset();
    EXPECT_EQ(step.west, static_cast<long>(timezone)) << step.zone;
  }
}

// Local fields as localtime_r gives them, also for instants of an hour kept from the
// seconds before and after a change of zone; outside 1 to INT_MAX none, but the zone is
// brought up to TZ all the same (a caller then converts with `timezone`).
TEST(sii_Platform, LocalTimeIsTheCLibrarysAndOutOfRangeStillSetsTheZone) {
  const ZoneKept kept;
  const auto same = [](const tm& a, const tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
           a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
  };
  for (const char* zone : {"EST5EDT", "JST-9", "EST5EDT"}) {
    setenv("TZ", zone, 1);
    // The same hour again and again (kept after two), the hour after it, a change of
    // daylight saving, and the range's ends.
    for (long long t : {1100000000LL, 1100000001LL, 1100000100LL, 1100003599LL, 1100003600LL, 1100000000LL,
                        1112511599LL, 1112511600LL, 1LL, static_cast<long long>(INT_MAX)}) {
      tm mine{};
      ASSERT_TRUE(sii_localtime(t, mine)) << zone << " " << t;
      const time_t when = static_cast<time_t>(t);
      tm theirs{};
      ASSERT_NE(nullptr, localtime_r(&when, &theirs));
      EXPECT_TRUE(same(mine, theirs)) << zone << " " << t;
    }
  }
  for (long long t : {0LL, -5LL, static_cast<long long>(INT_MAX) + 1}) {
    setenv("TZ", "UTC0", 1);
    sii_tzset();
    setenv("TZ", "JST-9", 1);
    tm none{};
    EXPECT_FALSE(sii_localtime(t, none)) << t;
    EXPECT_EQ(-9 * 3600L, static_cast<long>(timezone)) << t;
  }
}

// Every way the environment changes is seen: by the standard calls, a string given to
// putenv changed in place, and a program that hands over an array of its own.
TEST(sii_Platform, ZoneFollowsEveryWayTheEnvironmentChanges) {
  const ZoneKept kept;
  auto west = []() {
    sii_tzset();
    return static_cast<long>(timezone);
  };
  static char given[16] = "TZ=UTC0";
  setenv("TZ", "EST5", 1);
  EXPECT_EQ(5 * 3600, west());
  setenv("SII_TEST_AFTER", "1", 1);  // a new entry behind TZ
  EXPECT_EQ(5 * 3600, west());
  putenv(given);
  EXPECT_EQ(0, west());
  std::strcpy(given, "TZ=JST-9");  // the string given changed in place
  EXPECT_EQ(-9 * 3600, west());
  unsetenv("TZ");
  setenv("TZ", "EST5", 1);  // back at the end of the array
  EXPECT_EQ(5 * 3600, west());
  unsetenv("SII_TEST_AFTER");  // entries before TZ moved down over it
  EXPECT_EQ(5 * 3600, west());
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(0, west());

  char** const saved = environ;
  char first[] = "SII_TEST_A=1";
  char est[] = "TZ=EST5";
  char jst[] = "TZ=JST-9";
  char* own[] = {first, nullptr, nullptr, nullptr};
  environ = own;  // TZ unset in it
  west();
  own[1] = jst;  // set where the array ended
  EXPECT_EQ(-9 * 3600, west());
  own[1] = est;  // another entry in its place
  EXPECT_EQ(5 * 3600, west());
  char* other[] = {first, jst, nullptr};
  environ = other;
  EXPECT_EQ(-9 * 3600, west());
  environ = saved;
}

// A hold looks at TZ at its first call only; a hold begun later looks again, and so does
// every call once the outermost hold on the thread has ended, also when an exception
// ended it. A hold on one thread holds nothing on another.
TEST(sii_Platform, AZoneHoldLooksOnceAndLetsGoWhenTheOutermostEnds) {
  const ZoneKept kept;
  auto west = []() {
    sii_tzset();
    return static_cast<long>(timezone);
  };
  setenv("TZ", "UTC0", 1);
  {
    const sii_ZoneHold outer;
    EXPECT_EQ(0, west());
    setenv("TZ", "EST5", 1);
    {
      const sii_ZoneHold inner;
      EXPECT_EQ(0, west());
    }
    EXPECT_EQ(0, west());  // the inner end let nothing go
  }
  EXPECT_EQ(5 * 3600, west());
  {
    const sii_ZoneHold next;
    setenv("TZ", "JST-9", 1);
    EXPECT_EQ(-9 * 3600, west());
  }
  try {
    const sii_ZoneHold thrownThrough;
    west();
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(0, west());
  {
    const sii_ZoneHold here;
    west();
    setenv("TZ", "EST5", 1);
    long there = 0;
    std::thread([&] { there = west(); }).join();
    EXPECT_EQ(5 * 3600, there);
  }
}

// Threads that keep what they saw of TZ between conversions must still follow a change
// made while they wait, also a change back to a zone they saw last, after another thread
// went through a different one in between.
TEST(sii_PlatformThreads, EveryThreadFollowsEachChangeOfTz) {
  const ZoneKept kept;
  const time_t instant = 1714572000;  // 2024-05-01 14:00 UTC
  struct Phase {
    const char* zone;
    int hour;
    bool workers;  // false: only the main thread converts in this zone
  } phases[] = {{"EST5", 9, true},  {"UTC0", 14, false}, {"EST5", 9, true},  {"JST-9", 23, true},
                {"JST-9", 23, true}, {"UTC0", 14, true},  {"JST-9", 23, false}, {"UTC0", 14, true}};
  const int kThreads = 4;
  std::mutex mutex;
  std::condition_variable changed;
  int phase = -1;   // the phase the workers are to run
  int done = 0;     // workers finished with it
  bool over = false;
  std::vector<int> wrong(sizeof phases / sizeof phases[0], 0);
  auto hourNow = [instant]() {
    sii_tzset();
    tm fields{};
    return localtime_r(&instant, &fields) != nullptr ? fields.tm_hour : -1;
  };
  auto worker = [&]() {
    int last = -1;
    for (;;) {
      int mine;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return over || phase != last; });
        if (over) return;
        mine = last = phase;
      }
      int misses = 0;
      for (int i = 0; i < 200; ++i) {
        if (hourNow() != phases[mine].hour) ++misses;
      }
      std::lock_guard<std::mutex> lock(mutex);
      wrong[mine] += misses;
      ++done;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker);
  for (size_t i = 0; i < sizeof phases / sizeof phases[0]; ++i) {
    // Changed only while no worker converts: the environment is not safe to change under
    // a reader.
    setenv("TZ", phases[i].zone, 1);
    if (phases[i].workers) {
      // The workers are first to convert in the new zone.
      std::unique_lock<std::mutex> lock(mutex);
      done = 0;
      phase = static_cast<int>(i);
      changed.notify_all();
      changed.wait(lock, [&] { return done == kThreads; });
    }
    EXPECT_EQ(phases[i].hour, hourNow()) << phases[i].zone;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < wrong.size(); ++i) EXPECT_EQ(0, wrong[i]) << "phase " << i << " " << phases[i].zone;
}

}  // namespace
