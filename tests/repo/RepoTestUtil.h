// Helpers shared by the repository tests.
#ifndef TESTS_REPO_REPOTESTUTIL_H
#define TESTS_REPO_REPOTESTUTIL_H

#include "KovUtil/MBasicString.h"
#include "repo/RepoException.h"

#include <string>

inline std::string str(const MBasicString& s) { return std::string(s.c_str(), s.length()); }

// "<class>: <message>" of the repository exception f throws, "none" when it throws none.
template <class F>
std::string repoFailure(F f) {
  try {
    f();
  } catch (const RepoException& e) {
    return str(e.getClass()) + ": " + str(e.getMessage());
  }
  return "none";
}

#endif
