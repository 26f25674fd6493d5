// Properties over one node of a repository instance, its base path: normally an object
// whose data holds the values, or, for reading only, a directory whose subtree reads as
// nested properties. The properties registry makes every such object and owns it.
//
// Reads never go to the repository value by value: a cache maps normalised absolute
// properties paths (MAbsolutePath) to entries (MRepoNode), filled level by level on
// demand or, with loadAll, in one sweep at construction. The n-th further element of a
// repeated data key is cached as key|n. A path is always relative to the base path: for
// the base /cfg/conn, host, /host and .host read /cfg/conn/host, and a.b[1] reads
// /cfg/conn/a/b|1. With chaseLinks a path that runs through a link value continues at
// the link's target, and X/name reads the repository path that X stands for.
//
// Threads: every public operation holds the object's re-entrant lock.
#ifndef CONFIG_MREPOPROPERTIES_H
#define CONFIG_MREPOPROPERTIES_H

#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "config/MProperties.h"

class KovRepoAssoc;
class KovRepoAssocValue;
class KovRepoClient;
class MDeletedNode;
class MData;
class KovRepoObjectNode;
class MMutex;
class MRepoNode;
class RepoException;

class MRepoProperties : public MProperties {
 public:
  static const char* const s_pcClassName;  // "MRepoProperties"

  // Opens the base path: raises M_ERR_CONFIG_REPOSITORY_PATH when it is missing (unless
  // writable and createIfMissing, which create it) or when a writable object would sit
  // on a directory. Read-only objects read texts with global-variable substitution when
  // substituteVars is set; settable ones leave the references for rewriting.
  MRepoProperties(const MBasicString& path, MPropertiesRegistry* registry, unsigned char writable,
                  unsigned char loadAll, unsigned char chaseLinks, unsigned char createIfMissing,
                  unsigned char lockOnOpen, unsigned char substituteVars);
  ~MRepoProperties() override;

  // ---- reading ----
  // False when there is no value at the path; repository failures raise.
  bool getValue(const MBasicString& path, MBasicString& value) const override;
  // False when there is no value, it is no decimal number, or anything fails.
  bool getValue(const MBasicString& path, int& value) const override;
  bool getValue(const MBasicString& path, unsigned int& value) const override;
  // False when there is no value or anything fails; an empty text leaves the flag.
  bool getValue(const MBasicString& path, unsigned char& value) const override;
  // A new MStringData (parameters substituted, blanks trimmed), MGlobalNameData or
  // MBinary (its own copy of the bytes); null when there is no value.
  MData* getValue(const MBasicString& path) const override;
  // The elements cached under the path's name (3 for item when item repeats three
  // times); 1 for a path ending in "|0" that has entries; 0 for none.
  int getPropertyCount(const MBasicString& path) const override;

  // ---- writing (a read-only object refuses with false) ----
  // Each adds one element under the path's last name, at the next free position; the
  // last name carries no position.
  bool appendValue(const MBasicString& path, const MBasicString& value) override;
  bool appendValue(const MBasicString& path, const char* value) override;
  bool appendValue(const MBasicString& path, const MGlobalNameData& value) override;
  bool appendValue(const MBasicString& path, const MBinary& value) override;
  // Each replaces the value at the path, or adds it when it is missing. With chaseLinks
  // a link value is never replaced: a path below it writes into its target.
  bool setValue(const MBasicString& path, const MBasicString& value) override;
  bool setValue(const MBasicString& path, const char* value) override;
  bool setValue(const MBasicString& path, const MGlobalNameData& value) override;
  bool setValue(const MBasicString& path, const MBinary& value) override;
  // Removes the element (a value or a nested list) at the path from its object's data;
  // the following elements of the name move up one position.
  bool deleteValue(const MBasicString& path) override;
  // After the registry committed its client: the delayed links read back.
  void commit() override;
  // After the registry rolled its client back: the cache is dropped to the base node (a
  // base object this object created is created again).
  void rollback() override;

  // ---- repairing the cache from the repository ----
  // Nothing in the kit calls these: the registry's commit and rollback settle writes and
  // deletions through the client. Neither takes a lock; the caller keeps writes of this
  // object out while they run.
  // Reads every written path again from its object: the value the client holds now
  // replaces the cached one, or the entry goes when there is none.
  void undoUpdates();
  // Puts the recorded deletions back, last first, into their objects and the cache.
  void undoDeletes();
  // Drops the entry at the path and those of every following element of the same name
  // (item|1 drops item|1, item|2, ... up to the first index not cached; item stays).
  void removeFromCache(const MBasicString& path);
  // Drops the entries of the pairs of a list cached at the path.
  void removeChildrenFromCache(KovRepoAssoc* assoc, const MBasicString& path, bool recursive);
  // Rebuilds the entries of the element at the path and of every following element of
  // the same name from the data of the node, the element's parent.
  void refreshCache(MRepoNode* node, const MBasicString& path);

