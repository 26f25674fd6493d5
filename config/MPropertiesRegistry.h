// The owner of an application's repository-backed properties. It opens one repository
// client through its connection, hands out repository properties objects for base paths
// (read-only, or settable with at most one writer per path), keeps the link values a
// writer could not set yet because their target did not exist (delayed link sets), and
// commits or rolls back the client together with every properties object it made.
//
// Threads: every operation holds the registry's re-entrant lock. A properties object
// that writes takes its own lock, then the registry's; commit and rollback take the same
// order (every object's lock, then the registry's), so writes on other threads wait for
// them instead of deadlocking or running between the client's commit or rollback and
// the objects' following it.
#ifndef CONFIG_MPROPERTIESREGISTRY_H
#define CONFIG_MPROPERTIESREGISTRY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "KovUtil/MMap.h"

#include <vector>

class KovRepoClient;
class MMutex;
class MProperties;
class MPropertiesRegistryEnumerator;
class MRepositoryBaseConnection;

// A link value waiting for its target: the object to receive it, the key inside the
// object's data, and the target's path.
class MDelayedPropSet {
 public:
  MDelayedPropSet(const MBasicString& objPath, const MBasicString& key, const MBasicString& target)
      : objPath(objPath), key(key), target(target) {}

  MBasicString objPath;
  MBasicString key;
  MBasicString target;
};

class MPropertiesRegistry {
 public:
  // Without a repository: it hands out nothing and cannot commit.
  MPropertiesRegistry();
  // Opens the repository; " Cannot Connect to " (M_ERR_CONFIG_REPOSITORY_CONNECTION)
  // when no client could be opened, for an empty URL among others.
  MPropertiesRegistry(const MBasicString& url, const MBasicString& userName, const MBasicString& password);
  // Deletes every properties object, then the connection with its client; pending
  // delayed link sets are dropped.
  virtual ~MPropertiesRegistry();

  // A new read-only properties object on the path, owned by the registry.
  MProperties* newProperties(const MBasicString& path, unsigned char loadAll, unsigned char chaseLinks);
  // A new settable properties object on the path, owned by the registry; refused when
  // a settable one is already open on the same path.
  MProperties* newSettableProperties(const MBasicString& path, unsigned char loadAll, unsigned char chaseLinks,
                                     unsigned char createIfMissing, unsigned char lockOnOpen);
  // Over every properties object, each named "Unused"; the caller deletes it.
  MPropertiesRegistryEnumerator* newEnumerator() const;
  // Deletes the repository node at the path (pending until commit); false, deleting
  // nothing, while a properties object of this registry is open on exactly that path.
  bool removeProperties(const MBasicString& path);

  void commit();
  void rollback();

  // Records a delayed link set; one per object path and key, the later one wins.
  void addLazySetValue(const MBasicString& objPath, const MBasicString& key, const MBasicString& target);
  // Applies the pending sets whose targets now exist; raises " Unable to commit because
  // not all the dependencies are in the repository" while any is left.
  void lazySetValues(MMap<MBasicString, MDelayedPropSet*>& pending);

  // A newer write of the object's key: its pending delayed link set is dropped, so that
  // the commit does not put the old link back over the newer value.
  void forgetLazySetValue(const MBasicString& objPath, const MBasicString& key);
  // The element at the key (a.b[1]) was deleted: the pending sets of it and of
  // everything below it are dropped, and those of the following elements of its name
  // move up one position with them.
  void forgetDeletedLazySetValues(const MBasicString& objPath, const MBasicString& key);

  // Raises M_ERR_CONFIG_REPOSITORY_PATH for an empty base path or one holding '|'.
  void validateUrl(const MBasicString& path) const;
  // The open repository client, or null.
  KovRepoClient* getConnection() const;
  const MBasicString& getConnectionName() const { return m_connectionName; }

 protected:
  // The client to hand out properties over; raises when there is none.
  KovRepoClient* requireConnection() const;
  MProperties* adopt(MProperties* properties);
  // The objects that take part in commit and rollback.
  std::vector<MProperties*> repoObjects() const;
  // The lock of a repository properties object (null for another store).
  static MMutex* lockOf(MProperties* properties);
  void clearDelayed();

  MMutex* m_pMutex;                           // owned
  MRepositoryBaseConnection* m_pConnection;   // owned; null without a repository
  MMap<MProperties*, MProperties*> m_properties;  // owns the objects
  MBasicString m_connectionName;
  MMap<MBasicString, MDelayedPropSet*> m_delayed;  // owns the records

 private:
  MPropertiesRegistry(const MPropertiesRegistry&) = delete;
  MPropertiesRegistry& operator=(const MPropertiesRegistry&) = delete;
};

// The registry the application runtime opens at start-up.
class MRepoPropertiesRegistry : public MPropertiesRegistry {
 public:
  MRepoPropertiesRegistry(const MBasicString& url, const MBasicString& userName, const MBasicString& password)
      : MPropertiesRegistry(url, userName, password) {}
  ~MRepoPropertiesRegistry() override {}
};

// Walks a registry's properties objects in the map's order; holds no lock, so adding an
// object during the walk makes the next step fail.
class MPropertiesRegistryEnumerator : public MEnumerator<MBasicString, MProperties*> {
 public:
  explicit MPropertiesRegistryEnumerator(const MMap<MProperties*, MProperties*>& properties);
  ~MPropertiesRegistryEnumerator() override;
  bool next(MBasicString& name, MProperties*& properties) override;

 private:
  MPropertiesRegistryEnumerator(const MPropertiesRegistryEnumerator&) = delete;
  MPropertiesRegistryEnumerator& operator=(const MPropertiesRegistryEnumerator&) = delete;
  MMapEnumerator<MProperties*, MProperties*>* m_pEnumerator;
};

#endif
