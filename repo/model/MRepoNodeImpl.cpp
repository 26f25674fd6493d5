/*
 * Implements the directory and object handles and the iterator that hands them to the application.
 * Simple questions are answered from the handle's own record; most other operations take the
 * client's lock, check that the node still exists, and then call the client. Object data is loaded
 * through checkNodeData when first needed, and changes follow a fixed order: lock the node, change
 * the data, report it with nodeChanged. Listings travel as a KovRepoNodeIter, which turns cached
 * records into public nodes through publicOf.
 */
#include "repo/model/MRepoNodeImpl.h"

#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/MExtendedClient.h"
#include "repo/RepoException.h"
#include "repo/Server.h"

#include <memory>

// The destructor unlocks, so the lock is also given back when checkDeleted throws. Methods here
// call one another while holding it, as the getChildObjects overloads do, so the client's lock
// must allow the same thread to take it again.
MRepoNodeImpl::ClientLock::ClientLock(MExtendedClient& c) : client(c) { client.lock(); }

MRepoNodeImpl::ClientLock::~ClientLock() { client.unlock(); }

MRepoNodeImpl::MRepoNodeImpl(MExtendedClient& owner, const Node& record, bool withData) : Node(), client(owner) {
  id = record.id;
  set(&record, 1, withData ? 0 : 1);
}

MRepoNodeImpl::MRepoNodeImpl(MExtendedClient& owner, int nodeId, const MBasicString& nameText, int parent,
                             const MBasicString& lockerText, int modified)
    : Node(nodeId, nameText, parent, lockerText, modified), client(owner) {}

MRepoNodeImpl::MRepoNodeImpl(MExtendedClient& owner, int nodeId) : Node(), client(owner) { id = nodeId; }

int MRepoNodeImpl::getLastModified() { return isValid() ? lastModified : 0; }

// An invalid record gives an empty name, and without a server the instance stays empty.
MGlobalName MRepoNodeImpl::getName() {
  if (!isValid()) return MGlobalName(MBasicString());
  Server* server = client.getServer();
  MBasicString instance = server != nullptr ? server->getInstanceName() : MBasicString();
  return client.idToGlobalName(instance, this);
}

const char* MRepoNodeImpl::relativeName() const { return isValid() ? getNodeNameStr() : nullptr; }

// The node counts as locked by this client when its locker equals the client's user. An empty user
// id never matches, so a client without a user owns no locks.
bool MRepoNodeImpl::isLockedByOwningClient() {
  if (!isValid() || locker == nullptr || locker->empty()) return false;
  const MBasicString user = client.getUserId();
  return !user.empty() && *locker == user;
}

// A node marked deleted is reported so only if this client's user holds its lock. checkDeleted is
// stricter and refuses any marked node, so a false result here does not mean that operations will
// succeed.
bool MRepoNodeImpl::isDeleted() { return !isValid() || (deleted != 0 && isLockedByOwningClient()); }

void MRepoNodeImpl::checkDeleted() {
  if (deleted != 0 || !isValid()) throw OperationFailedException("operation illegal on deleted node");
}

// Returns null for a deleted or invalid node, where the operations below throw.
MList<KovRepoNode*>* MRepoNodeImpl::getReferencingNodes() {
  ClientLock hold(client);
  if (!isValid() || deleted != 0) return nullptr;
  return client.getReferencingNodes(id);
}

MList<MGlobalName>* MRepoNodeImpl::validateRefs() {
  ClientLock hold(client);
  checkDeleted();
  return client.validateReferences(this);
}

// The check comes after taking the lock, so the node's state cannot change under that lock between
// the check and the client's work.
void MRepoNodeImpl::renameNode(const MGlobalName& newName) {
  ClientLock hold(client);
  checkDeleted();
  client.renameNode(*this, newName);
}

void MRepoNodeImpl::deleteNode() {
  ClientLock hold(client);
  checkDeleted();
  client.deleteNode(*this);
}

// The class id selects the cast, which must name the exact type: the public interface is a
// different base class than Node, so the pointer may need adjusting. 300 and 400 must stay equal
// to the classId values of MRepoDir and MRepoObj.
KovRepoNode* MRepoNodeImpl::publicOf(Node* record) {
  if (record == nullptr) return nullptr;
  switch (record->getClassId()) {
    case 300:
      return static_cast<MRepoDir*>(record);
    case 400:
      return static_cast<MRepoObj*>(record);
    default:
      return nullptr;
  }
}

