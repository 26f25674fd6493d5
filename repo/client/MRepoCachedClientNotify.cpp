// The cached client's listeners, and how commit records become cache updates and
// events: commits of other clients, the client's own commit and its rollback.
#include "KovUtil/MHeap.h"
#include "repo/CommitInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoString.h"
#include "repo/MRepoCachedClient.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/SkeletonInfo.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

// Owns the events of one delivery.
class EventList {
 public:
  EventList() {}
  // The events live as long as this object, so a listener must not keep pointers from the
  // delivered list.
  ~EventList() {
    for (MList<KovRepoEvent*>::iterator it = events.begin(); it != events.end(); ++it) delete *it;
  }
  void add(KovRepoEvent::EventType kind, const MGlobalName& user, Node* node, const MGlobalName* other) {
    // Held by the unique_ptr until the append has succeeded; if the append throws, the event is
    // still freed. After release() the list is the owner.
    std::unique_ptr<KovRepoEvent> event(
        MHeapNew<KovRepoEvent>(kind, user, MRepoNodeImpl::publicOf(node), other, static_cast<unsigned char>(0)));
    events.append(event.get());
    event.release();
  }
  MList<KovRepoEvent*> events;

 private:
  // A copy would hold the same pointers and delete the events twice.
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
};

// The ids from the last to the first, the order in which deletions leave the cache.
std::vector<int> lastFirst(const MList<int>& ids) {
  // Ids 3, 7, 9 come out as 9, 7, 3, in the vector form that cache.removeAll is given.
  std::vector<int> order;
  order.reserve(ids.size());
  for (MList<int>::iterator it = ids.begin(); it != ids.end(); ++it) order.push_back(*it);
  std::reverse(order.begin(), order.end());
  return order;
}

// Gives null both for an id the cache does not hold and for a node marked deleted but not yet
// removed.
Node* liveNode(MRepoNodeCache& cache, int id) {
  Node* node = cache.get(id, 0);
  return node != nullptr && node->deleted == 0 ? node : nullptr;
}

// The committed renames of nodes still cached, the last first, with their former names.
void addRenameEvents(EventList& events, MRepoNodeCache& cache, KovRepoCommitData& data, const MGlobalName& user) {
  for (unsigned int i = data.getRenamed().size(); i-- > 0;) {
    Node* node = liveNode(cache, data.getRenamed()[i]);
    if (node == nullptr) continue;
    // Ids and former names are parallel lists; if the names run short, an empty name stands in
    // instead of a read past the end.
    const MGlobalName old(i < data.getOrigNames().size() ? data.getOrigNames()[i] : MBasicString());
    events.add(KovRepoEvent::NODE_RENAMED, user, node, &old);
  }
}

// The variable events of a record: removals, then sets.
void addVariableEvents(EventList& events, const KovRepoCommitData& data, const MGlobalName& user, bool rollback) {
  for (MList<MBasicString>::iterator it = data.getRemVars().begin(); it != data.getRemVars().end(); ++it) {
    const MGlobalName name(*it);
    events.add(rollback ? KovRepoEvent::GLOBAL_VAR_REMOVE_ROLLED_BACK : KovRepoEvent::GLOBAL_VAR_REMOVED, user,
               nullptr, &name);
  }
  for (MList<GlobalVar>::iterator it = data.getModVars().begin(); it != data.getModVars().end(); ++it) {
    const MGlobalName name((*it).getName());
    events.add(rollback ? KovRepoEvent::GLOBAL_VAR_SET_ROLLED_BACK : KovRepoEvent::GLOBAL_VAR_SET, user, nullptr,
               &name);
  }
}

}  // namespace

// ---- registrations ------------------------------------------------------------------------------

bool MRepoCachedClient::ListenerRec::test(const MGlobalName& other) const {
  // A registration on /a matches /a itself and its direct child /a/b. The deeper /a/b/c matches
  // only if the registration is recursive.
  if (other == name) return true;
  if (!name.isParentOf(other)) return false;
  return recursive != 0 || other.depth() == name.depth() + 1;
}

