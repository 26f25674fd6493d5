// The remote client's reads: nodes by name, by id and by a list of names, object data,
// children, the loading of what a read's flags ask for, the data walk into a factory and
// the check of references.
#include "repo/MRepoRemoteClient.h"

#include "repo/KovRepoFactory.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MMap.h"
#include "repo/Data.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoNode.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/NodeRecords.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/ServerBridge.h"

#include <memory>
#include <vector>

namespace {

// Owns the list and every name in it, and accepts a null list. Copying is switched off because two
// owners would delete the same names twice.
struct Names {
  MList<MGlobalName*>* list;
  explicit Names(MList<MGlobalName*>* list) : list(list) {}
  ~Names() {
    if (list == nullptr) return;
    for (MList<MGlobalName*>::iterator it = list->begin(); it != list->end(); ++it) delete *it;
    delete list;
  }
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
};

// Compares ids rather than pointers, so a separate record carrying the unauthorised id is
// recognised as well as the shared Node::unAuthNode. Null does not count as unauthorised.
bool isUnauthorised(const Node* record) { return record != nullptr && record->id == Node::unAuthNodeId; }

}  // namespace

// ---- records --------------------------------------------------------------------------------

MList<Node*>& MRepoRemoteClient::wrapNodes(MList<Node*>& records) {
  // Swaps each plain record for a handle in place. Null entries, the shared unauthorised node and
  // entries of another class, such as handles built earlier, stay as they are, so wrapping a list
  // twice does no harm.
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    Node* plain = *it;
    if (plain == nullptr || plain->getClassId() != Node::classId() || plain == Node::unAuthNode) continue;
    if (plain->isDirectory()) {
      *it = MHeapNew<MRepoDir>(*this, *plain);
    } else {
      // The handle takes the record's data over rather than a copy of it.
      *it = MHeapNew<MRepoObj>(*this, *plain, static_cast<unsigned char>(0));
      (*it)->data = plain->data;
      // Leaves the handle as the only holder of the data before the record is deleted.
      plain->data = nullptr;
    }
    // The plain record is gone from here on; callers have to read the list entry again instead of
    // keeping a pointer taken before the call.
    delete plain;
  }
  return records;
}

MList<Node*>* MRepoRemoteClient::fetchChildren(int parentId, MList<int>& known, unsigned char withData) {
  ServerBridge* bus = dynamic_cast<ServerBridge*>(m_server);
  if (bus == nullptr) return m_server->fetchMissingChildren(parentId, known, withData, getAuthStatement());
  // On the bus the handles are built directly by this maker, so a later wrapNodes finds nothing to
  // convert. The sign of the id picks the class: 0 and below gives a directory, above 0 an object.
  const Remote::NodeMaker handles = [this](int id) -> Node* {
    if (id <= 0) return MHeapNew<MRepoDir>(*this, id);
    return MHeapNew<MRepoObj>(*this, id);
  };
  return bus->fetchMissingChildren(parentId, known, withData, getAuthStatement(), &handles);
}

// Single-record form of wrapNodes. The argument is deleted when a handle is made, so the caller
// must go on with the returned pointer; null, the shared unauthorised node and existing handles
// come back unchanged.
Node* MRepoRemoteClient::wrapNode(Node* record) {
  if (record == nullptr || record->getClassId() != Node::classId() || record == Node::unAuthNode) return record;
  Node* handle;
  if (record->isDirectory()) {
    handle = MHeapNew<MRepoDir>(*this, *record);
  } else {
    handle = MHeapNew<MRepoObj>(*this, *record, static_cast<unsigned char>(0));
  }
  delete record;
  return handle;
}

// Rebuilds the list in the order of nodeIdComparator and drops null entries on the way, so a list
// that held nothing but nulls ends up empty. Callers test for that again afterwards.
void MRepoRemoteClient::sortParentsFirst(MList<Node*>& records) {
  std::vector<Node*> order;
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (*it != nullptr) order.push_back(*it);
  }
  // The bounds are inclusive: three records sort over 0 to 2. An empty vector would give an upper
  // bound of -1, hence the test.
  if (!order.empty()) Sort::sort(order.data(), 0, static_cast<int>(order.size()) - 1, Sort::nodeIdComparator);
  records.clear();
  for (Node* r : order) records.append(r);
}

// Frees the records the cache did not take. Each freed entry is set to null so that the list's
// owner cannot reach the deleted node again; the shared unauthorised node is spared.
void MRepoRemoteClient::deleteUncached(MList<Node*>& records) {
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (*it != nullptr && (*it)->inCache == 0 && *it != Node::unAuthNode) {
      delete *it;
      *it = nullptr;
    }
  }
}