// Crosses from the public interface to the record side of the same object, which needs a
// dynamic_cast because the two bases are unrelated.
MRepoNodeImpl* MRepoNodeImpl::recordOf(KovRepoNode* node) { return dynamic_cast<MRepoNodeImpl*>(node); }

// ---- directories ----------------------------------------------------------------------

MRepoDir::MRepoDir(MExtendedClient& owner, const Node& record)
    : MRepoHandle<KovRepoDirNode>(owner, record, false), complete(0) {}

MRepoDir::MRepoDir(MExtendedClient& owner, int nodeId, const MBasicString& nameText, int parent,
                   const MBasicString& lockerText, int modified)
    : MRepoHandle<KovRepoDirNode>(owner, nodeId, nameText, parent, lockerText, modified), complete(0) {}

MRepoDir::MRepoDir(MExtendedClient& owner, int nodeId) : MRepoHandle<KovRepoDirNode>(owner, nodeId), complete(0) {}

KovRepoNode* MRepoDir::clone() { return MHeapNew<MRepoDir>(client, *this); }

KovRepoNodeIter* MRepoDir::getChildObjects(unsigned char recursive, unsigned char withData) {
  ClientLock hold(client);
  checkDeleted();
  return client.getChildObjects(this, recursive, withData);
}

// Shows the descendants to the factory one by one. The client's lock is held for the whole walk,
// so visitNode runs under it. The iterator is declared after the lock and therefore destroyed
// before the lock is released.
void MRepoDir::getChildObjects(unsigned char recursive, unsigned char withData, KovRepoObjectFactory* factory) {
  if (factory == nullptr) return;
  ClientLock hold(client);
  checkDeleted();
  std::unique_ptr<KovRepoNodeIter, void (*)(KovRepoNodeIter*)> iter(getChildObjects(recursive, withData),
                                                                     KovRepoNodeIter::destroy);
  factory->startWalk();
  // The client lists a directory's descendants right after it, so the descendants of a
  // skipped node come in one run.
  MGlobalName skip;
  bool skipping = false;
  while (iter && iter->hasNext()) {
    KovRepoNode* node = iter->next();
    if (node == nullptr) continue;
    // Taken before the visit, so skipping goes by the name the node had when it was listed,
    // whatever visitNode does to it.
    const MGlobalName nodeName = node->getName();
    if (skipping) {
      // With /a, /a/x and /b listed and /a answered by SKIP_CHILDREN, /a/x is passed over here; /b
      // is no descendant, ends the skipping and is visited.
      if (skip.isParentOf(nodeName)) continue;
      skipping = false;
    }
    const int code = factory->visitNode(node);
    // Leaves the loop but not the method, so endWalk still follows.
    if (code == KovRepoObjectFactory::STOP) break;
    if (code == KovRepoObjectFactory::SKIP_CHILDREN) {
      skip = nodeName;
      skipping = true;
    }
  }
  factory->endWalk();
}

// Collects the data of all objects below the directory whose resource type, taken after its last
// dot, equals resourceType: "x.y.Table" matches "Table". Objects without data or without a text
// type are passed over. The caller owns the result.
KovRepoAssoc* MRepoDir::getDirContents(const MBasicString& resourceType) {
  std::unique_ptr<KovRepoAssoc> result(MHeapNew<KovRepoAssoc>());
  ClientLock hold(client);
  std::unique_ptr<KovRepoNodeIter, void (*)(KovRepoNodeIter*)> iter(getChildObjects(1, 1), KovRepoNodeIter::destroy);
  while (iter && iter->hasNext()) {
    KovRepoNode* node = iter->next();
    if (node == nullptr || node->isDir()) continue;
    // The cast holds because publicOf yields just directories and objects, and directories were
    // skipped above.
    std::unique_ptr<KovRepoAssoc> objectData(static_cast<MRepoObj*>(node)->getData());
    if (!objectData) continue;
    const KovRepoAssocValue* type = objectData->get(MBasicString("resourceType"));
    if (type == nullptr || type->type != KovRepoAssocValue::TEXT || type->text == nullptr) continue;
    const unsigned int dot = type->text->find_last_of('.');
    const MBasicString last = dot == MBasicString::npos ? *type->text : type->text->substr(dot + 1);
    if (last != resourceType) continue;
    // Added to this call's own list, not to the node, so the entry can be told apart from others
    // under the same key.
    objectData->append(MBasicString("__ObjectName"), MBasicString(node->getRelativeName()));
    result->append(resourceType, *objectData);
  }
  return result.release();
}

