// The cached client's changes: creating, locking, renaming and deleting nodes, then
// committing them or rolling them back.
#include "KovUtil/MHeap.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/MRepoCachedClient.h"
#include "repo/client/MRepoCachedClientRefusal.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/SkeletonInfo.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Both limits are inclusive: a path of 2048 characters passes and one of 2049 is refused, and
// likewise 255 and 256 for a single component.
const int kMaxNameLength = 2048;
const int kMaxComponentLength = 255;

using MRepoCachedClientRefusal::refuseOtherInstance;

}  // namespace

// Throws unless the name is absolute, has at least one component and keeps both length limits. The
// depth returned is therefore at least 1, which renameNode relies on when it takes the component
// at depth - 1.
int MRepoCachedClient::checkName(const MGlobalName& name) {
  const MBasicString path = name.getPath();
  if (name.depth() == 0 || !name.isAbsolute()) throw OperationFailedException("Invalid name " + path);
  // Sixteen bytes hold any 32-bit int in decimal: a sign, ten digits and the terminator make
  // twelve.
  char number[16];
  if (static_cast<int>(path.length()) > kMaxNameLength) {
    std::snprintf(number, sizeof number, "%d", kMaxNameLength);
    throw OperationFailedException(MBasicString("Name exceeds maximum length of ") + number + " characters");
  }
  for (int i = 0; i < name.depth(); ++i) {
    const MBasicString component = name.nameAt(i);
    if (static_cast<int>(component.length()) > kMaxComponentLength) {
      std::snprintf(number, sizeof number, "%d", kMaxComponentLength);
      throw OperationFailedException("component " + component + " of global name " + path + " exceeds " + number +
                                     " characters");
    }
  }
  return name.depth();
}

// Finds where a new name would hang: the closest cached node, or null when there is none, which
// the callers turn into parent id 0. An empty cache is filled first, since against an empty one a
// name that is already taken would look free.
Node* MRepoCachedClient::checkExists(const MGlobalName& name) {
  Work hold(*this);
  if (cache.isEmpty()) fillSkeleton();
  if (cache.get(name) != nullptr) throw NodeExistsException(name);
  Node* closest = cache.getClosest(name);
  if (closest == nullptr || closest->isDirectory()) return closest;
  throw OperationFailedException(name.getPath() + " can not be added under " + "non-directory " +
                                 cache.formPathString(closest));
}

// ---- creating ---------------------------------------------------------------------------------

MList<Node*>* MRepoCachedClient::createNode(const MGlobalName& name, const KovRepoAssoc* assoc,
                                            MList<PermissionInfo*>* permissions, bool directory) {
  // The checks run before the server is asked to reserve anything, so a bad name, missing data or
  // an existing node leaves nothing to undo.
  if (isInternalClient == 1 || !isLocalRef(name)) refuseOtherInstance();
  checkName(name);
  if (!directory && assoc == nullptr) throw OperationFailedException("invalid object data");
  Node* parent = checkExists(name);
  std::unique_ptr<MList<MBasicString>> names(formChildName(parent, name));
  if (!names) throw OperationFailedException("formChildName failed for " + name.getPath());
  updateInit();
  // Id 0 stands for the root, so a null parent means the node goes directly under it.
  const int parentId = parent != nullptr ? parent->id : 0;
  std::unique_ptr<MList<Node*>> records;
  try {
    records.reset(directory ? reserveDir(parentId, *names, permissions) : reserveObj(parentId, *names, permissions));
  } catch (ClientResetException&) {
    // The client's state is reset before the exception travels on, so the caller sees the failure
    // with the reset already done.
    handleClientReset();
    throw;
  }
  names.reset();
  // A null answer becomes an empty list, so the code below needs one test for both. For a
  // directory the empty list is passed on and createDirectory returns null; for an object it ends
  // in the exception further down.
  if (!records) records.reset(MHeapNew<MList<Node*>>());
  // The data is converted and the records wrapped before the cache is touched. If either step
  // throws, the reserved records are freed and the cache has gained nothing.
  std::unique_ptr<Data> data;
  try {
    if (!directory) data.reset(assocToData(*assoc));
    wrapNodes(*records);
  } catch (...) {
    deleteUncached(*records);
    throw;
  }
  // Read after wrapNodes, which works on the list in place. The requested node comes first;
  // further records are other nodes reserved along with it.
  Node* first = records->empty() ? nullptr : (*records)[0];
  if (!directory && (first == nullptr || first->isDirectory())) {
    deleteUncached(*records);
    throw OperationFailedException("Server failed to create object " + name.getPath());
  }
  if (!directory) {
    // The record owns its data through a plain pointer, so the old data is freed and the new
    // handed over with release(), or both owners would delete it.
    delete first->data;
    first->data = data.release();
  }
  cache.add(*records);
  if (listeners != nullptr) {
    const MGlobalName user = getUser();
    // Counts down with an unsigned index: with three records it visits 2, 1, 0, and with none the
    // body never runs. The requested node, at index 0, is thus reported last.
    for (unsigned int i = records->size(); i-- > 0;) {
      KovRepoEvent event(KovRepoEvent::NODE_ADDED, user, MRepoNodeImpl::publicOf((*records)[i]), nullptr, 0);
      notifyListeners(event);
    }
  }
  return records.release();
}

