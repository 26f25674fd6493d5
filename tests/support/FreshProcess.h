// For a test that needs process-wide state which no earlier test of the process may have
// set (trust loaded once per process, a library opened once, ...): CTest runs each test in
// a process of its own, a run of the whole program in one process does not. Where the
// state is no longer fresh, the test runs again alone in a new process of this program,
// and its outcome counts here.
//
//   TEST(Suite, Name) {
//     if (!testsupport::runHereOrAlone(nothingLoadedYet())) return;
//     ...
//   }
#ifndef TESTS_SUPPORT_FRESHPROCESS_H
#define TESTS_SUPPORT_FRESHPROCESS_H

#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// True when the caller is to run the test here: the state is fresh. Otherwise the current
// test has run in a new process of this program (its failures are reported here) and the
// caller returns at once.
inline bool runHereOrAlone(bool fresh) {
  static const char* const kMarker = "ZEPHRIN_TEST_RUN_ALONE";
  if (fresh) return true;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  if (std::getenv(kMarker) != nullptr) {
    ADD_FAILURE() << name << " found the process-wide state already set in a process of its own";
    return false;
  }
  const std::string folder = makeTemporaryFolder("test-alone");
  if (folder.empty()) {
    ADD_FAILURE() << "no folder for the output of " << name;
    return false;
  }
  ChildEnvironment environment(kMarker, {std::string(kMarker) + "=1"});
  pid_t child = spawnWithOutputIn({"/proc/self/exe", "--gtest_filter=" + name}, folder + "/out", folder + "/err",
                                  environment.get());
  if (child <= 0) {
    ADD_FAILURE() << "cannot run " << name << " in a process of its own";
  } else {
    const int status = awaitExit(child, 240);
    const std::string out = readWholeFile(folder + "/out");
    EXPECT_EQ(0, status) << name << " alone:\n" << out << readWholeFile(folder + "/err");
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test.")) << name << " alone:\n" << out;
  }
  std::system(("rm -rf " + folder).c_str());
  return false;
}

}  // namespace testsupport

#endif
