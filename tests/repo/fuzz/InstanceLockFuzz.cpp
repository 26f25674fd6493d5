// Fuzz target for the reader of instance lock files, which come from disk and may be
// left by any process. A record the reader accepts must come back the same through the
// writer; anything else must fail as a repository exception.

#include "repo/InstanceLockInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "instance lock fuzz check failed: %s\n", what);
    std::abort();
  }
}

// One folder for the whole run, removed at exit.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/lockfuzz-XXXXXX";
    require(mkdtemp(pattern) != nullptr, "no temporary folder");
    path = pattern;
  }
  ~Folder() {
    unlink((path + "/in.lck").c_str());
    unlink((path + "/out.lck").c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  const std::string in = folder.path + "/in.lck";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  require(f != nullptr, "cannot write the input file");
  if (size > 0) require(std::fwrite(data, 1, size, f) == size, "short write");
  std::fclose(f);

  std::unique_ptr<InstanceLockInfo> info;
  try {
    info.reset(InstanceLockInfo::fromStream(in.c_str()));
  } catch (const RepoException&) {
    return 0;
  }
  require(info != nullptr, "a read gave no record");
  const std::string out = folder.path + "/out.lck";
  info->toStream(out.c_str());
  std::unique_ptr<InstanceLockInfo> back(InstanceLockInfo::fromStream(out.c_str()));
  const MBasicString name = info->getInstanceName().empty() ? MBasicString("unknown") : info->getInstanceName();
  const MBasicString locker = info->getLocker().empty() ? MBasicString("unknown") : info->getLocker();
  require(back->getInstanceName() == name, "the instance name reads differently");
  require(back->getLocker() == locker, "the locker reads differently");
  require((back->getLockTime() & 0xFFFFFFFFL) == (info->getLockTime() & 0xFFFFFFFFL), "the time reads differently");
  return 0;
}
