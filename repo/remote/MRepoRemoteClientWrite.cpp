// The remote client's changes: update mode, creating directories and objects, committing
// and rolling back, locking and deleting nodes, and associative lists turned into stored
// data with their references resolved at the server in one request.
#include "repo/MRepoRemoteClient.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MMap.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/InstanceLockInfo.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/NodeRecords.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/ServerBridge.h"
#include "repo/SkeletonInfo.h"

#include <memory>

namespace {

// Thrown by retryAfterReset and readReference when resets keep being survived but the request
// still fails after RETRY_TIMES repeats. A reset whose pending work could not be restored ends
// differently, with the reset exception itself or a reference error.
const char* const kUnrecoverable = "Encountered unrecoverable client/server communication problem";

// The stored form of a text or binary value; null for other kinds.
KovRepoData* plainValue(const KovRepoAssocValue& value) {
  // A value whose text or bytes pointer is null is stored as an empty string or an empty binary,
  // so its key stays in the data. The null return is left for names and nested lists, which the
  // callers handle before they dereference the result.
  if (value.type == KovRepoAssocValue::TEXT) {
    return MHeapNew<KovRepoStringData>(value.text != nullptr ? *value.text : MBasicString());
  }
  if (value.type == KovRepoAssocValue::BYTES) {
    return value.bytes != nullptr ? MHeapNew<KovRepoBinary>(value.bytes->data, value.bytes->size)
                                  : MHeapNew<KovRepoBinary>(nullptr, 0);
  }
  return nullptr;
}

// A node without a locker counts as not held. lockNode uses this to skip the server request for a
// node this client already has.
bool holds(const Node* node, const MBasicString& clientId) {
  return node != nullptr && node->locker != nullptr && *node->locker == clientId;
}

// Events built for the listeners and destroyed with the holder.
struct EventList {
  EventList() {}
  ~EventList() {
    for (KovRepoEvent* event : list) delete event;
  }
  // The node may be null, as it is when a lookup by id finds nothing after a rollback; the event
  // then carries only the other name, if there is one.
  void add(KovRepoEvent::EventType kind, const MGlobalName& user, Node* node, const MGlobalName* other) {
    std::unique_ptr<KovRepoEvent> event(MHeapNew<KovRepoEvent>(
        kind, user, node != nullptr ? MRepoNodeImpl::publicOf(node) : nullptr, other, static_cast<unsigned char>(0)));
    // Appended before it is released: if the append throws, the unique_ptr still frees the event.
    list.append(event.get());
    event.release();
  }
  MList<KovRepoEvent*> list;
  // The destructor deletes the events, so a copy of the holder would delete them twice.
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
};

}  // namespace

// ---- update mode and the reset retry -----------------------------------------------------------

void MRepoRemoteClient::updateInit() {
  // The promotion comes before the read-only test, which would otherwise refuse a client that is
  // only waiting to be made writable. The flag is cleared last, so a setReadWrite that throws
  // leaves the promotion to be tried by the next update.
  if (m_promotion != 0 && m_user.depth() >= 1) {
    setReadWrite(m_user.getPath(), KovRepoClient::DEFAULT_CLIENT_USAGE_HINT);
    m_promotion = 0;
  }
  if (isReadOnly()) throw NotAllowedException("Read Only client can not modify repository");
  {
    Hold hold(m_mutex);
    // A cache marked stale, for example by a rollback that could not reach the server, is rebuilt
    // here before a change is built on it.
    if (m_cache->needsResync()) resync(1);
  }
  // Tested after the resync, because resync(1) already adopts an id when there is none; without
  // the test a second one would be asked for.
  if (m_hasClientId != 0) return;
  adoptClientId(getClientId());
}

// Returns only when the caller may repeat its request with attempt + 1. Attempts count from 0, so
// if RETRY_TIMES were 3, attempts 0 to 2 would be repeated and a reset on attempt 3 would end in
// the exception, four requests in all. The reset is handled before the count is tested, so the
// client has a new id or a rebuilt cache even when this throws.
void MRepoRemoteClient::retryAfterReset(const ClientResetException& reset, int attempt) {
  if (attemptClientReset() == 0) {
    // The pending transaction is lost: the cache is rebuilt and the client id forgotten, and the
    // caller gets the reset exception so that it knows its earlier changes are gone. If the
    // rebuild itself throws, that exception goes out instead.
    const ClientResetException copy(reset);
    handleClientReset();
    throw copy;
  }
  if (attempt >= RETRY_TIMES) throw RepoException(kUnrecoverable);
}

// New nodes can only be made in the local instance. A client with isInternalClient set to 1 is
// refused for local names as well.
void MRepoRemoteClient::refuseRemote(const MGlobalName& name) {
  if (isInternalClient == 1 || !isLocalRef(name)) m_internalClients->throwNARException();
}

void MRepoRemoteClient::setLocker(Node& node, const MBasicString& holder) {
  // The copy is made before the old text is deleted: holder may refer to the node's own locker,
  // and a failed allocation must leave the old locker in place. The node owns the string.
  MBasicString* text = MHeapNew<MBasicString>(holder);
  delete node.locker;
  node.locker = text;
}

// ---- reserving new names ------------------------------------------------------------------------

MList<Node*>* MRepoRemoteClient::reserveNew(const MGlobalName& name, bool directory,
                                            MList<PermissionInfo*>* permissions, Node*& parent) {
  // Asks the server for the name and for the directories still missing above it. The parent found
  // by checkExists is handed back to the caller, null standing for the root with id 0, and the
  // components are those of the name below that parent. The caller owns the returned list, whose
  // records are not cached yet.
  parent = checkExists(name);
  std::unique_ptr<MList<MBasicString>> components(formChildName(parent, name));
  if (!components) throw OperationFailedException("formChildName failed for " + name.toString());
  const int parentId = parent != nullptr ? parent->id : 0;
  NodeRecords reply(directory ? reserveDir(parentId, *components, permissions)
                              : reserveObj(parentId, *components, permissions));
  components.reset();
  refreshParent(reply.get(), parent);
  return reply.release();
}

