// The record of one deletion from a repository properties object: where the element
// was, and the association that held it as it was before, so that the deletion can be
// put back. The properties object owns its records.
#ifndef CONFIG_MDELETEDNODE_H
#define CONFIG_MDELETEDNODE_H

#include "KovUtil/MBasicString.h"

class KovRepoAssoc;

class MDeletedNode {
 public:
  // Takes ownership of the association (null allowed).
  MDeletedNode(const MBasicString& path, const MBasicString& objPath, KovRepoAssoc* assoc, const MBasicString& key,
               const MBasicString& assocPath);
  ~MDeletedNode();

  // Absolute properties path of the deleted element.
  MBasicString path;
  // Path of the repository object that held it.
  MBasicString objPath;
  // The association before the deletion; owned, may be null.
  KovRepoAssoc* assoc;
  // Key (repository form) of the association in the object's data; empty when the
  // association is the object's whole data.
  MBasicString key;
  // Absolute properties path of the association, used when the key is not empty.
  MBasicString assocPath;

 private:
  MDeletedNode(const MDeletedNode&) = delete;
  MDeletedNode& operator=(const MDeletedNode&) = delete;
};

#endif