// Puts the registration at the head of the list, so the newest is told first, and one added from a
// callback is not reached by the walk in progress. Registering the same listener twice makes two
// records and two calls.
void MRepoCachedClient::addListener(const MGlobalName& name, KovRepoListener* listener, unsigned char recursive) {
  Work hold(*this);
  if (!isLocalRef(name)) {
    throw NotAllowedOnRemoteRefException(
        "This operation can not be performed on the node existing in the different instance.");
  }
  if (!name.isAbsolute()) throw OperationFailedException("invalid name " + name.getPath());
  if (listener == nullptr) throw OperationFailedException("invalid listener");
  listeners = new ListenerRec{listener, name, recursive, listeners};
}

bool MRepoCachedClient::removeListener(const MGlobalName& name, const KovRepoListener* listener,
                                       unsigned char recursive) {
  Work hold(*this);
  // A name from another instance is answered with false here, where addListener throws, because no
  // such registration can be in the list.
  if (!isLocalRef(name)) return false;
  return ListenerRec::unlinkMatching(listeners, name, listener, recursive, retiredListeners);
}

bool MRepoCachedClient::ListenerRec::unlinkMatching(ListenerRec*& head, const MGlobalName& name,
                                                    const KovRepoListener* listener, unsigned char recursive,
                                                    std::vector<ListenerRec*>& retired) {
  // An empty name matches every registration and a null listener matches every listener. The
  // recursive flag counts only when both are given: /a with a null listener removes the recursive
  // and the plain registrations on /a alike.
  const bool anyName = name.getPath().empty();
  bool removed = false;
  // Walks the links rather than the records, so removing the head needs no special case. After a
  // removal the same link already points at the next record, and so it does not advance.
  for (ListenerRec** at = &head; *at != nullptr;) {
    ListenerRec* rec = *at;
    const bool match = (listener == nullptr || listener == rec->listener) && (anyName || name == rec->name) &&
                       (anyName || listener == nullptr || (recursive != 0) == (rec->recursive != 0));
    if (!match) {
      at = &rec->next;
      continue;
    }
    *at = rec->next;
    // Set aside rather than deleted, with its next link intact, because notifyListeners may be
    // standing on this record while its callback removes it.
    retired.push_back(rec);
    removed = true;
  }
  return removed;
}

void MRepoCachedClient::addCommitListener(KovRepoCommitListener& listener) {
  Work hold(*this);
  // The address is kept, so the listener must live until it is removed.
  commitListeners.append(&listener);
}

bool MRepoCachedClient::removeCommitListener(KovRepoCommitListener* listener) {
  Work hold(*this);
  return MExtendedClient::removeCommitListenerFrom(commitListeners, listener);
}

// ---- delivery ----------------------------------------------------------------------------------

void MRepoCachedClient::notifyListeners(const KovRepoEvent& event) {
  // Matches an event against the registrations by path. An event with a node is tested under the
  // node's present path and its old name, so a rename reaches listeners on either place. A
  // listener record matching both is still called once.
  Work hold(*this);
  MGlobalName testName;
  MGlobalName secondName;
  if (event.getNode() != nullptr) {
    MRepoNodeImpl* record = MRepoNodeImpl::recordOf(event.getNode());
    if (record != nullptr) testName = nameOf(record);
    secondName = event.getOldName();
  } else {
    testName = event.getDeletedName();
  }
  if (testName.getPath().empty() && secondName.getPath().empty()) return;
  for (ListenerRec* rec = listeners; rec != nullptr;) {
    const bool match = (!testName.getPath().empty() && rec->test(testName)) ||
                       (!secondName.getPath().empty() && rec->test(secondName));
    if (match) rec->listener->onRepoEvent(event);
    // Read after the callback, from a record that may have been unlinked meanwhile; its next link
    // still leads on through the list.
    rec = rec->next;
  }
}

void MRepoCachedClient::deliverNotifications(MList<KovRepoEvent*>& events, unsigned char local,
                                             unsigned char commit) {
  Work hold(*this);
  // A copy, so a callback can add or remove commit listeners without disturbing this loop.
  const MList<KovRepoCommitListener*> told = commitListeners;
  for (MList<KovRepoCommitListener*>::iterator it = told.begin(); it != told.end(); ++it) {
    if (commit != 0) {
      (*it)->onCommit(events);
    } else {
      (*it)->onRollback(events);
    }
  }
  // Node listeners get single events only for other clients' commits. This client's own changes
  // were announced when they were made, by createNode, renameNode and deleteNode, and a rollback
  // goes to the commit listeners alone.
  if (local != 0 || commit == 0 || listeners == nullptr) return;
  for (MList<KovRepoEvent*>::iterator it = events.begin(); it != events.end(); ++it) notifyListeners(**it);
}

