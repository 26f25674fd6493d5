// Local repository instance files for the application tests: an application of the
// default body starts from one, with no repository server running.
#ifndef TESTS_APP_APPREPOSITORY_H
#define TESTS_APP_APPREPOSITORY_H

#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"

#include <memory>
#include <string>

namespace apptest {

// An instance file <folder>/inst.dat under a fresh folder, removed with the object.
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

  std::string folder;
};

// The repository the tests' applications start from unless a test gives its own:
// configuration nodes for "TestApp" under every configuration URL the tests use, and for
// the probe program's "Probe" under "probe".
const LocalRepository& defaultRepository();

}  // namespace apptest

#endif
