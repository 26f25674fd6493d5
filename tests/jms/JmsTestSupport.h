// What the JMS tests share: the spy on the kit's loader shims (support/LoaderSpy.h), and
// text checks.
#ifndef TESTS_JMS_JMSTESTSUPPORT_H
#define TESTS_JMS_JMSTESTSUPPORT_H

#include "support/LoaderSpy.h"

#include <gtest/gtest.h>

#include <string>

namespace jmstest {

using loaderspy::libraryOpenings;
using loaderspy::lookups;
using loaderspy::raisedBy;

inline bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

using FreshProcess = loaderspy::FreshProcess;

}  // namespace jmstest

#endif