// Does the rebuild before loading the deferred variables, both under the mutex. The read by name
// does not call this, because it wants its own lookup to travel with the rebuild.
void MRepoRemoteClient::resyncIfNeeded() {
  Hold hold(m_mutex);
  if (m_cache->needsResync()) resync(0);
  loadDeferredVariables();
}

// ---- by name ----------------------------------------------------------------------------------

KovRepoNode* MRepoRemoteClient::getNode(const MGlobalName& name, unsigned char withData, unsigned char recurse,
                                        unsigned char chaseRefs, unsigned char lock) {
  if (!name.isAbsolute()) {
    if (name.getPath().empty()) throw OperationFailedException("Empty Node Name");
    throw OperationFailedException("Invalid node name " + name.toString());
  }
  // Refusing the root comes before updateInit, so a lock that can never be granted does not start
  // an update.
  if (lock != 0) {
    if (name.getPath() == "/") throw NotAllowedException("you cannot lock the root");
    updateInit();
  }
  Hold hold(m_mutex);
  // The rebuild leaves nothing in the cache below the root: a name below it is looked
  // up next, and on the bus that lookup goes with the rebuild's requests.
  Names ahead(nullptr);
  NodeRecords answerAhead;
  MList<Node*>* answered = nullptr;
  std::exception_ptr failureAhead;
  if (m_cache->needsResync()) {
    // Looking ahead is limited to cases where the names asked now will match those fetchByName
    // works out later. A pending rename could change the name to ask for, so the list of renames
    // must be empty; the root needs no lookup at all.
    if (name.depth() > 0 && m_renames.empty() && m_transport == KovRepoFactory::TRANSPORT_QV && isLocalRef(name)) {
      ahead.list = m_cache->findMissingParents(name);
    }
    try {
      resync(0, ahead.list, answered, failureAhead);
    } catch (...) {
      // resync may have filled the raw pointer before it threw, so the answer gets its owner here
      // before the exception goes on.
      answerAhead.reset(answered);
      throw;
    }
    answerAhead.reset(answered);
  }
  loadDeferredVariables();
  if (!isLocalRef(name)) return m_internalClients->getNode(name, withData, recurse, chaseRefs, lock);
  // The root is taken from m_root; other names are looked up with 1, which hides nodes that a
  // lookup with 0 would still return.
  Node* node = name.depth() == 0 ? m_root : m_cache->get(name, 1);
  // Off the bus a miss may only mean that the cache is behind, so it is refreshed and asked once
  // more before the server is asked for the name.
  if (node == nullptr && m_transport != KovRepoFactory::TRANSPORT_QV) {
    refreshOverHttp();
    node = m_cache->get(name, 1);
  }
  // A node that only the lookup with 0 finds is held here but hidden, for example after a local
  // deletion. The name is reported as not found rather than fetched, since the server could still
  // know it.
  if (node == nullptr && m_cache->get(name, 0) != nullptr) throw NodeNotFoundException(name);
  if (node == nullptr) {
    // Ownership moves to fetchByName, which takes the list through the reference and sets the
    // pointer to null.
    answered = answerAhead.release();
    node = fetchByName(name, ahead.list, answered, failureAhead);
  }
  // The lock comes before updateNode, so the loading asked for by the flags happens after the lock
  // was obtained.
  if (lock != 0) {
    NodeRecords locked(lockNode(*node, recurse, 0));
  }
  if (recurse != 0 || chaseRefs != 0 || withData != 0) updateNode(*node, recurse, chaseRefs, withData);
  if (recurse != 0) {
    try {
      // The listing is made for its effect on the cache, which it fills with the subtree; the
      // iterator itself is not needed and is destroyed at once.
      KovRepoNodeIter* children = getChildNodes(*node, recurse, 0);
      if (children != nullptr) children->destroy();
    } catch (RepoException&) {
      // The node is read; its subtree comes again with the next listing.
    }
  }
  return MRepoNodeImpl::publicOf(node);
}

// Form without a lookup ahead: with no names and no answer to compare, the longer overload sends
// its own request.
Node* MRepoRemoteClient::fetchByName(const MGlobalName& name) {
  MList<Node*>* none = nullptr;
  std::exception_ptr unused;
  return fetchByName(name, nullptr, none, unused);
}

namespace {

// Compares the names by value and in order. Order matters because fetchByName takes the last
// record of the answer as the node that was asked for.
bool sameNames(const MList<MGlobalName*>& one, const MList<MGlobalName*>& other) {
  if (one.size() != other.size()) return false;
  for (unsigned int i = 0; i < one.size(); ++i) {
    if (!(*one[i] == *other[i])) return false;
  }
  return true;
}

}  // namespace

