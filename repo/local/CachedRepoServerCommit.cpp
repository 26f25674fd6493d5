// The local server's commits, rollbacks, commit notices and shutdown.
#include "KovUtil/MHeap.h"
#include "repo/CachedRepoServer.h"
#include "repo/CommitInfo.h"
#include "repo/CommitListener.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoString.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <memory>
#include <vector>

// Registering the same listener twice adds nothing. The count returned tells the listener which
// commit it starts from, and new records go to the head, which gives commitNotify() its order.
int CachedRepoServer::addClient(CommitListener& listener) {
  for (CommitListenerRec* r = m_listeners; r != nullptr; r = r->next) {
    if (r->listener == &listener) return m_commitCount;
  }
  m_listeners = new CommitListenerRec{&listener, m_listeners};
  return m_commitCount;
}

void CachedRepoServer::removeClient(CommitListener& listener) {
  for (CommitListenerRec** at = &m_listeners; *at != nullptr; at = &(*at)->next) {
    if ((*at)->listener == &listener) {
      CommitListenerRec* gone = *at;
      *at = gone->next;
      delete gone;
      return;
    }
  }
}

// Undoes what a client has not committed: its new nodes, its locks and its variable changes. The
// list of unlocked nodes is of no use here and is dropped; rollback() takes the same steps and
// returns it.
void CachedRepoServer::dropWork(const MBasicString& clientId) {
  m_cache.removeNewLocked(clientId);
  delete m_cache.getAndUnlockChangedNodes(clientId);
  m_cache.rollBackGlobalVars(clientId);
}

SkeletonInfo* CachedRepoServer::rollback(const MBasicString& clientId, void*) {
  // Without a client there is nothing to undo, and the answer is the whole skeleton rather than
  // just the released nodes.
  if (clientId.empty()) return fetchSkeleton();
  m_cache.removeNewLocked(clientId);
  std::unique_ptr<MList<Node*>> released(m_cache.getAndUnlockChangedNodes(clientId));
  m_cache.rollBackGlobalVars(clientId);
  std::unique_ptr<MList<GlobalVar>> variables(getAllGlobalVarVals(clientId));
  SkeletonInfo* skeleton = MHeapNew<SkeletonInfo>(m_commitCount, released.get(), variables.get());
  released.release();
  variables.release();
  return skeleton;
}

// The result may mix the cache's own records with fresh copies, so it must be freed through
// cleanupCopiedNodes(), which tells them apart by inCache. Null entries are dropped.
MList<Node*>* CachedRepoServer::copyNodeList(const MList<Node*>& records) const {
  std::unique_ptr<MList<Node*>> copies(MHeapNew<MList<Node*>>());
  try {
    for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
      if (*it == nullptr) continue;
      // A record the cache holds itself is merged as it is: putting a copy in its place
      // would free the record the commit record still points to.
      if ((*it)->inCache != 0 && m_cache.get((*it)->id, 0) == *it) {
        copies->append(*it);
        continue;
      }
      // The store holds plain records only: a client's node handle is copied into one,
      // with its data, so that nothing of the client (its handles, its lock) lives on in
      // the server's cache.
      const bool handle = (*it)->getClassId() != Node::classId();
      copies->append((*it)->clone(handle || m_copyWithData != 0));
    }
  } catch (...) {
    cleanupCopiedNodes(*copies);
    throw;
  }
  return copies.release();
}

void CachedRepoServer::cleanupCopiedNodes(MList<Node*>& copies) const {
  for (MList<Node*>::iterator it = copies.begin(); it != copies.end(); ++it) {
    // A copy that the merge took into the cache has inCache set and is left alone, so the same
    // cleanup serves a finished merge and a failed one.
    if (*it != nullptr && (*it)->inCache == 0) delete *it;
  }
  copies.clear();
}

void CachedRepoServer::commitGlobalVars(KovRepoCommitData& record, long time, MRepoNodeCache& cache) {
  cache.commitGlobalVars(record, static_cast<unsigned int>(time), 1);
}

void CachedRepoServer::appendMergedIds(KovRepoCommitData& record, std::vector<int>& ids) {
  MList<Node*>* lists[] = {&record.getAdded(), &record.getModified()};
  for (MList<Node*>* list : lists) {
    for (MList<Node*>::iterator it = list->begin(); it != list->end(); ++it) {
      if (*it != nullptr) ids.push_back((*it)->id);
    }
  }
}