MGlobalName MRepoCachedClient::eventUser(const MBasicString& user) const {
  // Without a server the instance part of the name is left empty.
  const MBasicString instance = server != nullptr ? server->getInstanceName() : MBasicString();
  return MGlobalName(instance, user);
}

// ---- resynchronising ----------------------------------------------------------------------------

void MRepoCachedClient::dropMissing(const MList<Node*>& committed, const MList<int>& keep) {
  // With committed nodes 3, 5 and 8 cached and 3 and 8 in the list, node 5 is dropped, unless keep
  // names it. The root and nodes with lastModified 0 are never dropped.
  std::set<int> present;
  for (MList<Node*>::iterator it = committed.begin(); it != committed.end(); ++it) {
    if (*it != nullptr) present.insert((*it)->id);
  }
  for (MList<int>::iterator it = keep.begin(); it != keep.end(); ++it) present.insert(*it);
  // Committed nodes the back-end no longer has were deleted by commits this client did
  // not see; the client's own uncommitted nodes are not the back-end's to know.
  std::vector<int> gone;
  for (int i = 0; i < cache.size(); ++i) {
    const Node* r = cache.getByIndex(i);
    if (r == nullptr || r->id == 0 || r->lastModified == 0) continue;
    if (present.count(r->id) == 0) gone.push_back(r->id);
  }
  cache.removeAll(gone);
}

void MRepoCachedClient::collectDeletions(const KovRepoCommitData& data, MList<int>& ids, MList<MGlobalName>& names,
                                         bool withNames) {
  // Fills two parallel lists and skips ids the cache does not hold. It has to run before the
  // removal, as a name can be formed only while the node is cached. Without withNames an empty
  // name keeps the positions aligned.
  for (MList<int>::iterator it = data.getDeleted().begin(); it != data.getDeleted().end(); ++it) {
    Node* node = cache.get(*it, 0);
    if (node == nullptr) continue;
    ids.append(*it);
    names.append(withNames ? nameOf(node) : MGlobalName());
  }
}

// ---- another client's commit -----------------------------------------------------------------

void MRepoCachedClient::applyCommit(KovRepoCommitData& data, bool covered) {
  if (server == nullptr) return;
  // The client's own commit is handled by localCommitNotify; applying its notice too would report
  // it twice.
  if (hasClientId != 0 && userId == data.getUser()) return;
  const MGlobalName user = eventUser(data.getUser());
  const bool withEvents = hasListeners();
  if (covered && !withEvents) return;

  // Covered: the skeleton the cache took already holds this commit; only its events are owed.
  if (!covered) {
    // A cache that never took the skeleton has missed whatever the instance held before
    // this commit, even at commit count 0: it takes it now, as after a gap.
    if (data.getVersion() > commitNumber + 1 || cache.isEmpty()) {
      // With commitNumber 7, version 8 is applied directly, version 10 means 8 and 9 were missed
      // and the skeleton is fetched, and version 7 or lower is already known and ignored.
      std::unique_ptr<SkeletonInfo> skeleton;
      try {
        skeleton.reset(fetchSkeleton());
      } catch (RepoException&) {
        // Returns before commitNumber is set, so the next notice shows the gap again and the
        // skeleton is asked for once more.
        return;
      }
      if (skeleton && skeleton->getNodes() != nullptr) {
        MList<Node*>& records = *skeleton->getNodes();
        // Nothing needs keeping here: uncommitted nodes are spared by dropMissing itself.
        dropMissing(records, MList<int>());
        cache.merge(wrapNodes(records), 0);
      }
      if (skeleton) cache.setGlobalVarVals(skeleton->getGlobalVars());
    } else if (data.getVersion() <= commitNumber) {
      return;
    }
    commitNumber = data.getVersion();
  }

  EventList events;
  // Deletions.
  MList<int> doomed;
  MList<MGlobalName> doomedNames;
  collectDeletions(data, doomed, doomedNames, withEvents);
  // The names were collected just above, so the nodes can go now; the events carry names instead
  // of nodes.
  cache.removeAll(lastFirst(doomed));
  if (withEvents) {
    std::vector<const MGlobalName*> names;
    for (MList<MGlobalName>::iterator it = doomedNames.begin(); it != doomedNames.end(); ++it) names.push_back(&*it);
    for (size_t i = names.size(); i-- > 0;) events.add(KovRepoEvent::NODE_DELETED, user, nullptr, names[i]);
  }
  // Runs after the removal, so a node both renamed and deleted in this commit yields just its
  // deletion.
  if (withEvents) addRenameEvents(events, cache, data, user);
  // Additions, then modifications whose data is fetched again when next read.
  // The notice already carries this client's own handles (see commitNotify); those the
  // cache does not take are freed with the notice.
  if (!covered) {
    cache.merge(data.getAdded(), 0);
    cache.mergeAndDropData(data.getModified());
  }
  if (withEvents) {
    for (MList<Node*>::iterator it = data.getAdded().begin(); it != data.getAdded().end(); ++it) {
      // The event refers to the cache's own record, looked up by id, because the notice's record
      // may be freed with the notice.
      if (*it != nullptr) events.add(KovRepoEvent::NODE_ADDED, user, liveNode(cache, (*it)->id), nullptr);
    }
    for (MList<Node*>::iterator it = data.getModified().begin(); it != data.getModified().end(); ++it) {
      if (*it != nullptr) events.add(KovRepoEvent::NODE_MODIFIED, user, liveNode(cache, (*it)->id), nullptr);
    }
    addVariableEvents(events, data, user, false);
  }
  try {
    // For a covered commit the time is not asked for and neither branch runs, since the skeleton
    // brought the variables along. Otherwise the last argument tells the store whether a commit
    // time is known.
    std::unique_ptr<long> time(covered ? nullptr : getGVCommitTime(data));
    if (time) {
      cache.commitGlobalVars(data, static_cast<unsigned int>(*time), 1);
    } else if (!covered) {
      cache.commitGlobalVars(data, 0, 0);
    }
  } catch (RepoException&) {
    // A record without variable changes leaves the store as it is.
  }
  if (withEvents) deliverNotifications(events.events, 0, 1);
}