// Asks in one request for the parts of the path the cache lacks, adds the new records and returns
// the last one as the node. An answer fetched ahead replaces the request if it was made for
// exactly the same names.
Node* MRepoRemoteClient::fetchByName(const MGlobalName& name, const MList<MGlobalName*>* askedAhead,
                                     MList<Node*>*& answerAhead, std::exception_ptr& failureAhead) {
  // Taken over at once, so the list is freed on each way out, including the exceptions below.
  NodeRecords given(answerAhead);
  answerAhead = nullptr;
  const MBasicString instance = instanceText();
  // A name below a node renamed in this transaction is known to the server by the old name.
  MGlobalName asked = name;
  // Turns the current name back into the one the server knows. If /a was renamed to /b and /b/c is
  // wanted, current has depth 1, the loop appends nameAt(1), and /a/c is asked for.
  for (MList<RenameRec>::iterator it = m_renames.begin(); it != m_renames.end(); ++it) {
    Node* renamed = m_cache->get((*it).m_nodeId, 1);
    if (renamed == nullptr) continue;
    const MGlobalName current = m_cache->idToGlobalName(instance, renamed);
    if (!(current == name) && !current.isParentOf(name)) continue;
    MBasicString path = (*it).m_oldName;
    for (int k = current.depth(); k < name.depth(); ++k) path += "/" + name.nameAt(k);
    asked = MGlobalName(MBasicString(), path);
    break;
  }
  // After /a became /b, neither /a nor /a/x exists for this client, though the server would still
  // answer for them. The check therefore has to come before any request.
  for (MList<RenameRec>::iterator it = m_renames.begin(); it != m_renames.end(); ++it) {
    const MGlobalName old(MBasicString(), (*it).m_oldName);
    if (old == name || old.isParentOf(name)) throw NodeNotFoundException(name);
  }
  Names prefixes(m_cache->findMissingParents(asked));
  NodeRecords answer;
  // A stored failure counts as an answer too and is thrown here, at the point where the request
  // itself would have failed. If the names differ, both answer and failure are ignored and a fresh
  // request is made.
  if (askedAhead != nullptr && (given.get() != nullptr || failureAhead) && sameNames(*askedAhead, *prefixes.list)) {
    if (failureAhead) std::rethrow_exception(failureAhead);
    answer.reset(given.release());
  } else {
    answer.reset(m_server->fetchNodes(*prefixes.list, 0, 0, getAuthStatement()));
  }
  // One record per requested name is needed; a shorter answer means that some part of the path
  // does not exist.
  if (answer.empty() || answer->size() < prefixes.list->size()) throw NodeNotFoundException(name);
  int lastId = 0;
  bool lastDiscarded = false;
  for (MList<Node*>::iterator it = answer->begin(); it != answer->end(); ++it) {
    Node* record = *it;
    if (record == nullptr) throw NodeNotFoundException(name);
    if (isUnauthorised(record)) throw RepoSecurityNotAuthorizeException("permission denied");
    lastId = record->id;
    // The lookup with 0 also finds nodes marked deleted. A record whose id is already held is
    // dropped in favour of the cached node, so local state is not overwritten and no id enters the
    // cache twice.
    lastDiscarded = m_cache->get(record->id, 0) != nullptr;
    if (lastDiscarded) {
      delete record;
      *it = nullptr;
    }
  }
  m_cache->add(wrapNodes(*answer.get()));
  // The last entry is null if its record was dropped above, so the node then comes from the cache
  // by id. Otherwise it is read from the list after wrapNodes, which replaced the record by a
  // handle.
  Node* node = lastDiscarded ? m_cache->get(lastId, 0) : (*answer.get())[answer->size() - 1];
  // Covers a node the cache did not accept as well as one deleted locally.
  if (node == nullptr || node->inCache == 0 || node->deleted != 0) throw NodeNotFoundException(name);
  return node;
}

KovRepoObjectNode* MRepoRemoteClient::getObjectData(const MGlobalName& name, unsigned char chaseRefs,
                                                    KovRepoDataFactory* factory) {
  return getObjectData(name, chaseRefs, factory, defaultSubstitution);
}