void MRepoRemoteClient::refreshParent(const MList<Node*>* reply, const Node* parent) {
  // The new nodes hang below the last record's parent, which must be cached first.
  const Node* last = reply == nullptr || reply->empty() ? nullptr : (*reply)[reply->size() - 1];
  // The getNode calls are made for their effect on the cache, not for their result. If the reply's
  // topmost record names another parent than the one found before the request, the server's parent
  // is the one loaded: with parent id -5 and a last record under -9, -9 is fetched.
  if (parent != nullptr) {
    getNode(last != nullptr && last->parentId != parent->id ? last->parentId : parent->id);
  } else if (last != nullptr) {
    getNode(last->parentId);
  }
}

// Caches a reply and returns its records with parents before children, the order tellAdded should
// report them in. A reply of x, c, b for /b/c/x is added and returned as b, c, x. A null reply
// gives an empty list.
MList<Node*> MRepoRemoteClient::cacheLastFirst(MList<Node*>* reply) {
  MList<Node*> lastFirst;
  if (reply == nullptr) return lastFirst;
  wrapNodes(*reply);
  // The deepest record comes first: each parent is cached before its child.
  for (unsigned int i = reply->size(); i-- > 0;) {
    m_cache->add((*reply)[i]);
    lastFirst.append((*reply)[i]);
  }
  return lastFirst;
}

void MRepoRemoteClient::tellAdded(const MList<Node*>& nodes) {
  if (m_listeners == nullptr) return;
  const MGlobalName user = getUser();
  for (Node* node : nodes) {
    // A record the cache did not take is not announced, since listeners would be handed a node
    // that cannot be found again.
    if (node == nullptr || node->inCache == 0) continue;
    KovRepoEvent event(KovRepoEvent::NODE_ADDED, user, MRepoNodeImpl::publicOf(node), nullptr, 0);
    notifyListeners(event);
  }
}

// ---- renaming ------------------------------------------------------------------------------------

void MRepoRemoteClient::renameNode(MRepoNodeImpl& node, const MGlobalName& newName) { renameNode(node, newName, 0); }

// Renames by reserving the new name at the server as if a node were created there, then moving the
// existing record to it in the cache. The change stays local, kept in m_renames, until commit
// sends it or a rollback drops it.
void MRepoRemoteClient::renameNode(MRepoNodeImpl& node, const MGlobalName& newName, int attempt) {
  updateInit();
  checkName(newName);
  if (node.id == 0 || &node == m_root) throw NotAllowedException("you cannot rename the root");
  Node* parent = checkExists(newName);
  {
    // A lock that is not recursive returns no records; the holder only matters for its type. The
    // node must be held by this client before its name is changed.
    NodeRecords locked(lockNode(node, 0, 1, 1));
  }
  if (parent != nullptr) getNode(parent->id);
  std::unique_ptr<MList<MBasicString>> components(formChildName(parent, newName));
  if (!components) throw OperationFailedException("formChildName failed for " + newName.toString());
  const MBasicString instance = m_server->getInstanceName();
  const MGlobalName former = m_cache->idToGlobalName(instance, &node);
  // A node cannot hang below itself: /a cannot become /a/b. The test comes before the reservation,
  // so nothing is reserved at the server for a refused rename.
  if (former.isParentOf(newName)) throw NotAllowedException("you can not rename a node to a descendent of itself");
  const int parentId = parent != nullptr ? parent->id : 0;
  NodeRecords reply;
  std::unique_ptr<ClientResetException> reset;
  try {
    // The reservation has the kind of the node itself, directory or object. No permissions are
    // passed.
    reply.reset(node.isDirectory() ? reserveDir(parentId, *components, nullptr)
                                   : reserveObj(parentId, *components, nullptr));
    components.reset();
    refreshParent(reply.get(), parent);
  } catch (ClientResetException& e) {
    reset.reset(new ClientResetException(e));
  } catch (NodeLockedException& e) {
    // A locked node keeps its exception type for the caller; other repository failures arrive as a
    // plain RepoException.
    throw NodeLockedException(e);
  } catch (RepoException& e) {
    throw RepoException(e);
  }
  if (reset) {
    // The records of the failed try are dropped before the reset, which can clear or renumber the
    // cache. The whole rename is then repeated, lock included, as the client may have a new id.
    reply.reset(nullptr);
    retryAfterReset(*reset, attempt);
    renameNode(node, newName, attempt + 1);
    return;
  }

  // The first record is the placeholder at the new name: it only moves the node. The
  // others are new directories above it, the deepest first.
  NodeRecords rest(MHeapNew<MList<Node*>>());
  MList<Node*>& made = *rest;
  if (!reply.empty()) {
    // Renaming /a/x to /b/c/x when only /b exists gives a reply of x and c. The placeholder x
    // supplies the new parent id, that of c; c goes into the cache as a new directory, and the
    // node is taken from /a and hung below c. For a new name in the same directory the parent ids
    // are equal and the links stay as they are.
    Node* placeholder = (*reply)[0];
    const int newParentId = placeholder != nullptr ? placeholder->parentId : node.parentId;
    for (unsigned int i = 1; i < reply->size(); ++i) made.append((*reply)[i]);
    // The new directories move to the second holder and only the placeholder stays in the first,
    // so no record is owned by both.
    reply->clear();
    reply->append(placeholder);
    wrapNodes(made);
    m_cache->add(made);
    if (newParentId != node.parentId) {
      // The root is taken from m_root and not looked up by id 0.
      Node* from = node.parentId == 0 ? m_root : m_cache->get(node.parentId, 0);
      if (from != nullptr) from->removeChild(&node);
      node.parentId = newParentId;
      // The deepest new directory is the direct parent when there is one; otherwise it is the
      // parent that already existed, or the root.
      Node* to = made.empty() ? (parent != nullptr ? parent : m_root) : made[0];
      if (to != nullptr) to->addChild(&node);
    }
  }
  // A node with no commit time is new in this transaction and is committed under its current name,
  // so it needs no rename record.
  if (node.lastModified != 0) {
    bool recorded = false;
    // Only the first rename in a transaction is recorded, because the record must hold the name
    // the server knows: after x to y and y to z the former name is still x.
    for (const RenameRec& rename : m_renames) recorded = recorded || rename.m_nodeId == node.id;
    if (!recorded) {
      const bool moved = !made.empty() && made[0] != nullptr && node.parentId != made[0]->parentId;
      m_renames.append(RenameRec(node.id, former, MBasicString(moved ? "true" : "false")));
    }
  }
  // A node stores just its own component, so /b/c/x becomes x, the component at index 2 of a name
  // of depth 3. The former full name was worked out above, while the old name and parent still
  // applied.
  node.name = MGlobalName(newName.nameAt(newName.depth() - 1));
  if (m_listeners != nullptr) {
    const MGlobalName user = getUser();
    MList<Node*> lastFirst;
    // Turned round so that listeners hear of each new directory after the one that contains it,
    // and of the rename after them all.
    for (unsigned int i = made.size(); i-- > 0;) lastFirst.append(made[i]);
    tellAdded(lastFirst);
    KovRepoEvent event(KovRepoEvent::NODE_RENAMED, user, MRepoNodeImpl::publicOf(&node), &former, 0);
    notifyListeners(event);
    nodeChanged(node);
  }
}

