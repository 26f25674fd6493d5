#include "repo/KovRepoStaticManager.h"

#include "KovUtil/NvkQvSessionCommand.h"
#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoString.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoNodeCache.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/local/RepoXMLLoader.h"
#include "repo/SparseNodeCache.h"

KovRepoStaticManager StaticManager;

KovRepoStaticManager::KovRepoStaticManager() {
  // Commands are not valid before their registry exists.
  NvkQvSessionCommand::InitializeStatics();
  MAssociativeListClassDescription::InitializeStatics();
  Data::InitializeStatics();
  MGlobalNameClassDescription::InitializeStatics();
  MGlobalName::InitializeStatics();
  KovRepoStringData::InitializeStatics();
  KovRepoData::InitializeStatics();
  KovRepoBinary::InitializeStatics();
  KovRepoInteger::InitializeStatics();
  KovRepoString::InitializeStatics();
  KovRepoNull::InitializeStatics();
  // The caches' constants are an integer value and names: the integer description and
  // the string pool come first.
  MRepoNodeCache::InitializeStatics();
  SparseNodeCache::InitializeStatics();
  // The placeholder record needs the names' description and the string pool.
  Node::InitializeStatics();
  try {
    RepoXMLLoader::InitializeStatistics();
  } catch (RepoException&) {
    // Nothing may escape while the library loads; the loader sets the XML library up
    // again before every load and reports the failure there.
  }
}

KovRepoStaticManager::~KovRepoStaticManager() {
  KovRepoStringData::ReleaseStatics();
  KovRepoData::ReleaseStatics();
  KovRepoBinary::ReleaseStatics();
  KovRepoInteger::ReleaseStatics();
  KovRepoString::ReleaseStatics();
  KovRepoNull::ReleaseStatics();
  MRepoNodeCache::ReleaseStatics();
  SparseNodeCache::ReleaseStatics();
  MGlobalNameClassDescription::ReleaseStatics();
  // Names made after this point carry no description rather than a freed one.
  MGlobalName::pPCD = nullptr;
  MAssociativeListClassDescription::ReleaseStatics();
  Data::pPCD = nullptr;
  NvkQvSessionCommand::ReleaseStatics();
}