KovRepoObjectNode* MRepoRemoteClient::getObjectData(const MGlobalName& name, unsigned char chaseRefs,
                                                    KovRepoDataFactory* factory, unsigned char substitute) {
  if (!name.isAbsolute()) throw OperationFailedException("Invalid name " + name.toString());
  Hold hold(m_mutex);
  // A rebuild still due is left to the read by name, whose lookup goes with its requests.
  KovRepoNode* found = nullptr;
  try {
    found = getNode(name, 1, 0, 0, 0);
  } catch (NodeNotFoundException&) {
    // Only a missing node is turned into null, to be reported below with a message naming the
    // object; other failures, such as a refused permission, go through to the caller.
    found = nullptr;
  }
  MRepoNodeImpl* node = MRepoNodeImpl::recordOf(found);
  if (node == nullptr) {
    throw OperationFailedException("Could not get Object Data for " + name.toString() + " because it does not exist");
  }
  // Also guards the static_cast at the end, which is valid for objects only.
  if (node->isDirectory()) throw OperationFailedException("Operation invalid on directory");
  // getNode has loaded the data without following references; this second call adds what chaseRefs
  // asks for and finds the rest cached.
  updateNode(*node, 0, chaseRefs, 1);
  if (factory != nullptr) startDataWalk(node, factory, substitute);
  return static_cast<MRepoObj*>(node);
}

// ---- many names ---------------------------------------------------------------------------------

MList<KovRepoNode*>* MRepoRemoteClient::getNodes(MList<MGlobalName*>& names, unsigned char withData,
                                                 unsigned char missingAsNull) {
  std::unique_ptr<MList<KovRepoNode*>> result(MHeapNew<MList<KovRepoNode*>>());
  // An empty request gives an empty list without touching the cache or the server. A null result,
  // in contrast, means that the server returned no list.
  if (names.empty()) return result.release();
  resyncIfNeeded();
  // All names are checked before the request, so the code below, including the fallback that
  // dereferences each entry, can rely on them being non-null and absolute.
  for (MList<MGlobalName*>::iterator it = names.begin(); it != names.end(); ++it) {
    if (*it == nullptr || !(*it)->isAbsolute()) {
      throw OperationFailedException("Invalid name: " + (*it != nullptr ? (*it)->toString() : MBasicString()));
    }
  }
  NodeRecords answer;
  try {
    answer.reset(m_server->fetchNodes(names, withData, missingAsNull, getAuthStatement()));
  } catch (RepoException&) {
    // A server that refuses the batch is asked name by name.
    for (MList<MGlobalName*>::iterator it = names.begin(); it != names.end(); ++it) {
      KovRepoNode* node = nullptr;
      try {
        // A name that is not found gives a null entry here whatever missingAsNull says, which
        // keeps the result in step with the names. Any other exception ends the whole call.
        node = getNode(**it, withData, 0, 0, 0);
      } catch (NodeNotFoundException&) {
        node = nullptr;
      }
      result->append(node);
    }
    return result.release();
  }
  if (answer.get() == nullptr) return nullptr;
  // One entry per name: a short answer lacks the names at its end.
  while (answer->size() < names.size()) answer->append(nullptr);
  // Surplus entries are cut from the end: with three names and five records, entries 4 and 3 go.
  // From here on, entry i belongs to name i.
  while (answer->size() > names.size()) {
    Node* extra = (*answer.get())[answer->size() - 1];
    answer->remove(answer->size() - 1);
    delete extra;
  }
  // Used as a set of parent ids, so siblings cause one lookup of their parent. Parent id 0 is left
  // out because the root needs no fetching.
  MMap<int, int> parents(101);
  unsigned int position = 0;
  for (MList<Node*>::iterator it = answer->begin(); it != answer->end(); ++it, ++position) {
    Node* record = *it;
    if (record == nullptr) continue;
    if (isUnauthorised(record)) {
      // One refused node fails the whole batch unless the caller accepts nulls; then the entry is
      // emptied and the name is looked up in the cache further down.
      if (missingAsNull == 0) throw RepoSecurityNotAuthorizeException("permission denied on node ");
      delete record;
      *it = nullptr;
      continue;
    }
    if (record->parentId != 0) parents.put(record->parentId, record->parentId, 1);
    Node* cached = m_cache->get(record->id, 0);
    if (cached != nullptr && cached->deleted != 0) {
      // The local deletion stands: the entry is what this client holds under the name.
      delete record;
      *it = nullptr;
    }
  }
  // The parents have to be in the cache before the merge, so that the records can be attached
  // below them.
  for (MMap<int, int>::iterator it = parents.begin(); it != parents.end(); ++it) {
    try {
      getNode(it->first());
    } catch (RepoException&) {
      // Without its parent the entry stays out of the cache and reads as the name's.
    }
  }
  m_cache->merge(wrapNodes(*answer.get()), 0);
  position = 0;
  for (MList<Node*>::iterator it = answer->begin(); it != answer->end(); ++it, ++position) {
    const MGlobalName& name = *names[position];
    Node* node = nullptr;
    if (name.depth() == 0) {
      node = m_root;
    } else if (*it != nullptr) {
      // The merge may have kept a node held earlier instead of the new one, so the result is taken
      // from the cache by id. If that gives nothing usable, the name decides, as it does for an
      // empty entry.
      node = m_cache->get((*it)->id, 0);
      if (node == nullptr || node->deleted != 0) node = m_cache->get(name, 1);
    } else {
      node = m_cache->get(name, 1);
    }
    result->append(node != nullptr ? MRepoNodeImpl::publicOf(node) : nullptr);
  }
  return result.release();
}

