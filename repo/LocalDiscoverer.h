// Finds and administers the local instance files of one folder for the repository
// factory: each "<name>.dat" file there is one instance.
#ifndef REPO_LOCALDISCOVERER_H
#define REPO_LOCALDISCOVERER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

class KovRepoInstanceInfo;

class LocalDiscoverer {
 public:
  explicit LocalDiscoverer(MBasicString folder) : folder(folder) {}

  const MBasicString& getFolder() const { return folder; }

  // A new description of every instance file of the folder, completed by
  // addInstanceInfoDefaults; the caller owns the list and the descriptions.
  MList<KovRepoInstanceInfo*>* discoverInstances();
  // "dirName" = the folder, "fileType" = "BIN", "instanceType" = "localFile".
  void addInstanceInfoDefaults(KovRepoInstanceInfo* info);
  // A new instance file in the description's "dirName", in the form its "fileType"
  // names ("XML" or "BIN", any case); the bus keys are removed from the description.
  void createNewInstance(KovRepoInstanceInfo& info);
  // A copy of the source instance under the destination description, in the
  // destination's "dirName" (the source's folder when empty) and the source's form.
  void copyInstance(KovRepoInstanceInfo* source, KovRepoInstanceInfo* destination);
  // Removes the instance file, under the instance lock (owner "*deleting*"); an
  // instance locked by anyone else stays. Names outside the instance-name rule are
  // refused, so that no other file can be named.
  void deleteInstance(const MBasicString& name);
  // Rewrites the description kept in the instance file, under the instance lock (owner
  // "*modifying*"), in the description's "dirName" (the folder when empty).
  void modifyInstance(KovRepoInstanceInfo* info);

  static const MBasicString DEFAULT_LOCAL_INSTANCE_NAME;

 private:
  // The bus keys that have no meaning for a local instance.
  static void removeServerKeys(KovRepoInstanceInfo& info);

  MBasicString folder;
};

#endif