void CachedRepoServer::removeCommitterUncommitted(KovRepoCommitData& record) {
  m_cache.removeNewLocked(record.getUser());
}

// Applies a commit to the cache: additions, modifications, deletions, permissions, leftovers, then
// variables. One time stamp covers nodes and variables. The commit count goes up last, so a step
// that throws leaves it as it was.
long CachedRepoServer::commitCache(KovRepoCommitData& record, unsigned char holdLockOnNodes) {
  const long time = currentTime();
  const MBasicString& committer = record.getUser();
  MList<Node*>* lists[] = {&record.getAdded(), &record.getModified()};
  for (MList<Node*>* list : lists) {
    std::unique_ptr<MList<Node*>> copies(copyNodeList(*list));
    try {
      m_cache.mergeAndCommit(*copies, m_copyWithData, committer, static_cast<int>(time), 0, holdLockOnNodes);
    } catch (...) {
      cleanupCopiedNodes(*copies);
      throw;
    }
    cleanupCopiedNodes(*copies);
  }
  // Deletions leave the cache last first, all in one go, so that they cost what they
  // remove rather than the cache each.
  const MList<int>& deleted = record.getDeleted();
  std::vector<int> gone(deleted.size());
  size_t at = gone.size();
  // Filled from the back: deletions listed as 5, 7, 9 are removed as 9, 7, 5.
  for (MList<int>::iterator it = deleted.begin(); it != deleted.end(); ++it) gone[--at] = *it;
  // Permissions are dropped while the cache still holds the nodes, because removeAll() takes the
  // records away.
  for (int id : gone) deletePermissionsByID(id);
  m_cache.removeAll(gone);
  if (m_securityContext != nullptr) {
    MList<int>& renamed = record.getRenamed();
    MList<MBasicString>& names = record.getOrigNames();
    for (int i = static_cast<int>(renamed.size()) - 1; i >= 0; --i) {
      const unsigned int at = static_cast<unsigned int>(i);
      // Without an original name at the same position, an empty one is passed on instead of
      // reading past the end of the list.
      renamePermissionsByID(renamed[at], at < names.size() ? names[at] : MBasicString());
    }
  }
  // This has to follow the merges: a node of the committer's that is still new by now was reserved
  // but not part of the commit.
  removeCommitterUncommitted(record);
  commitGlobalVars(record, time, m_cache);
  ++m_commitCount;
  return time;
}

CommitInfo* CachedRepoServer::commit(KovRepoCommitData& record, unsigned char holdLockOnNodes, void*) {
  // A lost instance lock does not throw here. It marks the clients reset, and validateClientID()
  // below then refuses the commit before anything is stored.
  checkInstanceLock();
  const MBasicString committer = record.getUser();
  validateClientID(committer);
  checkLock(&record.getAdded(), committer);
  checkLock(&record.getModified(), committer);
  checkLock(&record.getDeleted(), committer);
  // The checks above stay outside the try, so a ClientResetException keeps its type. Failures from
  // here on reach the client as an OperationFailedException or a plain RepoException.
  try {
    KovRepoString::BatchGuard batch;
    const long time = commitPersistentStore(record, holdLockOnNodes);
    std::unique_ptr<MList<Node*>> records;
    std::unique_ptr<MList<GlobalVar>> variables;
    // Tells whether the client missed anything. If it was at version 4 and the count is now 5, its
    // own commit is the only one since and empty lists will do; at 6 others have committed too,
    // and it gets the full set.
    if (m_commitCount == record.getVersion() + 1) {
      records.reset(MHeapNew<MList<Node*>>());
      variables.reset(MHeapNew<MList<GlobalVar>>());
    } else {
      records.reset(committedRecords());
      variables.reset(getAllGlobalVarVals(committer));
    }
    // Listener code runs without the batch guard, which is taken again before the answer is built.
    batch.release();
    commitNotify(record);
    batch.take();
    CommitInfo* info = MHeapNew<CommitInfo>(m_commitCount, time, records.get(), variables.get());
    records.release();
    variables.release();
    return info;
  } catch (OperationFailedException& e) {
    throw OperationFailedException(e.getMessage());
  } catch (RepoException& e) {
    throw RepoException(e.getMessage());
  }
}