// ---- objects ----------------------------------------------------------------------------

MRepoObj::MRepoObj(MExtendedClient& owner, const Node& record, unsigned char keepData)
    : MRepoHandle<KovRepoObjectNode>(owner, record, keepData != 0) {}

MRepoObj::MRepoObj(MExtendedClient& owner, int nodeId, const MBasicString& nameText, int parent,
                   const MBasicString& lockerText, int modified)
    : MRepoHandle<KovRepoObjectNode>(owner, nodeId, nameText, parent, lockerText, modified) {}

MRepoObj::MRepoObj(MExtendedClient& owner, int nodeId) : MRepoHandle<KovRepoObjectNode>(owner, nodeId) {}

KovRepoNode* MRepoObj::clone() { return MHeapNew<MRepoObj>(client, *this, 1); }

void MRepoObj::getData(KovRepoDataFactory* factory) { getData(factory, client.getDefaultSubstitution()); }

void MRepoObj::getData(KovRepoDataFactory* factory, unsigned char substitute) {
  ClientLock hold(client);
  checkDeleted();
  if (factory == nullptr) {
    // Loads the data into the record on the way.
    delete getData();
    return;
  }
  if (client.checkNodeData(*this)) client.startDataWalk(this, factory, substitute);
}

KovRepoAssoc* MRepoObj::getData() { return getData(client.getDefaultSubstitution()); }

// Returns a new list that the caller must delete, or null if the data cannot be had.
KovRepoAssoc* MRepoObj::getData(unsigned char substitute) {
  ClientLock hold(client);
  checkDeleted();
  if (!client.checkNodeData(*this) || data == nullptr) return nullptr;
  return client.dataToAssoc(*data, substitute);
}

KovRepoAssocValue* MRepoObj::getDataValue(const MBasicString& key) {
  return getDataValue(key, client.getDefaultSubstitution());
}

KovRepoAssocValue* MRepoObj::getDataValue(const MBasicString& key, unsigned char substitute) {
  ClientLock hold(client);
  checkDeleted();
  if (!client.checkNodeData(*this) || data == nullptr) return nullptr;
  return client.getDataValue(*data, key, substitute);
}

// The list is converted first, so a failure there or in lockNode leaves the old data in place.
// Only then is the old data freed and replaced, and the client told.
void MRepoObj::setData(const KovRepoAssoc& list) {
  ClientLock hold(client);
  checkDeleted();
  std::unique_ptr<Data> converted(client.assocToData(list));
  delete client.lockNode(*this, 0);
  delete data;
  data = converted.release();
  client.nodeChanged(*this);
}

// Changes one value within existing data, so unlike setData it throws when the object has none.
void MRepoObj::setDataValue(const MBasicString& key, const KovRepoAssocValue& value) {
  ClientLock hold(client);
  checkDeleted();
  if (!client.checkNodeData(*this) || data == nullptr) throw OperationFailedException("Object must have existing data");
  delete client.lockNode(*this, 0);
  client.setDataValue(*data, key, value);
  client.nodeChanged(*this);
}

// ---- iterator ---------------------------------------------------------------------------

KovRepoNodeIter::KovRepoNodeIter(MList<Node*>* list) : nodes(list) {
  if (nodes != nullptr) position = nodes->begin();
}

KovRepoNodeIter::~KovRepoNodeIter() { delete nodes; }

// Passes over null entries and plain records marked deleted; handles stay in, even when marked. It
// reads the list, so callers must have ruled out a null one.
void KovRepoNodeIter::skipDeleted() {
  while (position != nodes->end() &&
         (*position == nullptr || ((*position)->getClassId() == Node::classId() && (*position)->deleted != 0))) {
    ++position;
  }
}

bool KovRepoNodeIter::hasNext() {
  if (nodes == nullptr) return false;
  skipDeleted();
  return position != nodes->end();
}

// Returns null at the end, but also for a plain record, which has no public face. Callers should
// therefore loop on hasNext and skip null nodes, as the directory methods do.
KovRepoNode* KovRepoNodeIter::next() {
  if (!hasNext()) return nullptr;
  Node* record = *position;
  ++position;
  skipDeleted();
  return MRepoNodeImpl::publicOf(record);
}
