// Fuzz target for the reader of binary instance files and of object data in the binary
// value encoding (which the HTTP transport also carries). An instance the reader accepts
// must save and read back the same; anything else must fail as a repository exception.

#include "repo/ByteArrayStream.h"
#include "repo/Data.h"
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
    std::fprintf(stderr, "instance file fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A server whose file is never opened: only its streams are used.
std::unique_ptr<FileRepoServer> server() {
  return std::unique_ptr<FileRepoServer>(new FileRepoServer("/nonexistent-instance-fuzz", "fuzz", Server::BIN));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  ByteArrayInputStream buffer(data, static_cast<int>(size));
  try {
    delete StreamRepoServer::readData(&buffer);
  } catch (const RepoException&) {
  }

  std::unique_ptr<FileRepoServer> first = server();
  for (unsigned char infoOnly : {1, 0}) {
    std::istringstream in(input);
    first->setInputStream(&in);
    try {
      first->StreamRepoServer::read(infoOnly);
    } catch (const RepoException&) {
      first->setInputStream(nullptr);
      return 0;
    }
    first->setInputStream(nullptr);
  }
  std::ostringstream saved;
  first->setOutputStream(&saved);
  first->StreamRepoServer::write();
  first->setOutputStream(nullptr);

  std::unique_ptr<FileRepoServer> second = server();
  std::istringstream again(saved.str());
  second->setInputStream(&again);
  try {
    second->StreamRepoServer::read(0);
  } catch (const RepoException& e) {
    std::fprintf(stderr, "%s\n", e.getMessage().c_str());
    require(false, "a saved instance does not read back");
  }
  second->setInputStream(nullptr);
  require(second->getCommitCnt() == first->getCommitCnt(), "the commit count reads differently");
  require(second->getCache().size() == first->getCache().size(), "the nodes read differently");
  return 0;
}
