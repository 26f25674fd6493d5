// The exception a call raises, for tests that check what the kit raises.
#ifndef TESTS_SUPPORT_RAISEDBY_H
#define TESTS_SUPPORT_RAISEDBY_H

#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <functional>

namespace testsupport {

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

}  // namespace testsupport

#endif