// ---- by id ------------------------------------------------------------------------------------------

Node* MRepoRemoteClient::getNode(int id) {
  if (m_cache == nullptr) return nullptr;
  resyncIfNeeded();
  if (id == 0) return m_cache->getTop();
  // Looked up with 0, so a node marked deleted is returned as well; callers that care must test
  // its deleted field.
  Node* cached = m_cache->get(id, 0);
  if (cached != nullptr) return cached;
  MList<int> ids;
  ids.append(id);
  // The node alone is asked for first, which is enough when its parent is already held. Only
  // otherwise does a second request bring the ancestors too.
  NodeRecords first(m_server->fetchNodes(ids, 0, getAuthStatement()));
  if (first.empty() || (*first.get())[0] == nullptr) return nullptr;
  Node* record = (*first.get())[0];
  if (isUnauthorised(record)) {
    throw RepoSecurityNotAuthorizeException("Node or one of ancestral nodes of the node is not authorized to be read");
  }
  // A node enters the cache only below a parent that is held, or directly below the root, whose id
  // is 0.
  if (record->parentId == 0 || m_cache->get(record->parentId, 0) != nullptr) {
    m_cache->add(wrapNodes(*first.get()));
    Node* node = (*first.get())[0];
    return node != nullptr && node->inCache != 0 ? node : nullptr;
  }
  NodeRecords chain(m_server->fetchNodeAndParents(id, getAuthStatement()));
  if (chain.empty()) return nullptr;
  // The order matters for the merge: each ancestor should be in the cache before the nodes below
  // it arrive.
  sortParentsFirst(*chain);
  if (chain.empty()) return nullptr;
  m_cache->merge(wrapNodes(*chain.get()), 0);
  Node* node = m_cache->get(id, 0);
  return node;
}

// ---- loading what the flags ask for --------------------------------------------------------------------

void MRepoRemoteClient::updateNode(Node& node, unsigned char recursive, unsigned char chaseRefs,
                                   unsigned char withData) {
  // This single-node form takes the mutex itself; the overloads working on lists do not.
  Hold hold(m_mutex);
  MList<Node*> one;
  one.append(&node);
  updateNodes(one, recursive, chaseRefs, withData, 0);
}

void MRepoRemoteClient::updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char chaseRefs,
                                    unsigned char withData) {
  updateNodes(nodes, recursive, chaseRefs, withData, 0);
}

void MRepoRemoteClient::updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char chaseRefs,
                                    unsigned char withData, int attempt) {
  if (nodes.empty()) return;
  // References are found in an object's data, so following them requires the data to be loaded.
  if (chaseRefs != 0) withData = 1;
  // Must come before the isCached test, which would otherwise judge a cache that may be out of
  // date.
  refreshOverHttp();
  if (m_cache->isCached(nodes, recursive, chaseRefs, withData)) return;
  // A directory read whole: its children come with one request, and only the directories
  // among them take the requests for the ids below them.
  if (recursive != 0 && chaseRefs == 0 && nodes.size() == 1) {
    MList<Node*> below;
    bool read = false;
    try {
      read = readChildren(*nodes[0], withData, below);
    } catch (ClientResetException& reset) {
      retryAfterReset(reset, attempt);
      // Starts over from the top, since a reset can invalidate what was cached so far. The attempt
      // number grows with each retry and is passed to retryAfterReset.
      updateNodes(nodes, recursive, chaseRefs, withData, attempt + 1);
      return;
    }
    if (read) {
      if (!below.empty()) updateByIds(below, recursive, 0, withData, attempt);
      return;
    }
  }
  updateByIds(nodes, recursive, chaseRefs, withData, attempt);
}