KovRepoDirNode* MRepoCachedClient::createDirectory(const MGlobalName& name) { return createDirectory(name, nullptr); }

KovRepoDirNode* MRepoCachedClient::createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions) {
  Work hold(*this);
  std::unique_ptr<MList<Node*>> records(createNode(name, nullptr, permissions, true));
  Node* first = records->empty() ? nullptr : (*records)[0];
  deleteUncached(*records);
  // The class is compared before the cast, because the list holds plain Node pointers and a
  // static_cast to the wrong class would go unnoticed. A different class, like an empty list,
  // gives null.
  return first != nullptr && first->getClassId() == MRepoDir::classId() ? static_cast<MRepoDir*>(first) : nullptr;
}

KovRepoObjectNode* MRepoCachedClient::createObject(const MGlobalName& name, const KovRepoAssoc* data) {
  return createObject(name, data, nullptr);
}

KovRepoObjectNode* MRepoCachedClient::createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                                   MList<PermissionInfo*>* permissions) {
  Work hold(*this);
  std::unique_ptr<MList<Node*>> records(createNode(name, data, permissions, false));
  // Index 0 exists here: for objects createNode throws when the server's list is empty.
  Node* first = (*records)[0];
  deleteUncached(*records);
  return first->getClassId() == MRepoObj::classId() ? static_cast<MRepoObj*>(first) : nullptr;
}

// ---- locking ------------------------------------------------------------------------------------

MList<Node*>* MRepoCachedClient::lockNode(Node& node, unsigned char recursive, unsigned char lockDirs) {
  // The server is asked before the local record changes, so a refusal thrown by it leaves the
  // cached lock as it was. A recursive call returns a list the caller must free; a plain one
  // returns null, which is why callers can simply delete the result.
  Work hold(*this);
  updateInit();
  if (server != nullptr) {
    // The server's answer only confirms the lock; its records are not kept.
    std::unique_ptr<MList<Node*>> answer(server->lockNode(node.id, recursive, userId, authStatement, lockDirs, 0));
    if (answer) deleteUncached(*answer);
  }
  if (recursive != 0) return cache.collectNodeAndChildren(&node, 0, userId, lockDirs);
  // No locker is recorded for an empty user, nor for a node whose id is not positive unless
  // lockDirs is set.
  if (!userId.empty() && (node.id > 0 || lockDirs != 0)) {
    // Copied before the old locker is deleted, so a failing allocation does not leave the node
    // with a dangling pointer.
    MBasicString* copy = MHeapNew<MBasicString>(userId);
    delete node.locker;
    node.locker = copy;
  }
  return nullptr;
}

// ---- renaming and deleting -------------------------------------------------------------------