// ---- creating ----------------------------------------------------------------------------------

KovRepoDirNode* MRepoRemoteClient::createDirectory(const MGlobalName& name) { return createDirectory(name, nullptr); }

KovRepoDirNode* MRepoRemoteClient::createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions) {
  return createDirectory(name, permissions, 0);
}

KovRepoDirNode* MRepoRemoteClient::createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions,
                                                   int attempt) {
  // The checks on the name come first, so a refused name costs no client id and no resync.
  refuseRemote(name);
  checkName(name);
  updateInit();
  std::unique_ptr<ClientResetException> reset;
  {
    Hold hold(m_mutex);
    try {
      Node* parent = nullptr;
      NodeRecords reply(reserveNew(name, true, permissions, parent));
      // The first record is the directory asked for; any others are missing directories created
      // above it.
      if (reply.at(0) == nullptr) throw OperationFailedException("Server failed to create directory " + name.toString());
      const MList<Node*> lastFirst = cacheLastFirst(reply.get());
      MRepoDir* made = dynamic_cast<MRepoDir*>(reply.at(0));
      if (made == nullptr || made->inCache == 0) {
        throw OperationFailedException("Server failed to create directory " + name.toString());
      }
      // A directory just made has no children at the server, so its empty list counts as complete
      // and a listing need not fetch it.
      made->setComplete(1);
      tellAdded(lastFirst);
      return made;
    } catch (ClientResetException& e) {
      // Copied so that the retry runs after the handler has ended and the mutex of this block has
      // been released.
      reset.reset(new ClientResetException(e));
    }
  }
  retryAfterReset(*reset, attempt);
  return createDirectory(name, permissions, attempt + 1);
}

KovRepoObjectNode* MRepoRemoteClient::createObject(const MGlobalName& name, const KovRepoAssoc* data) {
  return createObject(name, data, nullptr);
}

KovRepoObjectNode* MRepoRemoteClient::createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                                   MList<PermissionInfo*>* permissions) {
  return createObject(name, data, permissions, 0);
}

KovRepoObjectNode* MRepoRemoteClient::createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                                   MList<PermissionInfo*>* permissions, int attempt) {
  refuseRemote(name);
  checkName(name);
  // Refused before updateInit, so nothing has been reserved or changed when this throws.
  if (data == nullptr) throw OperationFailedException("invalid object data");
  updateInit();
  std::unique_ptr<ClientResetException> reset;
  {
    Hold hold(m_mutex);
    try {
      Node* parent = nullptr;
      NodeRecords reply(reserveNew(name, false, permissions, parent));
      // Converted before the new records are cached: a reference that cannot be resolved throws
      // here and leaves no half-made object in the cache. The conversion may itself ask the
      // server, so a client reset during it is handled by the same retry.
      std::unique_ptr<Data> converted(assocToData(*data));
      const MList<Node*> lastFirst = cacheLastFirst(reply.get());
      MRepoObj* made = dynamic_cast<MRepoObj*>(reply.at(0));
      if (made == nullptr || made->inCache == 0) {
        throw OperationFailedException("Server failed to create object " + name.toString());
      }
      // The object owns its data; the record's own is freed before the converted data takes its
      // place.
      delete made->data;
      made->data = converted.release();
      tellAdded(lastFirst);
      return made;
    } catch (ClientResetException& e) {
      reset.reset(new ClientResetException(e));
    }
  }
  retryAfterReset(*reset, attempt);
  return createObject(name, data, permissions, attempt + 1);
}

MList<KovRepoDirNode*>* MRepoRemoteClient::createDirectories(MList<MGlobalName*>& names) {
  return createDirectories(names, 0);
}

MList<KovRepoDirNode*>* MRepoRemoteClient::createDirectories(MList<MGlobalName*>& names, int attempt) {
  updateInit();
  // The whole list is checked before the request, so one invalid name stops the call with nothing
  // reserved for the others.
  for (MGlobalName* name : names) {
    if (name == nullptr) throw OperationFailedException("Invalid name ");
    checkName(*name);
    checkExists(*name);
  }
  NodeRecords reply;
  try {
    reply.reset(m_server->reserveDirs(names, m_userId, getAuthStatement()));
  } catch (ClientResetException& e) {
    retryAfterReset(e, attempt);
    return createDirectories(names, attempt + 1);
  } catch (RepoException&) {
    // A server that refuses the batch is asked name by name.
    std::unique_ptr<MList<KovRepoDirNode*>> made(MHeapNew<MList<KovRepoDirNode*>>());
    for (MGlobalName* name : names) {
      try {
        made->append(createDirectory(*name, nullptr));
      } catch (NodeExistsException& exists) {
        KovRepoNode* node = getNode(*name, 0, 0, 0, 0);
        KovRepoDirNode* directory = dynamic_cast<KovRepoDirNode*>(node);
        if (node != nullptr && directory == nullptr) throw NodeExistsException(exists);
        made->append(directory);
      }
    }
    return made.release();
  }
  // No reply gives a null result and not an empty list; callers have to tell the two apart.
  if (reply.get() == nullptr) return nullptr;
  wrapNodes(*reply);
  // Two orders are needed: the copy is sorted so that parents enter the cache before their
  // children, while the reply keeps the server's order for the result.
  MList<Node*> sorted = *reply;
  sortParentsFirst(sorted);
  for (Node* node : sorted) {
    getNode(node->parentId);
    m_cache->add(node);
  }
  std::unique_ptr<MList<KovRepoDirNode*>> result(MHeapNew<MList<KovRepoDirNode*>>());
  for (Node* node : *reply) {
    // A record that is no directory, or that the cache did not take, gives a null entry, which
    // keeps the positions of the others.
    MRepoDir* directory = node != nullptr && node->inCache != 0 ? dynamic_cast<MRepoDir*>(node) : nullptr;
    result->append(directory);
  }
  tellAdded(sorted);
  return result.release();
}

