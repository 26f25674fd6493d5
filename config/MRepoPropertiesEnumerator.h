// Walks the children of one entry of a repository properties object: the directories
// and objects below a directory, the pairs of an object's data or of a nested list, or
// a single value once. The second and later pairs of a repeated key are named key|1,
// key|2, ... as the properties cache names them. A child with children of its own comes
// with a sub-enumerator that lives until the next step; with links followed, so does a
// link whose target exists.
//
// The enumerator works on a private copy of its entry, except that an object's data is
// read from the client anew at every step. It takes no lock: one thread at a time.
#ifndef CONFIG_MREPOPROPERTIESENUMERATOR_H
#define CONFIG_MREPOPROPERTIESENUMERATOR_H

#include "KovUtil/MMap.h"
#include "config/MPropertiesEnumerator.h"

class KovRepoAssoc;
class KovRepoAssocValue;
class KovRepoNodeIter;
class MPropertiesRegistry;
class MRepoNode;

class MRepoPropertiesEnumerator : public MPropertiesEnumerator {
 public:
  // Takes the entry over. With a registry (links followed) an entry that is a link to
  // an existing node walks the target instead.
  MRepoPropertiesEnumerator(const MBasicString& path, MRepoNode* entry, MPropertiesRegistry* registry,
                            unsigned char substituteVars);
  ~MRepoPropertiesEnumerator() override;

  // The value as a new MData the caller deletes: MStringData (UTF-8 in a Unicode
  // application, Latin-1 otherwise, neither substituted nor trimmed), MGlobalNameData,
  // or MBinary with its own bytes; none for a directory or a nested list.
  bool next(unsigned char& hasChildren, MBasicString& name, MData*& value,
            MPropertiesEnumerator** children) override;
  // The same step with the value as text: empty for none, the target path for a link;
  // a binary value leaves the text as it was.
  bool next(unsigned char& hasChildren, MBasicString& name, MBasicString& value,
            MPropertiesEnumerator** children) override;
  bool isDirectory() const override;
  bool isObject() const override;

 private:
  MRepoPropertiesEnumerator(const MRepoPropertiesEnumerator&) = delete;
  MRepoPropertiesEnumerator& operator=(const MRepoPropertiesEnumerator&) = delete;

  bool getNext(MBasicString& name, MRepoNode*& child);
  bool getNext(const KovRepoAssoc* list, MBasicString& name, MData*& data, MRepoNode*& child);
  static MData* createData(const KovRepoAssocValue& value);
  // The entry of a link's target (not cached anywhere), or null.
  MRepoNode* chaseLink(const KovRepoAssocValue& value) const;

  MRepoNode* m_pNode;                // owned
  KovRepoNodeIter* m_pChildIterator;  // owned; directories only
  int m_iPosition;
  MMap<MBasicString, int> m_keyCounts;
  MPropertiesRegistry* m_pRegistry;  // not owned; null when links are not followed
  bool m_bSubstituteVars;
};

#endif
