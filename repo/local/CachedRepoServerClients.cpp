// The local server's clients: ids, liveness, admission, node locks and the recovery of
// locks held by clients that are gone.
#include "KovUtil/MHeap.h"
#include "repo/CachedRepoServer.h"
#include "repo/PermissionInfo.h"
#include "repo/RepoException.h"

#include <cstdio>
#include <memory>

namespace {

CachedRepoServer::ClientRec* findIn(CachedRepoServer::ClientRec* head, const MBasicString& id) {
  for (CachedRepoServer::ClientRec* r = head; r != nullptr; r = r->next) {
    if (r->clientId == id) return r;
  }
  return nullptr;
}

bool removeFrom(CachedRepoServer::ClientRec*& head, const MBasicString& id) {
  // Walks the links rather than the records, so unlinking the head needs no case of its own.
  for (CachedRepoServer::ClientRec** at = &head; *at != nullptr; at = &(*at)->next) {
    if ((*at)->clientId == id) {
      CachedRepoServer::ClientRec* gone = *at;
      *at = gone->next;
      delete gone;
      return true;
    }
  }
  return false;
}

}  // namespace

// Any access type but 2 is treated as 3, read-write, and needs a real user name. The id is the
// name with dots turned into dashes, numbered if taken: a second "j.doe" becomes "j-doe-1", a
// third "j-doe-2".
MBasicString CachedRepoServer::getClientId(const MBasicString& user, int accessType) {
  if (accessType != 2) accessType = 3;
  if (accessType != 2 && (user.empty() || user == "/")) {
    throw OperationFailedException("Client requires a user name to modify the repository.");
  }
  MBasicString base = user.empty() ? MBasicString("unknown") : user;
  for (unsigned int i = 0; i < base.length(); ++i) {
    if (base[static_cast<int>(i)] == '.') base[static_cast<int>(i)] = '-';
  }
  MBasicString id = base;
  for (int n = 1; findClient(id) != nullptr; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%d", n);
    id = base + suffix;
  }
  // The instance lock comes before the registration, so a client whose lock attempt throws is not
  // listed.
  if (accessType == 3) lockInstance(1);
  ClientRec* rec = new ClientRec{id, currentTime(), nullptr, 0};
  // Read-only clients go on a list that validateClientID() does not search, which is what keeps
  // them from reserving, locking and committing.
  ClientRec*& list = accessType == 2 ? m_readOnlyClients : m_clients;
  rec->next = list;
  list = rec;
  return id;
}

void CachedRepoServer::dropClientId(const MBasicString& clientId, int) {
  if (clientId.empty()) return;
  // The work goes first, so that no lock is left behind under an id that is no longer registered.
  dropWork(clientId);
  removeClientID(clientId);
}

void CachedRepoServer::clientHeartbeat(const MBasicString& clientId) {
  ClientRec* rec = findClient(clientId);
  if (rec != nullptr) rec->lastHeartbeat = currentTime();
}

CachedRepoServer::ClientRec* CachedRepoServer::findClient(const MBasicString& clientId) {
  ClientRec* rec = findIn(m_clients, clientId);
  return rec != nullptr ? rec : findIn(m_readOnlyClients, clientId);
}

CachedRepoServer::ClientRec* CachedRepoServer::findReadWriteClient(const MBasicString& clientId) const {
  return findIn(m_clients, clientId);
}

bool CachedRepoServer::removeClientID(const MBasicString& clientId) {
  return removeFrom(m_clients, clientId) || removeFrom(m_readOnlyClients, clientId);
}

bool CachedRepoServer::removeReadOnlyClientID(const MBasicString& clientId) {
  return removeFrom(m_readOnlyClients, clientId);
}

// An id that is not a registered read-write client counts as dead, so its locks can be recovered.
// A lock timeout of 0 means registered clients do not time out.
bool CachedRepoServer::isClientAlive(const MBasicString& clientId) const {
  const ClientRec* rec = findReadWriteClient(clientId);
  if (rec == nullptr) return false;
  if (m_lockTimeout == 0) return true;
  // The timeout is in milliseconds and the heartbeats in seconds, so it is rounded up: 1500 gives
  // 2, and a client last heard from 3 seconds ago is dead.
  long window = (static_cast<long>(m_lockTimeout) + 999) / 1000;
  if (window < 1) window = 1;
  return currentTime() - rec->lastHeartbeat <= window;
}

void CachedRepoServer::validateClientID(const MBasicString& clientId) {
  ClientRec* rec = findReadWriteClient(clientId);
  if (rec == nullptr) throw ClientResetException("unknown client identifier \"" + clientId + "\"");
  if (rec->reset != 0) {
    // The reset is reported once. The record then goes, and a further call under this id fails as
    // an unknown client.
    removeClientID(clientId);
    throw ClientResetException("client \"" + clientId + "\" reset by server");
  }
  rec->lastHeartbeat = currentTime();
}