MList<KovRepoObjectNode*>* MRepoRemoteClient::createObjects(MList<MGlobalName*>& names,
                                                            MList<KovRepoAssoc*>& data) {
  return createObjects(names, data, 0);
}

MList<KovRepoObjectNode*>* MRepoRemoteClient::createObjects(MList<MGlobalName*>& names, MList<KovRepoAssoc*>& data,
                                                            int attempt) {
  updateInit();
  for (MGlobalName* name : names) {
    if (name == nullptr) throw OperationFailedException("Invalid name ");
    checkName(*name);
    checkExists(*name);
  }
  std::unique_ptr<MList<KovRepoObjectNode*>> result(MHeapNew<MList<KovRepoObjectNode*>>());
  NodeRecords reply;
  try {
    reply.reset(m_server->reserveObjs(names, m_userId, getAuthStatement()));
  } catch (ClientResetException& e) {
    retryAfterReset(e, attempt);
    return createObjects(names, data, attempt + 1);
  } catch (RepoException&) {
    for (unsigned int i = 0; i < names.size(); ++i) {
      // A name beyond the end of the data list is passed with null data, which createObject
      // refuses with an exception; objects created before it stay pending.
      result->append(createObject(*names[i], i < data.size() ? data[i] : nullptr, nullptr));
    }
    return result.release();
  }
  if (reply.get() != nullptr) wrapNodes(*reply);
  MList<Node*> sorted;
  if (reply.get() != nullptr) sorted = *reply;
  sortParentsFirst(sorted);
  for (Node* node : sorted) {
    getNode(node->parentId);
    m_cache->add(node);
  }
  // One record per name, in the order of the names.
  for (unsigned int i = 0; i < names.size(); ++i) {
    MRepoObj* made = dynamic_cast<MRepoObj*>(reply.at(i));
    if (made != nullptr && made->inCache == 0) made = nullptr;
    const KovRepoAssoc* pending = i < data.size() ? data[i] : nullptr;
    if (made != nullptr && pending != nullptr) {
      // Converted before the old data is deleted, so an unresolved reference leaves the object
      // with the data it had.
      Data* converted = assocToData(*pending);
      delete made->data;
      made->data = converted;
    }
    result->append(made);
  }
  tellAdded(sorted);
  return result.release();
}

// ---- committing ----------------------------------------------------------------------------------

void MRepoRemoteClient::commit() { commit(0, static_cast<unsigned char>(0)); }

void MRepoRemoteClient::commit(unsigned char holdLockOnNodes) { commit(0, holdLockOnNodes); }

// Sends the client's pending changes as one record and applies the server's answer to the cache.
// Without a client id, or with an empty record, it returns without a request. On a reset it
// collects the record again and starts over.
void MRepoRemoteClient::commit(int attempt, unsigned char holdLockOnNodes) {
  // Held across a retry too: the mutex is recursive.
  Hold hold(m_mutex);
  if (m_hasClientId == 0) return;
  std::unique_ptr<KovRepoCommitData> record(m_cache->getCommitData(m_userId));
  // The three lists run in parallel: entry i of each describes the same rename. They are filled
  // before the test for an empty record, which has to see the renames too.
  for (const RenameRec& rename : m_renames) {
    record->getRenamed().append(rename.m_nodeId);
    record->getOrigNames().append(rename.m_oldName);
    record->getIsParentChanged().append(rename.m_parentChanged);
  }
  record->setVersion(m_commitNumber);
  if (record->isEmpty()) return;
  // Must come before the record is sent, or a changed object whose data was not read would be sent
  // without it.
  loadMissingData(record->getModified());
  std::unique_ptr<CommitInfo> answer;
  std::unique_ptr<ClientResetException> reset;
  try {
    answer.reset(MBaseRepoClient::commit(*record, holdLockOnNodes));
    if (!answer) throw RepoException("No response from Server to commit");
  } catch (ClientResetException& e) {
    reset.reset(new ClientResetException(e));
  } catch (InstanceLockedException& e) {
    const InstanceLockedException copy(e);
    // The commit record points to cached nodes, so it is freed before the rebuild clears the
    // cache. The exception is copied first because it is thrown after that work.
    record.reset();
    handleClientReset();
    throw copy;
  } catch (RepoException& e) {
    // The pending changes stay; the caller learns only the server's message.
    throw RepoException(e);
  }
  if (reset) {
    // Freed before the reset for the same reason; the repeated commit builds a new record under
    // the client id then in force.
    record.reset();
    retryAfterReset(*reset, attempt);
    commit(attempt + 1, holdLockOnNodes);
    return;
  }
  // Cleared only once the server has accepted the commit: after a failure the renames are still
  // here for the next try.
  m_renames.clear();
  localCommitNotify(*record, *answer, holdLockOnNodes);
  answer.reset();
  // The negated comparison includes equality: servers up to and including 4.2.2 are asked for the
  // locks again here, later ones are not. An unknown version skips the step.
  if (holdLockOnNodes == 1 && m_serverVersion != nullptr &&
      !(KovRepoVersion(MBasicString("4.2.2")) < *m_serverVersion)) {
    tryToHoldLockOnNodes(*record);
  }
}

