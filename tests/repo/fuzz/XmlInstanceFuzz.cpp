// Fuzz target for the loader of XML instance files. A document the loader accepts must
// save, read back and save again to the same document; anything else must fail as a repository exception (or,
// for text the instance cannot hold, as the library's conversion error).

#include "KovUtil/MException.h"
#include "repo/FileRepoServer.h"
#include "repo/RepoException.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "XML instance fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A server whose file is never opened: only its streams are used.
std::unique_ptr<FileRepoServer> server() {
  std::unique_ptr<FileRepoServer> s(new FileRepoServer("/nonexistent-xml-fuzz", "fuzz", Server::XML));
  s->setFile("fuzz.xml");
  return s;
}

bool read(FileRepoServer& s, const std::string& text, unsigned char infoOnly) {
  std::istringstream in(text);
  s.setInputStream(&in);
  bool ok = true;
  try {
    s.StreamRepoServer::readXML(infoOnly);
  } catch (const RepoException&) {
    ok = false;
  }
  s.setInputStream(nullptr);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<FileRepoServer> first = server();
  if (!read(*first, input, 1) || !read(*first, input, 0)) return 0;

  std::ostringstream saved;
  first->setOutputStream(&saved);
  try {
    first->StreamRepoServer::write();
  } catch (const RepoException&) {
    // Texts XML cannot hold (control characters) fail the save; nothing more to check.
    first->setOutputStream(nullptr);
    return 0;
  }
  first->setOutputStream(nullptr);

  std::unique_ptr<FileRepoServer> second = server();
  if (!read(*second, saved.str(), 0)) {
    std::fprintf(stderr, "%s\n", saved.str().c_str());
    require(false, "a saved instance does not read back");
  }
  require(second->getCommitCnt() == first->getCommitCnt(), "the commit count reads differently");
  std::ostringstream again;
  second->setOutputStream(&again);
  second->StreamRepoServer::write();
  second->setOutputStream(nullptr);
  require(again.str() == saved.str(), "a second save differs from the first");
  return 0;
}