// ---- the client's own commit and rollback --------------------------------------------------

void MRepoCachedClient::localCommitNotify(KovRepoCommitData& data, const CommitInfo& info) {
  Work hold(*this);
  const MGlobalName user = eventUser(data.getUser());
  const bool withEvents = hasListeners();
  // The commits between the one this client saw last and its own are applied first, with
  // their events; the skeleton below then stays for commits this client never heard of.
  applyQueued(info.getCommitNumber() - 1, false);
  EventList events;
  MList<int> doomed;
  {
    // The guard spans the cache changes and the gathering of events; its block ends before the
    // delivery, so the listeners run outside the batch.
    KovRepoString::BatchGuard batch;
    // If the client stood at 4 and its own commit is 7, applying 5 and 6 from the queue leaves it
    // at 6 and the commit follows on directly. If one of them was not queued, the gap remains and
    // the skeleton fills it.
    if (info.getCommitNumber() > commitNumber + 1) {
      if (info.getNodeSkeleton() != nullptr) {
        // Wrapped in place: the result frees the records the cache does not take.
        MList<Node*>& records = *info.getNodeSkeleton();
        // The skeleton no longer has the nodes this commit deleted. They are kept for now, because
        // collectDeletions must still find them to name them in events.
        dropMissing(records, data.getDeleted());
        cache.merge(wrapNodes(records), 0);
      }
    } else {
      commitNumber = info.getCommitNumber();
    }
    MList<MGlobalName> doomedNames;
    collectDeletions(data, doomed, doomedNames, withEvents);
    // The lookup cannot give null, as collectDeletions lists only cached ids. Marking the nodes
    // makes liveNode pass over them, while the records stay for the checks on lastModified and
    // locker below.
    for (MList<int>::iterator it = doomed.begin(); it != doomed.end(); ++it) cache.get(*it, 0)->deleted = 1;
    if (withEvents) {
      for (unsigned int i = doomed.size(); i-- > 0;) {
        const Node* node = cache.get(doomed[i], 0);
        const MBasicString locker = node->getLocker();
        // Created and deleted within this commit: nobody saw it.
        const bool neverSeen = node->lastModified == 0 && (locker == userId || (locker.empty() && userId.empty()));
        if (!neverSeen) events.add(KovRepoEvent::NODE_DELETED, user, nullptr, &doomedNames[i]);
      }
      addRenameEvents(events, cache, data, user);
    }
    const MList<Node*>* lists[] = {&data.getAdded(), &data.getModified()};
    for (int k = 0; k < 2; ++k) {
      for (MList<Node*>::iterator it = lists[k]->begin(); it != lists[k]->end(); ++it) {
        if (*it == nullptr) continue;
        Node* node = liveNode(cache, (*it)->id);
        if (node == nullptr) continue;
        // From here on the node counts as committed: dropMissing may remove it, and renameNode
        // records its former name.
        node->lastModified = static_cast<int>(info.getLastMod());
        // The commit ends the lock; tryToHoldLockOnNodes sets it again when the caller asked to
        // hold it.
        delete node->locker;
        node->locker = nullptr;
        if (withEvents) events.add(k == 0 ? KovRepoEvent::NODE_ADDED : KovRepoEvent::NODE_MODIFIED, user, node, nullptr);
      }
    }
    if (withEvents) addVariableEvents(events, data, user, false);
    // Removal waits until the events are built, since the loops above still read the doomed nodes.
    cache.removeAll(lastFirst(doomed));
  }
  if (withEvents) deliverNotifications(events.events, 1, 1);
}