void MRepoRemoteClient::loadMissingData(MList<Node*>& nodes) {
  // A changed record replaces the server's whole record, data included: an object locked
  // or renamed without its data being read must carry the data it has.
  MList<int> ids;
  // Only objects, which have ids above 0, carry data to load.
  for (Node* node : nodes) {
    if (node != nullptr && node->id > 0 && !node->isDataLoaded()) ids.append(node->id);
  }
  if (ids.empty()) return;
  NodeRecords fetched(fetchNodes(ids, 1));
  if (fetched.get() == nullptr) return;
  for (Node* record : *fetched) {
    Node* node = record != nullptr ? m_cache->get(record->id, 0) : nullptr;
    if (node == nullptr || node->isDataLoaded()) continue;
    // The data changes owner: the fetched record's pointer is cleared so that freeing the record
    // does not free what the cached node now uses. An object that has no data gets an empty list
    // in place of null.
    node->data = record->data != nullptr ? record->data : MHeapNew<Data>();
    record->data = nullptr;
  }
}

// Takes the locks again after a commit that should keep them. Failures are not passed on, since
// the commit itself has already succeeded.
void MRepoRemoteClient::tryToHoldLockOnNodes(KovRepoCommitData& record) {
  if (record.getAdded().empty() && record.getModified().empty()) return;
  MList<int> ids;
  for (MList<Node*>* list : {&record.getAdded(), &record.getModified()}) {
    for (Node* entry : *list) {
      // Objects only: the server keeps directories' locks itself.
      if (entry == nullptr || entry->id <= 0) continue;
      Node* cached = m_cache->get(entry->id, 0);
      if (cached == nullptr) continue;
      setLocker(*cached, m_userId);
      ids.append(entry->id);
    }
  }
  if (ids.empty()) return;
  try {
    m_server->lockNodes(ids, m_userId, getAuthStatement());
  } catch (RepoException&) {
    // One node that cannot be locked may fail the whole batch, so each is tried alone. A node that
    // fails again loses the locker set above, so that the cache does not claim a lock the server
    // refused.
    for (int id : ids) {
      try {
        NodeRecords locked(m_server->lockNode(id, 0, m_userId, getAuthStatement(), 0, 0));
      } catch (RepoException&) {
        Node* cached = m_cache->get(id, 0);
        if (cached != nullptr) {
          delete cached->locker;
          cached->locker = nullptr;
        }
      }
    }
  }
}

// ---- rolling back -----------------------------------------------------------------------------------

void MRepoRemoteClient::rollback() {
  if (m_hasClientId == 0) return;
  Hold hold(m_mutex);
  std::unique_ptr<KovRepoCommitData> record(m_cache->getCommitData(m_userId));
  if (!record || record->isEmpty()) return;
  // The names of the added nodes are gathered now, while the cache still holds them; afterwards
  // only the names can be reported.
  std::unique_ptr<MList<MGlobalName>> added(fixupCommitDataForRollback(*record));
  // By id: a rebuilt cache no longer holds the records the commit record points to.
  MList<int> modified;
  for (Node* node : record->getModified()) modified.append(node != nullptr ? node->id : 0);
  // Emptied so that no pointer to a cached node is left in the record once the cache drops or
  // rebuilds its nodes. The notification works from the ids and names copied above.
  record->getAdded().clear();
  record->getModified().clear();
  try {
    std::unique_ptr<SkeletonInfo> answer(rollbackChanges());
    localRollback(answer.get());
  } catch (RepoException&) {
    try {
      handleClientReset();
    } catch (RepoException&) {
      // The server is out of reach: the cache is rebuilt on next use.
      m_hasClientId = 0;
      m_cache->setNeedsResync(1);
    }
  }
  localRollbackNotify(*record, *added, modified);
}

void MRepoRemoteClient::localRollback(SkeletonInfo* answer) {
  // The server's records are merged first, then the nodes that exist only in this transaction are
  // removed.
  if (answer != nullptr && answer->getNodes() != nullptr) m_cache->mergeAndDropData(wrapNodes(*answer->getNodes()));
  m_cache->removeNewLocked(m_userId);
  m_renames.clear();
  if (m_serverHasGlobalVars != 0) {
    try {
      // The server's values replace the local ones. If they cannot be read, the client's own
      // changes to the variables are undone locally and the rollback goes on.
      std::unique_ptr<MList<GlobalVar>> variables(m_server->getAllGlobalVarVals(m_userId));
      m_cache->setGlobalVarVals(variables.get());
    } catch (RepoException&) {
      m_cache->rollBackGlobalVars(m_userId);
    }
  }
  // Without an answer the commit number stays as it was.
  if (answer != nullptr) m_commitNumber = answer->getCommitNumber();
}

// For callers whose record still lists its modified nodes. rollback has emptied that list and
// passes the ids it saved to the other overload.
void MRepoRemoteClient::localRollbackNotify(KovRepoCommitData& record, MList<MGlobalName>& added) {
  MList<int> modified;
  for (Node* node : record.getModified()) modified.append(node != nullptr ? node->id : 0);
  localRollbackNotify(record, added, modified);
}

