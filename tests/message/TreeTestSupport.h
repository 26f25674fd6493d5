// What the message-tree tests share.
#ifndef TESTS_MESSAGE_TREETESTSUPPORT_H
#define TESTS_MESSAGE_TREETESTSUPPORT_H

#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace msgtest {

inline std::string str(const MBasicString& s) { return s.c_str(); }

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

inline std::string description(const MException& e) { return e.getDescription(0).c_str(); }

// What `call` writes on standard output.
inline std::string stdoutOf(const std::function<void()>& call) {
  ::testing::internal::CaptureStdout();
  call();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace msgtest

#endif
