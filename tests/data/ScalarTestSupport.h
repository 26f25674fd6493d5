// Helpers shared by the scalar value tests: catching the raised error, a class
// registry of the test's own, and a pinned time zone.
#ifndef TESTS_DATA_SCALARTESTSUPPORT_H
#define TESTS_DATA_SCALARTESTSUPPORT_H

#include "KovUtil/MException.h"
#include "metadata/MClassRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace scalar_test {

inline std::string str(const MBasicString& s) { return std::string(s.c_str(), s.length()); }

// The error a call raises, or a test failure when it raises none.
inline MException raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const MException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return MException();
}

// Code and description of what a call raises.
#define EXPECT_RAISES(call, code, description)                                   \
  do {                                                                           \
    const MException e_ = scalar_test::raised([&] { call; });                    \
    EXPECT_EQ(std::string(code), scalar_test::str(e_.getErrorCode()));           \
    EXPECT_EQ(std::string(description), scalar_test::str(e_.getDescription(0))); \
  } while (0)

// A registry of the test's own, for restricted classes made on demand.
class WithRegistry : public ::testing::Test {
 protected:
  void SetUp() override { m_pRegistry = new MClassRegistry(nullptr); }
  void TearDown() override { delete m_pRegistry; }
  MClassRegistry* m_pRegistry = nullptr;
};

// Local time is the host's: the tests fix it, daylight saving included.
class InZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    m_hadZone = old != nullptr;
    if (m_hadZone) m_oldZone = old;
    setZone("EST5EDT,M3.2.0,M11.1.0");
  }
  void TearDown() override {
    if (m_hadZone) {
      setenv("TZ", m_oldZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void setZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool m_hadZone = false;
  std::string m_oldZone;
};

}  // namespace scalar_test

#endif