void MRepoRemoteClient::localRollbackNotify(KovRepoCommitData& record, MList<MGlobalName>& added,
                                            const MList<int>& modified) {
  // Either kind of listener is enough to need the events; with neither, no names or lookups are
  // worked out.
  if (m_listeners == nullptr && m_commitListeners.empty()) return;
  const MGlobalName user(m_server != nullptr ? m_server->getInstanceName() : MBasicString(), record.getUser());
  EventList events;
  const MList<int>& deleted = record.getDeleted();
  // Each list of nodes is reported from its end, the reverse of the order in the record. Nodes are
  // looked up by id, because the cache may have been rebuilt since the record was made.
  for (unsigned int p = deleted.size(); p-- > 0;) {
    events.add(KovRepoEvent::NODE_DELETE_ROLLED_BACK, user, m_cache->get(deleted[p], 0), nullptr);
  }
  const MList<int>& renamed = record.getRenamed();
  for (unsigned int p = renamed.size(); p-- > 0;) {
    const MGlobalName former(p < record.getOrigNames().size() ? record.getOrigNames()[p] : MBasicString());
    events.add(KovRepoEvent::NODE_RENAME_ROLLED_BACK, user, m_cache->get(renamed[p], 0), &former);
  }
  for (unsigned int p = added.size(); p-- > 0;) {
    // An added node no longer exists after the rollback, so its event has no node and is known by
    // name only.
    events.add(KovRepoEvent::NODE_ADD_ROLLED_BACK, user, nullptr, &added[p]);
  }
  for (unsigned int p = modified.size(); p-- > 0;) {
    events.add(KovRepoEvent::NODE_MODIFY_ROLLED_BACK, user, m_cache->get(modified[p], 0), nullptr);
  }
  for (const MBasicString& name : record.getRemVars()) {
    const MGlobalName text(name);
    events.add(KovRepoEvent::GLOBAL_VAR_REMOVE_ROLLED_BACK, user, nullptr, &text);
  }
  for (GlobalVar& variable : record.getModVars()) {
    const MGlobalName text(variable.getName());
    events.add(KovRepoEvent::GLOBAL_VAR_SET_ROLLED_BACK, user, nullptr, &text);
  }
  // The events belong to the local holder and are destroyed when this method returns, so they are
  // delivered before that.
  deliverNotifications(events.list, 1, 0);
}

// ---- locking and deleting ------------------------------------------------------------------------

void MRepoRemoteClient::lockNodes(MList<KovRepoNode*>& nodes) {
  updateInit();
  MList<int> ids;
  for (KovRepoNode* node : nodes) {
    MRepoNodeImpl* record = MRepoNodeImpl::recordOf(node);
    if (record != nullptr) ids.append(record->id);
  }
  if (ids.empty()) return;
  try {
    m_server->lockNodes(ids, m_userId, getAuthStatement());
  } catch (RepoException&) {
    // The batch failed, so the nodes are locked one at a time. A failure here goes to the caller,
    // and as the lockers are set only after the loop, none is set in that case.
    for (int id : ids) NodeRecords locked(m_server->lockNode(id, 0, m_userId, getAuthStatement(), 0, 0));
  }
  for (int id : ids) {
    // Only objects are marked; directories, with ids of 0 or less, are locked at the server
    // without a mark here.
    Node* cached = id > 0 ? m_cache->get(id, 0) : nullptr;
    if (cached != nullptr) setLocker(*cached, m_userId);
  }
}

MList<Node*>* MRepoRemoteClient::lockNode(Node& node, unsigned char recursive) { return lockNode(node, recursive, 0); }

MList<Node*>* MRepoRemoteClient::lockNode(Node& node, unsigned char recursive, unsigned char lockDirs) {
  return lockNode(node, recursive, lockDirs, 0);
}

// Locks at the server and then marks the cached nodes. The records are returned, and owned by the
// caller, only for a recursive lock; otherwise the result is null on success too, so null tells a
// caller nothing about failure there.
MList<Node*>* MRepoRemoteClient::lockNode(Node& node, unsigned char recursive, unsigned char lockDirs,
                                          unsigned char lockRuleRecursively) {
  if (m_cache == nullptr) return nullptr;
  updateInit();
  if (m_transport == KovRepoFactory::TRANSPORT_QV) {
    const ServerBridge* bridge = dynamic_cast<const ServerBridge*>(m_server);
    // A bridge to a server for which is322Server is false has directories locked as well, whatever
    // the caller asked for.
    if (bridge != nullptr && !bridge->is322Server()) lockDirs = 1;
  }
  if (recursive == 0 && holds(m_cache->get(node.id, 0), m_userId)) return nullptr;
  NodeRecords answer;
  try {
    answer.reset(m_server->lockNode(node.id, recursive, m_userId, getAuthStatement(), lockDirs, lockRuleRecursively));
  } catch (ClientResetException& e) {
    // Once only: the lock is asked again under the new client id.
    if (attemptClientReset() == 0) throw ClientResetException(e);
    // The reset has been through flushUnlockedData, so an object without its data is read again
    // before it is locked. The request below takes m_userId anew, because the reset may have
    // changed it.
    if (node.id > 0 && !node.isDataLoaded()) updateNode(node, 0, 0, 1);
    answer.reset(m_server->lockNode(node.id, recursive, m_userId, getAuthStatement(), lockDirs, lockRuleRecursively));
  }
  const bool marks = !m_userId.empty();
  if (recursive == 0) {
    // A directory is marked only if directory locks were asked for; an object always qualifies.
    // The recursive branch below applies the same rule to each record.
    if (marks && (lockDirs != 0 || node.id > 0)) setLocker(node, m_userId);
    return nullptr;
  }
  if (answer.get() != nullptr) {
    for (Node* record : *answer) {
      if (record == nullptr || !marks || (lockDirs == 0 && record->id <= 0)) continue;
      setLocker(node, m_userId);
      Node* cached = m_cache->get(record->id, 1);
      if (cached != nullptr) setLocker(*cached, m_userId);
    }
  }
  return answer.release();
}

