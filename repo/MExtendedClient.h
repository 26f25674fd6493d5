// The library-internal side of every repository client: what node handles, the house
// of internal clients and the commit machinery call, two flags, and the static helpers
// for variable names, percent escapes, commit records and stored references into other
// instances.
#ifndef REPO_MEXTENDEDCLIENT_H
#define REPO_MEXTENDEDCLIENT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoClient.h"

#include <functional>

class BasicNodeCache;
class Data;
class InternalRepoClientsHouse;
class KovRepoCommitListener;
class KovRepoAssocValue;
class KovRepoCommitData;
class KovRepoNodeIter;
class MRepoNodeImpl;
class Node;
class Server;

class MExtendedClient : public KovRepoClient {
 public:
  MExtendedClient() : isInternalClient(0), defaultSubstitution(0) {}

  unsigned char getDefaultSubstitution() override { return defaultSubstitution; }

  virtual KovRepoAssocValue* getDataValue(const Data& data, const MBasicString& key, unsigned char substitute) = 0;
  virtual void setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) = 0;
  // The nodes this call locked; the caller frees the list.
  virtual MList<Node*>* lockNode(Node& node, unsigned char recursive) = 0;
  virtual void nodeChanged(const MRepoNodeImpl& node) = 0;
  // Loads missing data; whether the record has data afterwards.
  virtual bool checkNodeData(Node& node) = 0;
  virtual Data* assocToData(const KovRepoAssoc& assoc) = 0;
  virtual KovRepoAssoc* dataToAssoc(const Data& data, unsigned char substitute) = 0;
  virtual void startDataWalk(Node* node, KovRepoDataFactory* factory, unsigned char substitute) = 0;
  virtual void renameNode(MRepoNodeImpl& node, const MGlobalName& newName) = 0;
  virtual void deleteNode(MRepoNodeImpl& node) = 0;
  virtual void updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char withReferences,
                           unsigned char withData) = 0;
  virtual MGlobalName idToGlobalName(MBasicString& instance, const Node* node) = 0;
  virtual MList<KovRepoNode*>* getReferencingNodes(int id) const = 0;
  virtual Server* getServer() const = 0;
  virtual KovRepoNodeIter* getChildObjects(Node* node, unsigned char recursive, unsigned char withData) = 0;
  virtual void commitNotify(KovRepoCommitData& data) = 0;
  // Whether a commit notice of the bus bridge with that commit number would be let go
  // unapplied, delivered now or later: the bridge drops such notices (the client's own
  // commits, among others) as they arrive instead of queueing them. Asked on the bus
  // thread, without the client's lock.
  virtual bool isStaleNotice(int version) const {
    (void)version;
    return false;
  }
  virtual void setPromotion(unsigned char on) = 0;
  // The client's lock, which node handles hold around their work; it must be
  // re-entrant for its holder.
  virtual void lock() = 0;
  virtual bool trylock() = 0;
  virtual void unlock() = 0;
  virtual MList<MGlobalName>* validateReferences(Node* node) = 0;
  // The password the client keeps for the internal clients it opens; none here.
  virtual const char* getPassword() { return nullptr; }
  virtual void setIsInternalClient(unsigned char on) = 0;
  virtual void setInstanceURL(const MBasicString& text) = 0;
  virtual void setTranportString(const MBasicString& text) = 0;
  virtual MBasicString getTransportString() = 0;

  // Removes every entry equal to listener (all of them for null); whether any went.
  static bool removeCommitListenerFrom(MList<KovRepoCommitListener*>& listeners, KovRepoCommitListener* listener);
  // Appends the ids data refers to that lookup does not find; a null reference, one to
  // a node marked deleted, or one into another instance that others cannot read (unless
  // its instance still holds a variable) raise NodeRefNotFoundException.
  static void collectReferenceIds(MList<int>& ids, const Data* data,
                                        const std::function<const Node*(int)>& lookup,
                                        InternalRepoClientsHouse& others);
  // Hands the pairs of data to factory, nested data as lists; nameOf names the node of a
  // stored id (the empty name for one that leads nowhere); texts convert as the cache's
  // textValue says.
  static void walkData(const Data* data, KovRepoDataFactory* factory, const std::function<MGlobalName(int)>& nameOf,
                       const BasicNodeCache& cache, unsigned char substitute);
  // Whether the text holds a complete, unescaped %%NAME%% reference.
  static bool hasSubstitutionVar(const MBasicString& text);
  // Every "%xx" escape decoded; RepoException "Can not decode escaped character" when
  // fewer than two characters follow a '%', or naming the escape when they are not
  // hexadecimal digits.
  static MBasicString decodePctAndSlash(const char* text);
  // The decoded instance and the path of a stored reference into another instance (the
  // slash prefix, the instance, then a path from its '/'); false for any other text.
  static bool splitRemoteReference(const MBasicString& text, MBasicString& instance, MBasicString& path);
  // NotAllowedException for an empty name or one holding white space.
  static void verifyGVName(const MBasicString& name);
  // A new long holding the commit time of the record's first modified variable, which
  // the caller deletes; null when the record only removes variables; RepoException "No
  // Global vars to process" when it does neither.
  static long* getGVCommitTime(const KovRepoCommitData& data);

  // Prefix of a stored text value that names a node of another instance.
  static const MBasicString REMOTE_REF_PREFIX;
  static const int LEN_REMOTE_REF_PREFIX;
  // The prefix followed by a repository name's protocol "kovcr:" and "//".
  static const MBasicString REMOTE_REF_SLASH_PREFIX;
  static const int LEN_REMOTE_REF_SLASH_PREFIX;

 protected:
  unsigned char isInternalClient;
  unsigned char defaultSubstitution;
};

#endif
