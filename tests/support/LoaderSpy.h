// A spy on the kit's loader shims, for the tests of the loaders of run-time libraries,
// and a way to take the exception a call raises.
//
// A test program that links LoaderSpy.cpp defines sii_DllLoadLibrary and
// sii_DllGetProcAddress itself (with ENABLE_EXPORTS); the dynamic linker binds the kit's
// calls to these definitions, which count the calls and then do what the shims do. The
// counts cover the whole process.
#ifndef TESTS_SUPPORT_LOADERSPY_H
#define TESTS_SUPPORT_LOADERSPY_H

#include "support/RaisedBy.h"
#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace loaderspy {

// When this environment variable names a folder, the spy opens a library named without a
// folder from that folder only, whatever the loader's search path and cache hold.
constexpr const char* kOnlyFolderVariable = "LOADERSPY_ONLY_FOLDER";

int libraryOpenings();
int lookups(const std::string& symbol);

// From now on a lookup of `symbol` answers `function` in place of the library's, which
// original() then gives (null before the first lookup). The kit binds a function at its
// first call in the process: substitute before that.
void substitute(const std::string& symbol, void* function);
void* original(const std::string& symbol);

using testsupport::raisedBy;

// The checks on a loader's state before a first call need a process in which nothing
// has opened a library yet; CTest runs each test in a process of its own.
class FreshProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, libraryOpenings()) << "this test needs a process of its own (run it through ctest)";
  }
};

}  // namespace loaderspy

#endif