// Marks the node, or a directory's whole subtree, as deleted in the cache after locking it; the
// server removes it at commit. The root, an invalid node and a node already deleted are refused
// before any lock is taken.
void MRepoRemoteClient::deleteNode(MRepoNodeImpl& node) {
  if (!node.isValid()) throw NotAllowedException("Trying to delete invalid node");
  if (node.deleted != 0) throw NotAllowedException("Trying to delete an already deleted node");
  if (node.id == 0) throw NotAllowedException("you cannot delete the root");
  const MBasicString instance = instanceText();
  const MGlobalName user = getUser();
  if (!node.isDirectory()) {
    NodeRecords locked(lockNode(node, 0, 1, 1));
    // The full name is built before the node is marked deleted, since the event carries the name
    // and no node.
    const MGlobalName full = m_cache->idToGlobalName(instance, &node);
    node.deleted = 1;
    if (m_listeners != nullptr) {
      KovRepoEvent event(KovRepoEvent::NODE_DELETED, user, nullptr, &full, 0);
      notifyListeners(event);
    }
    return;
  }
  NodeRecords answer(lockNode(node, 1, 1, 1));
  // The recursive lock returns the records of the subtree, so here null does mean failure.
  if (answer.get() == nullptr) throw OperationFailedException("failed to lock node " + node.getName().toString());
  MList<int> missing;
  for (Node* record : *answer) {
    if (record == nullptr) continue;
    Node* cached = m_cache->get(record->id, 0);
    if (cached != nullptr) {
      cached->deleted = 1;
      record->mark = 0;
    } else {
      // The subtree may hold nodes this client has not cached. The mark notes which, because the
      // server has to supply their names for the events.
      missing.append(record->id);
      record->mark = 1;
    }
    record->deleted = 1;
  }
  if (m_listeners == nullptr) return;
  std::unique_ptr<MList<MGlobalName>> fetched;
  if (!missing.empty()) {
    fetched.reset(m_server->fetchNodeNames(missing, getAuthStatement()));
    // The names are matched to the ids by position, so a list of another length cannot be used.
    if (fetched && fetched->size() != missing.size()) {
      throw OperationFailedException("Fetched number of missing names is not equal to given number of missing ids");
    }
  }
  EventList events;
  // Taken from the end of the server's list. The names are all worked out before the first
  // listener runs, so what a listener does to the cache cannot alter them.
  for (unsigned int p = answer->size(); p-- > 0;) {
    Node* record = (*answer)[p];
    if (record == nullptr) continue;
    MGlobalName full;
    if (record->mark != 0) {
      if (!fetched) throw OperationFailedException("deleteNode listener notification failed");
      for (unsigned int k = 0; k < missing.size(); ++k) {
        if (missing[k] == record->id) {
          full = (*fetched)[k];
          break;
        }
      }
    } else {
      full = m_cache->idToGlobalName(instance, m_cache->get(record->id, 0));
    }
    events.add(KovRepoEvent::NODE_DELETED, user, nullptr, &full);
  }
  for (KovRepoEvent* event : events.list) notifyListeners(*event);
}

// ---- associative lists to stored data --------------------------------------------------------------

KovRepoNode* MRepoRemoteClient::readReference(const MGlobalName& name, int attempt) {
  // Starting from 0 the node is asked for at most RETRY_TIMES + 1 times. Callers see a failed
  // lookup as a missing reference, whatever the server's reason was.
  for (;; ++attempt) {
    try {
      return getNode(name, 0, 0, 0, 0);
    } catch (ClientResetException&) {
      if (attemptClientReset() == 0) {
        try {
          handleClientReset();
        } catch (RepoException&) {
          // The reference fails either way.
        }
        throw NodeRefNotFoundException(name);
      }
      // Thrown from inside a handler, so the RepoException handler below does not catch it and it
      // reaches the caller unchanged.
      if (attempt >= RETRY_TIMES) throw RepoException(kUnrecoverable);
    } catch (RepoException&) {
      throw NodeRefNotFoundException(name);
    }
  }
}

void MRepoRemoteClient::checkRemoteRef(const MGlobalName& name) {
  // A name whose instance still contains a substitution variable cannot be looked up yet, so it is
  // accepted without a check.
  if (hasSubstitutionVar(name.getInstance())) return;
  try {
    m_internalClients->getNode(name, 0, 0, 0, 0);
  } catch (RepoException&) {
    throw NodeRefNotFoundException(name);
  }
}

// Works in two passes. resolveRefs copies the values and settles the references the cache can
// answer, leaving a placeholder for each of the others; those are then asked for in one request
// and their ids filled in. The caller owns the result. A reference that fails throws, and the
// partly filled data is freed.
Data* MRepoRemoteClient::assocToData(const KovRepoAssoc& assoc) {
  if (isInternalClient == 1) m_internalClients->throwNARException();
  std::unique_ptr<Data> data(MHeapNew<Data>(assoc.getCount()));
  // The names still belong to assoc and the placeholders point into data, so both must outlive
  // these lists.
  MList<MGlobalName*> unresolved;
  MList<MAssociativeData*> placeholders;
  resolveRefs(assoc, data.get(), unresolved, placeholders);
  if (unresolved.empty()) return data.release();

  // Used as a set: many names below the same cached directory give one entry. A name with no
  // cached ancestor counts from the root, id 0.
  MMap<int, int> ancestors(101);
  for (MGlobalName* name : unresolved) {
    const Node* closest = m_cache->getClosest(*name);
    const int id = closest != nullptr ? closest->id : 0;
    ancestors.put(id, id, 1);
  }
  NodeRecords answer(m_server->fetchNodes(unresolved, 0, 1, getAuthStatement()));
  MList<int> aside;
  for (unsigned int i = 0; i < unresolved.size(); ++i) {
    const MGlobalName& name = *unresolved[i];
    const Node* entry = answer.at(i);
    if (entry == nullptr) {
      if (name.depth() > 0) throw NodeRefNotFoundException(name);
      continue;
    }
    if (entry == Node::unAuthNode || entry->id == Node::unAuthNodeId) throw NodeRefNotFoundException(name);
    const Node* known = m_cache->get(entry->id, 0);
    if (known != nullptr) {
      // The cache holds the node under another name.
      if (m_transport == KovRepoFactory::TRANSPORT_QV || (known->locker != nullptr && !known->locker->empty())) {
        throw NodeRefNotFoundException(name);
      }
    } else if (entry->parentId != 0 && m_cache->get(entry->parentId, 0) == nullptr) {
      // The node cannot be hung in the cache until its parent is there. If /a is cached and the
      // reference is /a/b/c/x, x is put aside and the request below, given the id of /a, asks for
      // the directories between.
      aside.append(entry->id);
    }
  }
  if (!aside.empty()) {
    MList<int> parents;
    for (MMap<int, int>::iterator it = ancestors.begin(); it != ancestors.end(); ++it) parents.append(it->first());
    NodeRecords chain(m_server->fetchMissingParents(aside, parents, getAuthStatement()));
    if (chain.get() != nullptr) {
      sortParentsFirst(*chain);
      m_cache->add(wrapNodes(*chain));
    }
  }
  // Must run before removeDuplicates, which sets repeated records to null. Two keys naming the
  // same node 12 get the answers 12 and 12; after the duplicates are removed the second would be
  // null, and its key would be stored as a null value.
  for (unsigned int i = 0; i < placeholders.size(); ++i) {
    const Node* entry = answer.at(i);
    if (entry != nullptr) {
      placeholders[i]->setData(KovRepoInteger(entry->id));
    } else {
      placeholders[i]->setData(KovRepoNull());
    }
  }
  if (answer.get() != nullptr) {
    removeDuplicates(answer.get());
    m_cache->merge(wrapNodes(*answer), 1);
  }
  return data.release();
}