// Returns false when this shortcut does not apply, and the caller then loads by ids. On success it
// returns true and hands back the live child directories, whose contents are still to be read.
bool MRepoRemoteClient::readChildren(Node& node, unsigned char withData, MList<Node*>& directories) {
  if (node.getClassId() != MRepoDir::classId()) return false;
  MRepoDir& directory = static_cast<MRepoDir&>(node);
  // A directory this client made and never committed is not known to the server.
  if (directory.getComplete() || directory.id == 0 ||
      (directory.lastModified == 0 && !m_userId.empty() && directory.getLocker() == m_userId)) {
    return false;
  }
  MList<int> known;
  if (directory.children != nullptr) {
    for (MList<Node*>::iterator it = directory.children->begin(); it != directory.children->end(); ++it) {
      // Children named as known are not sent again. When data is wanted, a child held without it
      // is left out: with 5 loaded and 7 not, only 5 is listed and 7 comes back with its data.
      if (withData == 0 || (*it)->isDataLoaded()) known.append((*it)->id);
    }
  }
  NodeRecords records(fetchChildren(directory.id, known, withData));
  if (records.get() == nullptr) return false;
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
    if (*it == nullptr || !isUnauthorised(*it)) continue;
    if (*it != Node::unAuthNode) delete *it;
    *it = nullptr;
  }
  if (withData != 0) {
    for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
      // A record that came without values gets an empty Data, so that checkNodeData does not take
      // it for a node whose data is still to be fetched.
      if (*it != nullptr && !(*it)->isDataLoaded()) (*it)->data = MHeapNew<Data>();
    }
  }
  removeDuplicates(records.get());
  // Every record is a child of the directory: the new ones join it in the server's order,
  // the ones held already take the fresh state.
  MList<Node*> held;
  m_cache->addNew(wrapNodes(*records.get()), held);
  if (!held.empty()) m_cache->merge(held, 0);
  // Set only after the records are in the cache, so an exception before this point leaves the
  // directory to be asked for again.
  directory.setComplete(1);
  if (directory.children != nullptr) {
    for (MList<Node*>::iterator it = directory.children->begin(); it != directory.children->end(); ++it) {
      if ((*it)->isDirectory() && (*it)->deleted == 0) directories.append(*it);
    }
  }
  return true;
}

// Works in two steps: the first request yields the ids involved, the second fetches only those the
// cache lacks. A reset in the first step restarts the whole update through updateNodes.
void MRepoRemoteClient::updateByIds(MList<Node*>& nodes, unsigned char recursive, unsigned char chaseRefs,
                                    unsigned char withData, int attempt) {
  std::unique_ptr<int[]> ids(new int[nodes.size()]);
  int count = 0;
  for (MList<Node*>::iterator it = nodes.begin(); it != nodes.end(); ++it) ids[count++] = (*it)->id;
  std::unique_ptr<MList<int>> involved;
  try {
    involved.reset(fetchRefIds(ids.get(), count, recursive, chaseRefs));
  } catch (ClientResetException& reset) {
    retryAfterReset(reset, attempt);
    updateNodes(nodes, recursive, chaseRefs, withData, attempt + 1);
    return;
  }
  if (!involved) return;
  MList<int> missing;
  for (MList<int>::iterator it = involved->begin(); it != involved->end(); ++it) {
    // Id 0 is the root, which is always at hand. Of the ids 0, 4 and 9, with 4 loaded and 9 cached
    // without data, only 9 is fetched when data is wanted.
    if (*it == 0) continue;
    const Node* cached = m_cache->get(*it, 1);
    if (cached == nullptr || (withData != 0 && !cached->isDataLoaded())) missing.append(*it);
  }
  if (!missing.empty()) {
    NodeRecords records(fetchNodes(missing, withData));
    // Leaves before markComplete, because the subtree cannot be called complete when the missing
    // nodes did not arrive.
    if (records.empty()) return;
    if (withData != 0) {
      for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
        if (*it != nullptr && !(*it)->isDataLoaded()) (*it)->data = MHeapNew<Data>();
      }
    }
    removeDuplicates(records.get());
    m_cache->merge(wrapNodes(*records.get()), 0);
  }
  // The ids of a directory's whole subtree are all cached now: its listings need not ask.
  if (recursive == 0) return;
  for (MList<Node*>::iterator it = nodes.begin(); it != nodes.end(); ++it) markComplete(*it);
}

// Goes down through the cached children and marks each live directory. Objects and deleted nodes
// end the descent.
void MRepoRemoteClient::markComplete(Node* node) {
  if (node == nullptr || node->getClassId() != MRepoDir::classId() || node->deleted != 0) return;
  static_cast<MRepoDir*>(node)->setComplete(1);
  if (node->children == nullptr) return;
  for (MList<Node*>::iterator it = node->children->begin(); it != node->children->end(); ++it) markComplete(*it);
}

bool MRepoRemoteClient::checkNodeData(Node& node) {
  // Data held already is all the read needs: on the bus no refresh is ever due, and the
  // cache would find the node cached as it stands.
  if (m_transport == KovRepoFactory::TRANSPORT_QV && node.data != nullptr) return true;
  // Off the bus this runs even when data is held, because a refresh may be due.
  updateNode(node, 0, 0, 1);
  return node.data != nullptr;
}