void MRepoCachedClient::renameNode(MRepoNodeImpl& node, const MGlobalName& newName) {
  Work hold(*this);
  checkName(newName);
  if (node.id == 0) throw NotAllowedException("you cannot rename the root");
  // Taken now because the event and the rename record need the full old path, and nameOf would
  // give the new one once the node has changed.
  const MGlobalName oldName = nameOf(&node);
  // Moving /a to /a/b would hang the node beneath itself and cut the whole branch off from the
  // root.
  if (oldName.isParentOf(newName)) throw NotAllowedException("you can not rename a node to a descendent of itself");
  updateInit();
  Node* parent = checkExists(newName);
  delete lockNode(node, 0, 1);

  std::unique_ptr<MList<MBasicString>> names(formChildName(parent, newName));
  if (!names) throw OperationFailedException("formChildName failed for " + newName.getPath());
  const int parentId = parent != nullptr ? parent->id : 0;
  std::unique_ptr<MList<Node*>> records(node.isDirectory() ? reserveDir(parentId, *names, nullptr)
                                                           : reserveObj(parentId, *names, nullptr));
  names.reset();
  if (!records) records.reset(MHeapNew<MList<Node*>>());
  // The reserved record of the node's new place only tells its new parent.
  int newParentId = node.parentId;
  bool reserved = false;
  if (!records->empty()) {
    Node* place = (*records)[0];
    // Taken out before the rest goes to the cache, or the cache would hold a second node beside
    // the renamed one. What remains in the list are other nodes reserved with the new place, and
    // those are added.
    records->remove(0u);
    if (place != nullptr) {
      newParentId = place->parentId;
      reserved = true;
      if (place->inCache == 0) delete place;
    }
  }
  try {
    wrapNodes(*records);
    cache.add(*records);
  } catch (...) {
    deleteUncached(*records);
    throw;
  }

  // A node with lastModified 0 has not been committed yet, so there is no former name to report.
  // For others the first old path is kept: after /a to /b to /c the list holds /a once.
  if (node.lastModified != 0) {
    bool listed = false;
    for (MList<RenameRec>::iterator it = renames.begin(); it != renames.end() && !listed; ++it) {
      listed = (*it).id == node.id;
    }
    if (!listed) renames.append(RenameRec{node.id, oldName.getPath()});
  }
  // A node stores just its own component, for example c for /a/b/c; the rest of the path follows
  // from its parents.
  const MBasicString ownName = newName.nameAt(newName.depth() - 1);
  // The cache may hold another object for this id than the one passed in, so both get the new
  // name. The old parent and name are saved first because recordMoved needs them after the change.
  Node* cached = cache.get(node.id, 0);
  const Node* held = cached != nullptr ? cached : &node;
  const int heldParent = held->parentId;
  const MGlobalName heldName = held->name;
  node.name = MGlobalName(ownName);
  if (cached != nullptr && cached != &node) cached->name = MGlobalName(ownName);
  if (reserved && newParentId != node.parentId) {
    // The old parent is looked up through node.parentId, so this must happen before that field is
    // overwritten. Parent id 0 is served by the cache's top node.
    Node* from = node.parentId != 0 ? cache.get(node.parentId, 0) : cache.getTop();
    if (from != nullptr) from->removeChild(&node);
    node.parentId = newParentId;
    Node* to = newParentId != 0 ? cache.get(newParentId, 0) : cache.getTop();
    if (to != nullptr) to->addChild(&node);
  }
  if (cached != nullptr) cache.recordMoved(cached, heldParent, heldName);
  if (listeners != nullptr) {
    const MGlobalName user = getUser();
    for (unsigned int i = records->size(); i-- > 0;) {
      KovRepoEvent added(KovRepoEvent::NODE_ADDED, user, MRepoNodeImpl::publicOf((*records)[i]), nullptr, 0);
      notifyListeners(added);
    }
    KovRepoEvent renamed(KovRepoEvent::NODE_RENAMED, user, MRepoNodeImpl::publicOf(&node), &oldName, 0);
    notifyListeners(renamed);
    nodeChanged(node);
  }
  // Comes last because the events above refer to these records.
  deleteUncached(*records);
}

void MRepoCachedClient::deleteNode(MRepoNodeImpl& node) {
  Work hold(*this);
  if (node.id == 0) throw NotAllowedException("you cannot delete the root");
  const MGlobalName user = getUser();
  if (node.isDirectory()) {
    // The recursive lock also supplies the list of nodes to mark. They are flagged as deleted and
    // stay in the cache, since the commit still has to report them.
    std::unique_ptr<MList<Node*>> locked(lockNode(node, 1, 1));
    if (!locked) throw OperationFailedException("failed to lock node " + nameOf(&node).getPath());
    // Names are gathered while marking and reported afterwards, so a listener called back finds
    // the whole branch already marked.
    MList<MGlobalName> names;
    for (MList<Node*>::iterator it = locked->begin(); it != locked->end(); ++it) {
      (*it)->deleted = 1;
      if (listeners != nullptr) names.append(nameOf(*it));
    }
    if (listeners != nullptr) {
      for (unsigned int i = names.size(); i-- > 0;) {
        KovRepoEvent event(KovRepoEvent::NODE_DELETED, user, nullptr, &names[i], 0);
        notifyListeners(event);
      }
    }
    deleteUncached(*locked);
    return;
  }
  delete lockNode(node, 0, 1);
  node.deleted = 1;
  if (listeners != nullptr) {
    const MGlobalName name = nameOf(&node);
    KovRepoEvent event(KovRepoEvent::NODE_DELETED, user, nullptr, &name, 0);
    notifyListeners(event);
  }
}

