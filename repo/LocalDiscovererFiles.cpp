#include "repo/LocalDiscoverer.h"

#include "repo/RepoException.h"

// Until the local file repository creates and copies instance files, the local
// discoverer says so.
void LocalDiscoverer::createInstanceFile(const MBasicString&, int, const KovRepoInstanceInfo&) {
  throw OperationFailedException("creating local instance files is not available in this library yet");
}

void LocalDiscoverer::copyInstanceFile(FileRepoServer&, const MBasicString&, int, KovRepoInstanceInfo&) {
  throw OperationFailedException("copying local instance files is not available in this library yet");
}