// ---- children -------------------------------------------------------------------------------------------

KovRepoNodeIter* MRepoRemoteClient::getChildObjects(Node* node, unsigned char recursive, unsigned char withData) {
  if (node == nullptr || !node->isDirectory()) return nullptr;
  MRepoNodeImpl* handle = dynamic_cast<MRepoNodeImpl*>(node);
  if (handle != nullptr) handle->checkDeleted();
  return getChildNodes(*node, recursive, withData);
}

KovRepoNodeIter* MRepoRemoteClient::getChildNodes(const Node& dir, unsigned char recursive, unsigned char withData) {
  std::unique_ptr<MList<Node*>> out(MHeapNew<MList<Node*>>());
  childNodeHelper(*out, &dir, recursive, withData);
  // The iterator takes over the list. The release follows its construction, so the list is still
  // freed if making the iterator throws.
  KovRepoNodeIter* iter = MHeapNew<KovRepoNodeIter>(out.get());
  out.release();
  return iter;
}

// Appends to out depth first, each directory directly before its own contents. Freshly fetched
// children come ahead of those already held.
void MRepoRemoteClient::childNodeHelper(MList<Node*>& out, const Node* dir, unsigned char recursive,
                                        unsigned char withData) {
  if (dir == nullptr || dir->getClassId() != MRepoDir::classId()) return;
  refreshOverHttp();
  MRepoDir* directory = const_cast<MRepoDir*>(static_cast<const MRepoDir*>(dir));
  // A directory this client made and never committed is not known to the server.
  const bool onlyHere = directory->id != 0 && directory->lastModified == 0 && directory->getLocker() == m_userId &&
                        !m_userId.empty();
  const bool fetching = !directory->getComplete() && !onlyHere;
  if (!fetching && recursive == 0) {
    // Nothing is fetched or walked below: the list is read where it is, without a copy
    // (two blocks per entry).
    if (directory->children == nullptr) return;
    out.reserve(out.size() + directory->children->size());
    for (Node* child : *directory->children) {
      if (child != nullptr && child->isValid() && child->deleted == 0) out.append(child);
    }
    return;
  }
  // A copy, because adding fetched nodes to the cache can change the directory's own list during
  // the walk.
  MList<Node*> present;
  if (directory->children != nullptr) present = *directory->children;
  if (fetching) {
    MList<int> known;
    for (MList<Node*>::iterator it = present.begin(); it != present.end(); ++it) known.append((*it)->id);
    NodeRecords fetched(fetchChildren(directory->id, known, withData));
    // Reached only if the request did not throw, so a failed listing is tried again next time.
    directory->setComplete(1);
    if (fetched.get() != nullptr) {
      for (MList<Node*>::iterator it = fetched->begin(); it != fetched->end(); ++it) {
        if (*it == nullptr || isUnauthorised(*it)) continue;
        // wrapNode may delete the record, so the entry is overwritten at once; otherwise the list
        // would keep a pointer to freed memory.
        Node* child = wrapNode(*it);
        *it = child;
        m_cache->add(child);
        if (child->inCache == 0 || child->deleted != 0) continue;
        out.append(child);
        if (recursive != 0 && child->isDirectory()) childNodeHelper(out, child, recursive, withData);
      }
    }
    for (MList<Node*>::iterator it = present.begin(); it != present.end(); ++it) {
      // Looked up again by id, which leaves out children the cache no longer gives out as live.
      Node* child = m_cache->get((*it)->id, 1);
      if (child == nullptr) continue;
      out.append(child);
      if (recursive != 0 && child->isDirectory()) childNodeHelper(out, child, recursive, withData);
    }
    return;
  }
  for (MList<Node*>::iterator it = present.begin(); it != present.end(); ++it) {
    Node* child = *it;
    if (child == nullptr || !child->isValid() || child->deleted != 0) continue;
    out.append(child);
    if (recursive != 0 && child->isDirectory()) childNodeHelper(out, child, recursive, withData);
  }
}

// ---- the data walk -----------------------------------------------------------------------------------------

void MRepoRemoteClient::startDataWalk(Node* node, KovRepoDataFactory* factory, unsigned char substitute) {
  if (node == nullptr || factory == nullptr) return;
  const MBasicString instance = instanceText();
  const MGlobalName name = idToGlobalName(const_cast<MBasicString&>(instance), node);
  factory->startObject();
  if (node->data != nullptr) {
    factory->startList(name.getPath(), node->data->getNumValues());
    dataWalk(node->data, factory, instance, substitute);
  }
  factory->endList();
  factory->endObject();
}