void MRepoRemoteClient::resolveRefs(const KovRepoAssoc& assoc, Data* data, MList<MGlobalName*>& unresolved,
                                    MList<MAssociativeData*>& placeholders) {
  for (int i = 0; i < assoc.getCount(); ++i) {
    const KovRepoAssocPair* pair = assoc.getNth(i);
    if (pair == nullptr) continue;
    const KovRepoAssocValue& value = pair->getValue();
    switch (value.type) {
      case KovRepoAssocValue::TEXT:
      case KovRepoAssocValue::BYTES: {
        std::unique_ptr<KovRepoData> stored(plainValue(value));
        data->append(pair->getName(), *stored);
        break;
      }
      case KovRepoAssocValue::NAME: {
        MGlobalName* name = value.name;
        if (name == nullptr || name->getPath().empty()) {
          data->append(pair->getName(), KovRepoNull());
        } else if (!name->isAbsolute()) {
          // A stored reference is an id, so the name must lead to one node from the root; a
          // relative one is refused.
          throw OperationFailedException("Can not use relative path names as references:  " + name->toString());
        } else if (name->depth() == 0) {
          // The root has the fixed id 0 and needs no lookup.
          data->append(pair->getName(), KovRepoInteger(0));
        } else if (isLocalRef(*name)) {
          const Node* cached = m_cache->get(*name, 1);
          if (cached != nullptr) {
            data->append(pair->getName(), KovRepoInteger(cached->id));
          } else if (m_cache->get(*name, 0) != nullptr) {
            throw NodeRefNotFoundException(*name);
          } else {
            // Both lists grow together, so entry i of the placeholders belongs to name i, and to
            // answer i from the server. INVALID_ID stays only until assocToData fills in the real
            // id.
            placeholders.append(data->append(pair->getName(), KovRepoInteger(INVALID_ID)));
            unresolved.append(name);
          }
        } else {
          checkRemoteRef(*name);
          // A node of another instance has no id here, so the reference is kept as text with a
          // prefix that tells it from ordinary text.
          data->append(pair->getName(), KovRepoStringData(REMOTE_REF_PREFIX + name->toString(false)));
        }
        break;
      }
      case KovRepoAssocValue::ASSOC: {
        MAssociativeData* added =
            data->append(pair->getName(), Data(value.assoc != nullptr ? value.assoc->getCount() : 0));
        // The nested list is filled after it has been appended, through the pointer append
        // returned: the placeholders must point into the data that is kept, not into the temporary
        // passed in.
        if (value.assoc != nullptr) resolveRefs(*value.assoc, static_cast<Data*>(added->getData()), unresolved, placeholders);
        break;
      }
      default:
        break;
    }
  }
}

void MRepoRemoteClient::setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) {
  setDataValue(data, key, value, 0);
}

// Converts one value and puts it under the key. Unlike assocToData, a single local name is read
// through readReference, which repeats the read after a reset.
void MRepoRemoteClient::setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value,
                                     int attempt) {
  if (isInternalClient == 1) m_internalClients->throwNARException();
  std::unique_ptr<KovRepoData> stored;
  switch (value.type) {
    case KovRepoAssocValue::ASSOC:
      stored.reset(value.assoc != nullptr ? assocToData(*value.assoc) : MHeapNew<Data>());
      break;
    case KovRepoAssocValue::TEXT:
    case KovRepoAssocValue::BYTES:
      stored.reset(plainValue(value));
      break;
    case KovRepoAssocValue::NAME: {
      const MGlobalName name = value.name != nullptr ? *value.name : MGlobalName();
      if (name.getPath().empty()) {
        stored.reset(MHeapNew<KovRepoNull>());
      } else if (!isLocalRef(name)) {
        checkRemoteRef(name);
        stored.reset(MHeapNew<KovRepoStringData>(REMOTE_REF_PREFIX + name.toString(false)));
      } else {
        KovRepoNode* found = readReference(name, attempt);
        const MRepoNodeImpl* target = MRepoNodeImpl::recordOf(found);
        if (target != nullptr) {
          stored.reset(MHeapNew<KovRepoInteger>(target->id));
        } else {
          stored.reset(MHeapNew<KovRepoNull>());
        }
      }
      break;
    }
    default:
      // A value of an unknown kind leaves the data as it was.
      return;
  }
  // Reached only when the value has been converted and its references found, so a failure keeps
  // the old value under the key.
  data.replaceValue(key, *stored);
}

// Only checks that the names in a value, at any depth, can be resolved; it stores nothing and
// reports a bad one by exception. Text, binary and empty names pass. Each nested value starts its
// own count of attempts at 0.
void MRepoRemoteClient::handleNestedAssocs(const KovRepoAssocValue& value, int attempt) {
  if (value.type == KovRepoAssocValue::ASSOC) {
    if (value.assoc == nullptr) return;
    for (int i = 0; i < value.assoc->getCount(); ++i) {
      const KovRepoAssocPair* pair = value.assoc->getNth(i);
      if (pair != nullptr) handleNestedAssocs(pair->getValue(), 0);
    }
    return;
  }
  if (value.type != KovRepoAssocValue::NAME || value.name == nullptr || value.name->getPath().empty()) return;
  const MGlobalName& name = *value.name;
  if (!isLocalRef(name)) {
    checkRemoteRef(name);
    return;
  }
  readReference(name, attempt);
}