// Builds a notice of its own from the committed state and gives it to the listeners. Ids and names
// are copied from the record, while nodes and variable values are looked up in the cache by id or
// name.
void CachedRepoServer::commitNotify(const KovRepoCommitData& record) {
  KovRepoCommitData notice(record.getUser());
  const MList<int>& renamed = record.getRenamed();
  for (MList<int>::iterator it = renamed.begin(); it != renamed.end(); ++it) notice.getRenamed().append(*it);
  KovRepoCommitData& source = const_cast<KovRepoCommitData&>(record);
  for (MList<MBasicString>::iterator it = source.getOrigNames().begin(); it != source.getOrigNames().end(); ++it) {
    notice.getOrigNames().append(*it);
  }
  for (MList<int>::iterator it = record.getDeleted().begin(); it != record.getDeleted().end(); ++it) {
    notice.getDeleted().append(*it);
  }
  for (MList<MBasicString>::iterator it = record.getRemVars().begin(); it != record.getRemVars().end(); ++it) {
    notice.getRemVars().append(*it);
  }
  // The notice carries the count after this commit, not the version the committer sent.
  notice.setVersion(m_commitCount);
  for (MList<Node*>::iterator it = record.getAdded().begin(); it != record.getAdded().end(); ++it) {
    // Null entries stay in the list, and a node the cache no longer has becomes one.
    notice.getAdded().append(*it != nullptr ? m_cache.get((*it)->id, 1) : nullptr);
  }
  for (MList<Node*>::iterator it = record.getModified().begin(); it != record.getModified().end(); ++it) {
    notice.getModified().append(*it != nullptr ? m_cache.get((*it)->id, 1) : nullptr);
  }
  for (MList<GlobalVar>::iterator it = record.getModVars().begin(); it != record.getModVars().end(); ++it) {
    GlobalVar copy;
    {
      // The value is copied under the guard because the cache owns it. A variable no longer held
      // leaves the copy null and is left out of the notice.
      BasicNodeCache::Guard hold(m_cache);
      const GlobalVar* held = m_cache.getGlobalVar((*it).getName());
      if (held != nullptr) copy = *held;
    }
    if (!copy.isNull()) notice.getModVars().append(copy);
  }
  // Listeners may register or leave while they are told: each is called only while it
  // is still registered, newest registration first.
  std::vector<CommitListener*> listeners;
  for (CommitListenerRec* r = m_listeners; r != nullptr; r = r->next) {
    if (r->listener != nullptr) listeners.push_back(r->listener);
  }
  for (CommitListener* listener : listeners) {
    // The saved pointer is only compared until it is found on the list, so a listener that has
    // left and been destroyed meanwhile is not touched.
    bool registered = false;
    for (CommitListenerRec* r = m_listeners; r != nullptr && !registered; r = r->next) {
      registered = r->listener == listener;
    }
    if (registered) listener->commitNotify(notice);
  }
}

// Returns 1 when shutdown may go on and 0 while the cache is still busy, in which case nothing has
// changed and the call can be repeated. Without lock info there is no lock to mark, and
// m_shuttingDown is not set either.
int CachedRepoServer::prepareForShutdown() {
  if (m_instanceLockInfo == nullptr) return 1;
  if (!m_cache.isQuiescent()) return 0;
  const MBasicString owner = m_instanceOwner;
  // The lock is taken under a marked owner, for example "*bob-shutdown*" for bob. The real owner
  // is put back on success and on failure alike.
  m_instanceOwner = "*" + owner + "-shutdown*";
  try {
    lockInstance(3);
  } catch (...) {
    m_instanceOwner = owner;
    throw;
  }
  m_instanceOwner = owner;
  m_shuttingDown = 1;
  return 1;
}

// Takes the lock again under the ordinary owner name, replacing the marked one from
// prepareForShutdown(). It does nothing unless a shutdown was prepared.
void CachedRepoServer::rollbackShutdown() {
  if (m_shuttingDown == 0) return;
  try {
    lockInstance(3);
  } catch (RepoException&) {
    // The lock stays as it is; the instance is open for changes again either way.
  }
  m_shuttingDown = 0;
}