void MRepoRemoteClient::dataWalk(const Data* data, KovRepoDataFactory* factory, const MBasicString& instance,
                                 unsigned char substitute) {
  // The callback turns a referenced id into a name and may ask the server to do so. A target that
  // cannot be read gives an empty name, so one bad reference does not stop the walk.
  walkData(
      data, factory,
      [&](int id) {
        Node* target = nullptr;
        try {
          target = getNode(id);
        } catch (RepoException&) {
          target = nullptr;
        }
        MBasicString walkInstance = instance;
        return target != nullptr ? idToGlobalName(walkInstance, target) : MGlobalName();
      },
      *m_cache, substitute);
}

// ---- references --------------------------------------------------------------------------------------------

MList<MGlobalName>* MRepoRemoteClient::validateReferences(Node* node) {
  if (node == nullptr) throw OperationFailedException("operation illegal on deleted node");
  {
    Hold hold(m_mutex);
    if (m_cache->needsResync()) {
      // The rebuild empties the cache below the root, so the caller's node can no longer be relied
      // on; the call fails instead of using it.
      resync(0);
      throw OperationFailedException("operation illegal on deleted node");
    }
  }
  // Loads the subtree with its data but does not follow references, so targets outside it can
  // still be uncached and are then checked with the server.
  updateNode(*node, 1, 0, 1);
  MList<Node*> bad;
  collectUncachedReferencesRecursively(bad, node, 1);
  // Null means that no bad reference was found. Otherwise the caller owns the list, which names
  // the objects holding the references, not their targets.
  if (bad.empty()) return nullptr;
  std::unique_ptr<MList<MGlobalName>> names(MHeapNew<MList<MGlobalName>>());
  MBasicString instance = instanceText();
  for (MList<Node*>::iterator it = bad.begin(); it != bad.end(); ++it) {
    if (*it == nullptr || (*it)->deleted != 0 || !(*it)->isValid()) continue;
    names->append(idToGlobalName(instance, *it));
  }
  return names.release();
}

void MRepoRemoteClient::collectUncachedReferencesRecursively(MList<Node*>& bad, Node* node, unsigned char top) {
  if (node == nullptr) return;
  // Below the top, a committed node this user has locked and moved to another parent is loaded
  // again with its subtree. The top itself is skipped because validateReferences has just loaded
  // it.
  if (top == 0 && !m_userId.empty() && node->getLocker() == m_userId && node->lastModified != 0) {
    for (MList<RenameRec>::iterator it = m_renames.begin(); it != m_renames.end(); ++it) {
      if ((*it).m_nodeId != node->id || (*it).m_parentChanged != "true") continue;
      if (m_cache->needsResync()) {
        resync(0);
        throw OperationFailedException("operation illegal on deleted node");
      }
      updateNode(*node, 1, 0, 1);
      break;
    }
  }
  if (node->isDirectory()) {
    // Copied because the recursion may load nodes and so change the directory's list.
    MList<Node*> children;
    if (node->children != nullptr) children = *node->children;
    for (MList<Node*>::iterator it = children.begin(); it != children.end(); ++it) {
      if (*it == nullptr || (*it)->deleted != 0 || !(*it)->isValid()) continue;
      collectUncachedReferencesRecursively(bad, *it, 0);
    }
    return;
  }
  try {
    MList<int> ids;
    collectUncachedReferences(ids, node->data);
    if (!ids.empty()) {
      // Asked only to learn whether they exist; nothing enters the cache.
      NodeRecords found(m_server->fetchNodes(ids, 0, getAuthStatement()));
      // A short answer or a null entry means that a target is gone: for ids 12 and 15, an answer
      // of one record and one null marks the object as bad.
      bool missing = found.get() == nullptr || found->size() < ids.size();
      for (unsigned int i = 0; !missing && i < found->size(); ++i) missing = (*found.get())[i] == nullptr;
      // Caught just below, so a missing target and a failure thrown by the calls above end in the
      // same place. The empty name is never shown.
      if (missing) throw NodeRefNotFoundException(MGlobalName());
    }
  } catch (NodeRefNotFoundException&) {
    bad.append(node);
  } catch (NodeNotFoundException&) {
    bad.append(node);
  }
}

void MRepoRemoteClient::collectUncachedReferences(MList<int>& ids, const Data* data) {
  // The root is no reference to fetch.
  MExtendedClient::collectReferenceIds(
      ids, data, [this](int id) -> const Node* { return id == 0 ? m_root : m_cache->get(id, 0); },
      *m_internalClients);
}
