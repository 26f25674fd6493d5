// What the loader tests share: a spy on the kit's loader shims, and a way to take the
// exception a call raises.
#ifndef TESTS_JMS_JMSTESTSUPPORT_H
#define TESTS_JMS_JMSTESTSUPPORT_H

#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace jmstest {

// The test program defines sii_DllLoadLibrary and sii_DllGetProcAddress itself; the
// dynamic linker binds the kit's calls to these definitions, which count the calls and
// then do what the shims do. The counts cover the whole process.
int libraryOpenings();
int lookups(const std::string& symbol);

// The exception `call` raises; a test failure and a null exception when it raises none.
inline MException raisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const MException& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was raised";
  return MException();
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The checks on the loader's state before a first call need a process in which nothing
// has opened the library yet; CTest runs each test in a process of its own.
class FreshProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, libraryOpenings()) << "this test needs a process of its own (run it through ctest)";
  }
};

}  // namespace jmstest

#endif