void CachedRepoServer::rollbackAllClients() {
  for (ClientRec* rec = m_clients; rec != nullptr; rec = rec->next) {
    dropWork(rec->clientId);
    // The record stays on the list with its flag set, so that the client learns of the lost work
    // at its next validated call.
    rec->reset = 1;
  }
}

// True means that the locker's work has already been rolled back, so the caller must look up again
// any node it held a pointer to.
bool CachedRepoServer::checkDead(const MBasicString& locker) {
  if (isClientAlive(locker)) return false;
  dropWork(locker);
  ClientRec* rec = findReadWriteClient(locker);
  if (rec != nullptr) rec->reset = 1;
  return true;
}

void CachedRepoServer::checkInstanceLock() {
  try {
    validateInstanceLock();
  } catch (RepoException&) {
    // The failure is not passed on, but every read-write client is now marked reset, so a
    // validateClientID() that follows will throw. requireInstanceLock() does the same rollback and
    // rethrows.
    rollbackAllClients();
  }
}

void CachedRepoServer::requireInstanceLock() {
  try {
    validateInstanceLock();
  } catch (RepoException&) {
    rollbackAllClients();
    throw;
  }
}

MList<Node*>* CachedRepoServer::lockNode(int id, MList<Node*>* newlyLocked, unsigned char recursive,
                                         const MBasicString& clientId, void* statement, unsigned char lockDirs) {
  validateClientID(clientId);
  std::unique_ptr<MList<Node*>> locked;
  // Each retry follows the rollback of one dead locker; a live one ends the loop with the
  // exception.
  for (;;) {
    try {
      locked.reset(m_cache.lockNode(id, newlyLocked, recursive, clientId, lockDirs));
      break;
    } catch (NodeLockedException& e) {
      if (!checkDead(e.getLocker())) throw;
    }
  }
  // The rights are checked after the locks are taken, so a refusal leaves locks behind. The
  // overload below uses newlyLocked to take them back.
  if (m_securityContext != nullptr) {
    for (MList<Node*>::iterator it = locked->begin(); it != locked->end(); ++it) {
      if (!authorise(*it, statement, PermissionInfo::WRITE_PRIV)) throw NotAllowedException("permission denied");
      (*it)->securityHandle = statement;
    }
  }
  return locked.release();
}

MList<Node*>* CachedRepoServer::lockNode(int id, unsigned char recursive, const MBasicString& clientId,
                                         void* statement, unsigned char lockDirs, unsigned char) {
  MList<Node*> newlyLocked;
  try {
    return lockNode(id, &newlyLocked, recursive, clientId, statement, lockDirs);
  } catch (RepoException& e) {
    // Whatever this call locked goes back: a failed lock leaves no lock it took.
    for (MList<Node*>::iterator it = newlyLocked.begin(); it != newlyLocked.end(); ++it) {
      delete (*it)->locker;
      (*it)->locker = nullptr;
    }
    // Whatever kind of RepoException was caught, the caller gets a plain one with the same message
    // and cannot tell a locked node from a refusal by type.
    throw RepoException(e.getMessage());
  }
}

void CachedRepoServer::lockNodes(const MList<int>& ids, const MBasicString& clientId, void* statement) {
  // Each call undoes only its own locks, so when one id fails, the ids before it stay locked by
  // the client.
  for (MList<int>::iterator it = ids.begin(); it != ids.end(); ++it) {
    delete lockNode(*it, 0, clientId, statement, 0, 0);
  }
}

namespace {

[[noreturn]] void duplicateCommit(const MBasicString& clientId) {
  throw ClientResetException("duplicate commit?  Client " + clientId + " is committing nodes which are either" +
                             " no longer locked, or locked by someone" + " else");
}

}  // namespace

void CachedRepoServer::checkLock(const MList<int>* ids, const MBasicString& clientId) {
  if (ids == nullptr) return;
  for (MList<int>::iterator it = ids->begin(); it != ids->end(); ++it) {
    const Node* r = m_cache.get(*it, 1);
    const MBasicString locker = r != nullptr ? r->getLocker() : MBasicString();
    // A node that is gone and a node that is unlocked are treated alike: the committer no longer
    // holds it.
    if (locker.empty()) duplicateCommit(clientId);
    if (locker == clientId) continue;
    if (!checkDead(locker)) duplicateCommit(clientId);
  }
}

// Only the ids are used, so the lock tested is the one on the cache's record and not what the
// passed node claims.
void CachedRepoServer::checkLock(const MList<Node*>* records, const MBasicString& clientId) {
  if (records == nullptr) return;
  MList<int> ids;
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
    // A null entry names no record the committer could hold.
    ids.append(*it != nullptr ? (*it)->id : 0);
  }
  checkLock(&ids, clientId);
}