// ---- commit and rollback ---------------------------------------------------------------------

void MRepoCachedClient::commit(unsigned char holdLockOnNodes) {
  Work hold(*this);
  if (hasClientId == 0) return;
  std::unique_ptr<KovRepoCommitData> record(cache.getCommitData(userId));
  // A copy, so the ids are still at hand after the record has been passed on for notification.
  const MList<int> deleted = record->getDeleted();
  // Ids and former paths go into two parallel lists: entry i of one belongs to entry i of the
  // other.
  for (MList<RenameRec>::iterator it = renames.begin(); it != renames.end(); ++it) {
    record->getRenamed().append((*it).id);
    record->getOrigNames().append((*it).path);
  }
  record->setVersion(commitNumber);
  if (!record->isEmpty()) {
    std::unique_ptr<CommitInfo> info;
    try {
      info.reset(commit(*record, holdLockOnNodes));
    } catch (ClientResetException&) {
      handleClientReset();
      throw;
    } catch (InstanceLockedException&) {
      handleClientReset();
      throw;
    }
    // Thrown before the renames are cleared, so a commit without an answer does not lose them.
    if (!info) throw RepoException("No response from Server to commit");
    renames.clear();
    localCommitNotify(*record, *info);
  }
  std::vector<int> gone;
  gone.reserve(deleted.size());
  for (MList<int>::iterator it = deleted.begin(); it != deleted.end(); ++it) gone.push_back(*it);
  cache.removeAll(gone);
  // localCommitNotify has just cleared the lockers of the committed nodes; this puts them back, so
  // it has to come afterwards.
  if (holdLockOnNodes != 0) tryToHoldLockOnNodes(*record);
}

void MRepoCachedClient::tryToHoldLockOnNodes(KovRepoCommitData& data) {
  Work hold(*this);
  if (data.getAdded().empty() && data.getModified().empty()) return;
  MList<int> ids;
  const MList<Node*>* lists[] = {&data.getAdded(), &data.getModified()};
  for (const MList<Node*>* list : lists) {
    for (MList<Node*>::iterator it = list->begin(); it != list->end(); ++it) {
      // The record's entries serve for their ids alone; the locker is set on the node the cache
      // holds, if it is still live.
      if (*it == nullptr || (*it)->id <= 0) continue;
      Node* node = cache.get((*it)->id, 0);
      if (node == nullptr || node->deleted != 0) continue;
      MBasicString* copy = MHeapNew<MBasicString>(userId);
      delete node->locker;
      node->locker = copy;
      ids.append(node->id);
    }
  }
  if (ids.empty() || server == nullptr) return;
  try {
    // One request for the whole list is tried first. If it fails, the nodes are locked one by one,
    // and a node refused there loses the locker set above. Neither failure is passed on, as the
    // commit itself has already succeeded.
    server->lockNodes(ids, userId, nullptr);
  } catch (RepoException&) {
    for (MList<int>::iterator it = ids.begin(); it != ids.end(); ++it) {
      try {
        delete server->lockNode(*it, 0, userId, nullptr, 0, 0);
      } catch (RepoException&) {
        Node* node = cache.get(*it, 0);
        if (node != nullptr) {
          delete node->locker;
          node->locker = nullptr;
        }
      }
    }
  }
}

void MRepoCachedClient::rollback() {
  Work hold(*this);
  if (hasClientId == 0) return;
  std::unique_ptr<KovRepoCommitData> record(cache.getCommitData(userId));
  if (!record || record->isEmpty()) return;
  // Must run before the rollback, because the names of added nodes come from the cache, which is
  // about to lose them.
  std::unique_ptr<MList<MGlobalName>> addedNames(fixupCommitDataForRollback(*record));
  std::unique_ptr<SkeletonInfo> skeleton;
  try {
    skeleton.reset(rollbackChanges());
    if (skeleton) localRollback(skeleton.get());
  } catch (RepoException&) {
    // A failed rollback is answered with a client reset instead of an exception, and the listeners
    // are still told below.
    handleClientReset();
  }
  // Rolled-back additions are reported by name; their records are gone.
  for (MList<Node*>::iterator it = record->getAdded().begin(); it != record->getAdded().end(); ++it) *it = nullptr;
  // The added entries were set to null rather than removed, so that index i still matches
  // addedNames[i].
  localRollbackNotify(*record, *addedNames);
}