MList<MGlobalName>* MRepoCachedClient::fixupCommitDataForRollback(KovRepoCommitData& data) {
  Work hold(*this);
  // Replaces the record's renames with the client's own, inserted at the front. Renames A then B
  // are stored as B, A, and localRollbackNotify, reading from the end, reports A then B. The paths
  // are those before the rollback, which become the former names once it is done.
  if (!renames.empty()) {
    data.getRenamed().clear();
    data.getOrigNames().clear();
    for (MList<RenameRec>::iterator it = renames.begin(); it != renames.end(); ++it) {
      const Node* node = cache.get((*it).id, 0);
      data.getRenamed().insert(0, (*it).id);
      data.getOrigNames().insert(0, node != nullptr ? cache.formPathString(node) : MBasicString());
    }
  }
  // One name for each added entry, empty when the node is null or not cached, so both lists can be
  // read with the same index.
  std::unique_ptr<MList<MGlobalName>> names(MHeapNew<MList<MGlobalName>>());
  for (MList<Node*>::iterator it = data.getAdded().begin(); it != data.getAdded().end(); ++it) {
    const Node* node = *it != nullptr ? cache.get((*it)->id, 0) : nullptr;
    names->append(node != nullptr ? nameOf(node) : MGlobalName());
  }
  return names.release();
}

void MRepoCachedClient::localRollbackNotify(KovRepoCommitData& data, MList<MGlobalName>& addedNames) {
  Work hold(*this);
  // Building the events has no other effect, so it is skipped when nobody listens.
  if (!hasListeners()) return;
  const MGlobalName user = eventUser(data.getUser());
  EventList events;
  for (unsigned int i = data.getDeleted().size(); i-- > 0;) {
    events.add(KovRepoEvent::NODE_DELETE_ROLLED_BACK, user, liveNode(cache, data.getDeleted()[i]), nullptr);
  }
  for (unsigned int i = data.getRenamed().size(); i-- > 0;) {
    const MGlobalName old(i < data.getOrigNames().size() ? data.getOrigNames()[i] : MBasicString());
    events.add(KovRepoEvent::NODE_RENAME_ROLLED_BACK, user, liveNode(cache, data.getRenamed()[i]), &old);
  }
  for (unsigned int i = data.getAdded().size(); i-- > 0;) {
    const MGlobalName name = i < addedNames.size() ? addedNames[i] : MGlobalName();
    // Reported by name with no node, because the added node no longer exists after the rollback.
    events.add(KovRepoEvent::NODE_ADD_ROLLED_BACK, user, nullptr, &name);
  }
  for (unsigned int i = data.getModified().size(); i-- > 0;) {
    // The record may be null, so it is tested before its id is used to find the cached node.
    const Node* record = data.getModified()[i];
    events.add(KovRepoEvent::NODE_MODIFY_ROLLED_BACK, user, record != nullptr ? liveNode(cache, record->id) : nullptr,
               nullptr);
  }
  addVariableEvents(events, data, user, true);
  // With the commit flag 0 the commit listeners get onRollback, and the node listeners are not
  // called.
  deliverNotifications(events.events, 1, 0);
}
