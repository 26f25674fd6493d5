// Sets up the statics of the repository data model when the library is loaded and
// releases them at unload, in one fixed order, through the one static instance
// StaticManager.
#ifndef REPO_KOVREPOSTATICMANAGER_H
#define REPO_KOVREPOSTATICMANAGER_H

class KovRepoStaticManager {
 public:
  KovRepoStaticManager();
  ~KovRepoStaticManager();
  // Referenced by the repository factory so that the static instance is part of
  // every program that uses it.
  void dummy() {}

 private:
  KovRepoStaticManager(const KovRepoStaticManager&) = delete;
  KovRepoStaticManager& operator=(const KovRepoStaticManager&) = delete;
};

extern KovRepoStaticManager StaticManager;

#endif