  // ---- the object's state ----
  // Takes the repository lock on the base node; false when not writable or when
  // another client holds it.
  bool lock() override;
  bool isLocked() const override { return m_bLocked; }
  bool isChanged() const override { return m_bChanged; }
  bool isWritable() const override { return m_bWritable; }
  const char* getClassName() const override { return s_pcClassName; }
  bool isRepo() const override { return true; }
  MPropertiesEnumerator* newEnumerator(const MBasicString& path) const override;

  // ---- the cache, also used by the configuration readers ----
  // The entry of an absolute cache path, loading what is missing on the way; null when
  // there is none. With chaseLinks, possibly the link entry met on the way.
  MRepoNode* _getValue(const MBasicString& path) const;
  // The first free cache name for a path (the path itself, then path|1, path|2, ...)
  // and the index it carries.
  int getNextName(const MBasicString& path, MBasicString& name) const;

  // ---- the two path forms ----
  // /a/b|2/c -> a.b[2].c
  static MBasicString sdkFormat2Repo(const MBasicString& path);
  // a.b[2].c -> /a/b|2/c; the empty text -> "/"
  static MBasicString repoFormat2Sdk(const MBasicString& path);
  // False, leaving `relative` alone, when the full path equals the prefix; else the
  // part after the prefix.
  static bool deriveRelativePath(const MBasicString& full, const MBasicString& prefix, MBasicString& relative);
  // A new MBinary with its own copy of a binary value's bytes.
  static MData* newBinaryData(const KovRepoAssocValue& value);
  // Raises the properties error for a repository failure: refused credentials as
  // M_ERR_SECURITY_AUTHENTICATION_FAILURE, anything else under `code` with the
  // exception's text after `prefix`.
  [[noreturn]] static void raise(const RepoException& e, const char* code, const char* prefix = "");
  // Without leading and trailing spaces (other blanks stay).
  static MBasicString trimWhitespaces(const MBasicString& text);

 protected:
  // Takes the objects' locks before its own when it commits or rolls back.
  friend class MPropertiesRegistry;

  // The absolute cache path a caller's path reads.
  MBasicString readPath(const MBasicString& path) const;
  KovRepoClient* client() const;

  // The constructor's work after the fields are set.
  void open(bool createIfMissing);
  bool initCache(bool loadAll);
  void loadCache();
  void iterDir(MRepoNode* entry, bool recursive) const;
  void iterObj(MRepoNode* entry, bool recursive) const;
  void iterAssoc(MRepoNode* entry, const MBasicString& parentPath, bool recursive) const;
  // Loads the children of the entry when they are not yet in the cache.
  void fetchChildren(MRepoNode* entry) const;

  MRepoNode* getNode(const MBasicString& path, bool recursive) const;
  MRepoNode* chaseLink(const MBasicString& path) const;
  MRepoNode* chaseValue(const MBasicString& target, const MBasicString& relative, MBasicString& name) const;
  MRepoNode* chaseNode(const MBasicString& path, MRepoNode* node) const;

  MRepoNode* cached(const MBasicString& path) const;
  // Stores the entry under its path; a displaced entry is freed unless it is the root.
  void cacheEntry(MRepoNode* entry) const;
  void cleanup();
  void cleanupDeletedNodes();
  // Every entry but the root freed; the root kept and to be loaded again.
  void resetToRoot();

  KovRepoObjectNode* createPath(const MBasicString& path);
  bool set(const MBasicString& path, const KovRepoAssocValue& value);
  bool append(const MBasicString& path, const KovRepoAssocValue& value);
  bool validateAssocPath(const MBasicString& path, MBasicString& outPath, MRepoNode*& outNode);
  void syncCache(const MBasicString& path, MRepoNode* node);
  // Writes the value at the key of the object; a link the client cannot resolve yet is
  // written as the placeholder text and handed to the registry as a delayed link set.
  // True when the link was delayed.
  bool writeValue(MRepoNode* object, const MBasicString& key, const KovRepoAssocValue& value,
                  const MBasicString& valuePath);
  // Checks and takes the repository lock before a write.
  bool mayWrite();

  bool m_bLocked;
  bool m_bChanged;
  bool m_bWritable;
  bool m_bLoadAll;
  bool m_bChaseLinks;
  bool m_bPathCreated;
  mutable MRepoNode* m_pRoot;
  mutable MMap<MBasicString, MRepoNode*> m_cache;  // owns the entries
  MList<MBasicString> m_updatedPaths;
  MList<MBasicString> m_delayedLinkPaths;
  // Records of deletions, owned; no operation of the kit adds one, commit and rollback
  // empty the list.
  MList<MDeletedNode*> m_deletedNodes;
  bool m_bSubstituteVars;
  MMutex* m_pMutex;  // owned
};

#endif
