/*
 * Builds throwaway file repositories in temporary folders, from which tests read adapter
 * configurations. The constructor writes the instance to disk first; clients are then opened on it
 * by locator. Adding a configuration opens a client of its own, stores one object and commits. One
 * filled repository is shared by the whole process and deleted at exit.
 */
#include "AppRepository.h"

#include "repo/FileRepoServer.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MGlobalName.h"
#include "repo/RepoException.h"

#include <cstdlib>
#include <stdexcept>

namespace apptest {

namespace {
MBasicString text(const std::string& s) { return MBasicString(s.c_str()); }
}  // namespace

LocalRepository::LocalRepository(const char* encoding) {
  std::string pattern = "/tmp/app-repo-XXXXXX";
  // mkdtemp replaces the X characters in place, so the folder name is taken from the pattern only
  // afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no temporary folder");
  folder = pattern;
  FileRepoServer created(text(folder), MBasicString("inst"), Server::BIN);
  KovRepoInstanceInfo info;
  if (encoding != nullptr) info.setProperty(KovRepoInstanceInfo::ENCODING, MBasicString(encoding));
  created.initInstanceInfo(info);
  created.write();
}

LocalRepository::~LocalRepository() { std::system(("rm -rf " + folder).c_str()); }

std::unique_ptr<KovRepoClient> LocalRepository::client() const {
  std::unique_ptr<KovRepoClient> opened(KovRepoFactory::newClient(text(locator() + ":userName=admin")));
  if (opened == nullptr) throw std::runtime_error("no client");
  return opened;
}

// Creates the parent folders first, from the top down. The search starts at 1 to skip the leading
// slash: "/a/b/c" creates "/a", then "/a/b", then the object. Folders that exist already are
// accepted, as "/a/b/inst" needs after "/a/b/c". The caller commits.
void LocalRepository::put(KovRepoClient& client, const std::string& path, const KovRepoAssoc& data) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    try {
      client.createDirectory(MGlobalName(text(path.substr(0, slash))));
    } catch (const NodeExistsException&) {
    }
  }
  client.createObject(MGlobalName(text(path)), &data);
}

void LocalRepository::addConfiguration(const std::string& path, const char* docName,
                                       const KovRepoAssoc& element) const {
  std::unique_ptr<KovRepoClient> writer = client();
  KovRepoAssoc node;
  node.append(MBasicString(docName), element);
  put(*writer, path, node);
  writer->commit();
}

const LocalRepository& defaultRepository() {
  // Built once, on the first call; being static, the pointer is usable in the exit handler without
  // a capture.
  static const LocalRepository* repository = [] {
    LocalRepository* made = new LocalRepository();
    KovRepoAssoc element;
    element.append(MBasicString("description"), MBasicString("test adapter"));
    for (const char* path : {"/kovra/private/adapter/inst", "/a/b/c", "/a/b/inst", "/x/y", "/cfg/inst"}) {
      made->addConfiguration(path, "TestApp", element);
    }
    made->addConfiguration("/kovra/private/adapter/probe", "Probe", element);
    // Removed when the program ends; a forked child ends with _exit or a fresh image.
    std::atexit([] { delete repository; });
    return made;
  }();
  return *repository;
}

}  // namespace apptest
