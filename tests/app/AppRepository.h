// Local repository instance files for the application tests: an application of the
// default body starts from one, with no repository server running.
#ifndef TESTS_APP_APPREPOSITORY_H
#define TESTS_APP_APPREPOSITORY_H

#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MGlobalName.h"
#include "repo/RepoException.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace apptest {

// An instance file <folder>/inst.dat under a fresh folder /tmp/app-repo-<pid>-XXXXXX,
// removed with the object. A process that is killed, or ends with _exit, cannot remove
// its own: the next one removes the folders of processes that are gone.
class LocalRepository {
 public:
  // `encoding`, when given, is the instance's "encoding" property.
  explicit LocalRepository(const char* encoding = nullptr);
  ~LocalRepository();
  LocalRepository(const LocalRepository&) = delete;
  LocalRepository& operator=(const LocalRepository&) = delete;

  std::string locator() const { return "localrepo@" + folder + "/inst.dat"; }
  // A writing client; the caller commits.
  std::unique_ptr<KovRepoClient> client() const;
  // The object at `path`, creating the folders above it.
  static void put(KovRepoClient& client, const std::string& path, const KovRepoAssoc& data);
  // A configuration node at `path` whose document element `docName` holds `element`;
  // committed.
  void addConfiguration(const std::string& path, const char* docName, const KovRepoAssoc& element) const;
  // A document element whose "metadata" loads the classes of `folder`.
  static KovRepoAssoc loadingClassesOf(const char* folder);
  // The class /app/class/Order with one string attribute "item", and the scalar it
  // names; the caller commits.
  static void putOrderClass(KovRepoClient& client);
  // Whether the registry holds that class with its attribute.
  static bool hasOrderClass(MClassRegistry* registry);

  // Removes the folders of processes that are gone.
  static void removeAbandoned();

  std::string folder;
};

// A start-up record asking for neither micro-agent: the tests' applications bring up
// none unless a test configures them.
inline KovRepoAssoc withoutMicroAgents() {
  KovRepoAssoc startup;
  startup.append(MBasicString("hasStdMicroAgent"), MBasicString("false"));
  startup.append(MBasicString("hasClassMicroAgent"), MBasicString("false"));
  return startup;
}

// The repository the tests' applications start from unless a test gives its own:
// configuration nodes for "TestApp" under every configuration URL the tests use, and for
// the probe program's "Probe" under "probe".
const LocalRepository& defaultRepository();


inline MBasicString repoText(const std::string& s) { return MBasicString(s.c_str()); }

inline void LocalRepository::removeAbandoned() {
  DIR* tmp = opendir("/tmp");
  if (tmp == nullptr) return;
  const std::string prefix = "app-repo-";
  while (dirent* entry = readdir(tmp)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '-' || pid == static_cast<long>(getpid())) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all("/tmp/" + name, ignored);
  }
  closedir(tmp);
}

inline LocalRepository::LocalRepository(const char* encoding) {
  static const bool swept = (removeAbandoned(), true);
  (void)swept;
  std::string pattern = "/tmp/app-repo-" + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no temporary folder");
  folder = pattern;
  FileRepoServer created(repoText(folder), MBasicString("inst"), Server::BIN);
  KovRepoInstanceInfo info;
  if (encoding != nullptr) info.setProperty(KovRepoInstanceInfo::ENCODING, MBasicString(encoding));
  created.initInstanceInfo(info);
  created.write();
}

inline LocalRepository::~LocalRepository() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

inline std::unique_ptr<KovRepoClient> LocalRepository::client() const {
  std::unique_ptr<KovRepoClient> opened(KovRepoFactory::newClient(repoText(locator() + ":userName=admin")));
  if (opened == nullptr) throw std::runtime_error("no client");
  return opened;
}

inline void LocalRepository::put(KovRepoClient& client, const std::string& path, const KovRepoAssoc& data) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    try {
      client.createDirectory(MGlobalName(repoText(path.substr(0, slash))));
    } catch (const NodeExistsException&) {
    }
  }
  client.createObject(MGlobalName(repoText(path)), &data);
}

inline void LocalRepository::addConfiguration(const std::string& path, const char* docName,
                                       const KovRepoAssoc& element) const {
  std::unique_ptr<KovRepoClient> writer = client();
  KovRepoAssoc node;
  node.append(MBasicString(docName), element);
  put(*writer, path, node);
  writer->commit();
}

inline void LocalRepository::putOrderClass(KovRepoClient& client) {
  KovRepoAssoc kind;
  kind.append(MBasicString("kind"), MBasicString("scalar"));
  put(client, "/kovra/public/scalar/yx/string", kind);
  KovRepoAssoc attribute;
  attribute.append(MBasicString("name"), MBasicString("item"));
  attribute.append(MBasicString("attributeType"), MGlobalName(MBasicString("/kovra/public/scalar/yx/string")));
  KovRepoAssoc order;
  order.append(MBasicString("name"), MBasicString("/app/class/Order"));
  order.append(MBasicString("attribute"), attribute);
  put(client, "/app/class/Order", order);
}

inline bool LocalRepository::hasOrderClass(MClassRegistry* registry) {
  const MModeledClassDescription* order =
      registry != nullptr ? MModeledClassDescription::downCast(registry->getClassDescription("/app/class/Order"))
                          : nullptr;
  return order != nullptr && order->getAttribute(MBasicString("item")) != nullptr;
}

inline KovRepoAssoc LocalRepository::loadingClassesOf(const char* folder) {
  KovRepoAssoc load;
  load.append(MBasicString("name"), MBasicString(folder));
  KovRepoAssoc metadata;
  metadata.append(MBasicString("loadUrl"), load);
  KovRepoAssoc element;
  element.append(MBasicString("metadata"), metadata);
  return element;
}

inline const LocalRepository& defaultRepository() {
  static const LocalRepository* repository = [] {
    LocalRepository* made = new LocalRepository();
    KovRepoAssoc element;
    element.append(MBasicString("description"), MBasicString("test adapter"));
    element.append(MBasicString("startup"), withoutMicroAgents());
    for (const char* path : {"/kovra/private/adapter/inst", "/a/b/c", "/a/b/inst", "/x/y", "/cfg/inst"}) {
      made->addConfiguration(path, "TestApp", element);
    }
    made->addConfiguration("/kovra/private/adapter/probe", "Probe", element);
    // Removed when the program ends; a forked child ends with _exit or a fresh image.
    // Also the folders of its children that were killed.
    std::atexit([] {
      delete repository;
      LocalRepository::removeAbandoned();
    });
    return made;
  }();
  return *repository;
}


}  // namespace apptest

#endif
