// Helpers shared by the repository tests.
#ifndef TESTS_REPO_REPOTESTUTIL_H
#define TESTS_REPO_REPOTESTUTIL_H

#include "KovUtil/MBasicString.h"
#include "repo/Data.h"
#include "repo/MGlobalName.h"
#include "repo/RepoException.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

inline std::string str(const MBasicString& s) { return std::string(s.c_str(), s.length()); }

// A repository name of this instance from a path.
inline MGlobalName repoName(const std::string& path) { return MGlobalName(MBasicString(path.c_str())); }

// For the benchmarks' set-up, which has no test to fail: says why and ends the program.
[[noreturn]] inline void abortWith(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// A whole file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The pairs of object data as " name value" texts; nested data shows as "{...}".
inline std::string dataText(const Data* data) {
  std::string text;
  for (int i = 0; data != nullptr && i < data->getNumValues(); ++i) {
    const MAssociativeData* pair = data->getNthValue(i);
    if (pair == nullptr) continue;
    const Data* nested = Data::downCast(pair->getData());
    text += std::string(" ") + pair->getName() + " ";
    if (nested != nullptr) {
      text += "{" + dataText(nested) + " }";
    } else {
      text += pair->getData() != nullptr ? str(pair->getData()->toString()) : std::string("<none>");
    }
  }
  return text;
}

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

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no temporary folder");
    path = pattern;
  }
  ~TempFolder() { std::system(("rm -rf " + path).c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path;
};

#endif
