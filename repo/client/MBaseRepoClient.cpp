/*
 * Keeps a client's identity, listeners and settings and passes repository operations on to
 * m_server. Each constructor stores the server and then runs construct(), which readies the mutex
 * and m_internalClients. setUser() fixes the user name, and setReadWrite() builds on it to turn a
 * read-only client into a writing one with a fresh client id. Without a server the fetch, reserve
 * and rollback calls answer null and back-end settings are ignored, while commit() and the getters
 * of those settings throw. m_mutex guards changes to the user id and to the listener lists.
 */
#include "repo/MBaseRepoClient.h"

#include "KovUtil/MHeap.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/Server.h"

#include <cstdio>
#include <new>

namespace {

const int kMaxNameLength = 2048;
const int kMaxComponentLength = 255;

MBasicString withNumber(const char* format, int number) {
  char text[160];
  std::snprintf(text, sizeof text, format, number);
  return MBasicString(text);
}

}  // namespace

MBaseRepoClient::MBaseRepoClient() : m_server(nullptr) { construct(); }

MBaseRepoClient::MBaseRepoClient(Server* server) : m_server(server) { construct(); }

void MBaseRepoClient::construct() {
  m_listeners = nullptr;
  m_hasClientId = 0;
  m_resetAttempted = 0;
  m_authStatement = nullptr;
  m_instanceInfo = nullptr;
  m_promotion = 1;
  m_accessType = -1;
  m_rootSecurityChecked = 0;
  m_hasRootAccess = 0;
  m_internalClients = nullptr;
  m_mutex = NvkBasicMutex::create();
  if (m_mutex == NvkBasicMutex::invalidId) throw std::bad_alloc();
  try {
    m_internalClients = new InternalRepoClientsHouse(this);
  } catch (...) {
    // No destructor runs when construction fails, so the mutex made above is destroyed by hand if
    // the house cannot be built.
    NvkBasicMutex::destroy(m_mutex);
    throw;
  }
}

MBaseRepoClient::~MBaseRepoClient() {
  while (m_listeners != nullptr) {
    ListenerRec* next = m_listeners->next;
    delete m_listeners;
    m_listeners = next;
  }
  // Records taken out by removeListener() are parked in this list instead of being deleted at
  // once, so they have to be freed here.
  for (ListenerRec* rec : m_retiredListeners) delete rec;
  m_retiredListeners.clear();
  delete m_internalClients;
  m_internalClients = nullptr;
  delete m_instanceInfo;
  m_instanceInfo = nullptr;
  NvkBasicMutex::unlock(m_mutex);
  NvkBasicMutex::destroy(m_mutex);
}

// ---- user, client id, access ------------------------------------------------------------

void MBaseRepoClient::setUser(const MGlobalName& user) {
  static const MGlobalName empty{MBasicString()};
  if (user == empty) throw OperationFailedException("Invalid user name");
  const MBasicString text = user.toString();
  if (static_cast<int>(text.length()) > kMaxNameLength) {
    throw OperationFailedException(withNumber("User name exceeds maximum length of %d characters", kMaxNameLength));
  }
  // The name can be set once only: any non-empty m_userId, including one stored by
  // adoptClientId(), blocks a second call.
  if (!m_userId.empty()) throw OperationFailedException("Client already has user name " + m_userId);
  if (m_server == nullptr) throw OperationFailedException("No associated Server");
  {
    Hold hold(m_mutex);
    // A user called "/" goes on as "slash", both in m_user and to the server, since the lines
    // below use m_userId.
    m_userId = text == "/" ? MBasicString("slash") : text;
  }
  m_user = MGlobalName(m_server->getInstanceName(), m_userId);
  m_server->setInstanceOwner(m_userId);
}

// Asking without a user name turns the client read-only as a side effect. The id is returned but
// not stored; setReadWrite() puts it into m_userId itself.
MBasicString MBaseRepoClient::getClientId() {
  if (m_server == nullptr) return MBasicString();
  if (m_userId.empty()) m_accessType = CLIENT_USAGE_READ_ONLY;
  return m_server->getClientId(m_userId, m_accessType);
}

void MBaseRepoClient::dropClientId() {
  if (m_server == nullptr) return;
  m_server->dropClientId(m_userId, m_accessType);
  forgetClientId();
}

void MBaseRepoClient::adoptClientId(const MBasicString& id) {
  Hold hold(m_mutex);
  m_userId = id;
  m_hasClientId = 1;
}

// Only the flag is cleared; m_userId keeps its text, so setUser() still refuses a new name
// afterwards.
void MBaseRepoClient::forgetClientId() {
  Hold hold(m_mutex);
  m_hasClientId = 0;
}

// A client with no user name counts as read-only, even while m_accessType is still the initial -1.
bool MBaseRepoClient::isReadOnly() const { return m_accessType == CLIENT_USAGE_READ_ONLY || m_user.getPath().empty(); }

void MBaseRepoClient::setReadWrite(const MBasicString& userName, int usage) {
  if (isInternalClient == 1) m_internalClients->throwNARException();
  const MBasicString current = m_user.getPath();
  if (!current.empty() && current != userName) throw RepoException("You are not allowed to change user name");
  if (usage == CLIENT_USAGE_READ_ONLY) {
    throw RepoException("You are not allowed to use usage hint CLIENT_USAGE_READ_ONLY in this method");
  }
  if (current.empty() && userName.empty()) throw RepoException("read-write client must have non-empty user name");
  // A client that can already write returns here without error, and the usage passed in is
  // ignored: its m_accessType stays as it was.
  if (!isReadOnly()) return;
  // setUser() throws when a name is already there, so it is called just for a client that had
  // none.
  if (!userName.empty() && userName != current) setUser(MGlobalName(userName));
  // The old id is dropped under the access type the client had so far, so this has to come before
  // m_accessType changes.
  if (m_hasClientId != 0) dropClientId();
  m_accessType = usage;
  const MBasicString id = getClientId();
  Hold hold(m_mutex);
  m_userId = id;
}

bool MBaseRepoClient::isLocalRef(const MGlobalName& name) {
  const MBasicString instance = name.getInstance();
  return instance.empty() || instance == m_instanceURL;
}

// Returns the depth of a good name and throws otherwise. The root is refused too, because its
// depth is 0.
int MBaseRepoClient::checkName(const MGlobalName& name) {
  const MBasicString text = name.toString();
  if (name.depth() == 0 || !name.isAbsolute()) throw OperationFailedException("Invalid name " + text);
  if (static_cast<int>(text.length()) > kMaxNameLength) {
    throw OperationFailedException(withNumber("Name exceeds maximum length of %d characters", kMaxNameLength));
  }
  for (int i = 0; i < name.depth(); ++i) {
    const MBasicString component = name.nameAt(i);
    // The limit holds for each component by itself: 255 characters pass, 256 fail, even where the
    // whole name is well under 2048.
    if (static_cast<int>(component.length()) > kMaxComponentLength) {
      throw OperationFailedException("component " + component + " of global name " + text +
                                     withNumber(" exceeds %d characters", kMaxComponentLength));
    }
  }
  return name.depth();
}

// Needs an authorization statement, a user id and an access type other than the initial -1. The
// answer is also kept in m_hasRootAccess, with m_rootSecurityChecked telling a refusal apart from
// the initial 0.
bool MBaseRepoClient::checkRootAccess() {
  if (m_authStatement == nullptr || m_userId.empty() || m_accessType == -1) {
    throw RepoSecurityException(
        "Cannot check root security, username or authorization or accesstype has to be initialized");
  }
  const int answer = m_server->checkRootSecurity(m_userId, m_authStatement);
  m_rootSecurityChecked = 1;
  m_hasRootAccess = answer != 0 ? 1 : 0;
  return m_hasRootAccess != 0;
}

// ---- listeners ------------------------------------------------------------------------------

void MBaseRepoClient::addListener(const MGlobalName& name, KovRepoListener* listener, unsigned char recursive) {
  if (!isLocalRef(name)) m_internalClients->throwNARException();
  if (!name.isAbsolute()) throw OperationFailedException("invalid name " + name.toString());
  if (listener == nullptr) throw OperationFailedException("invalid listener");
  // A notice thread may be walking the listeners.
  Hold hold(m_mutex);
  // New records go in at the head without a search for duplicates, so registering the same
  // listener twice gives two records.
  m_listeners = new ListenerRec{listener, name, recursive, m_listeners};
}

// A name of another instance simply yields false here, whereas addListener() throws for it.
bool MBaseRepoClient::removeListener(const MGlobalName& name, const KovRepoListener* listener,
                                     unsigned char recursive) {
  if (!isLocalRef(name)) return false;
  Hold hold(m_mutex);
  return ListenerRec::unlinkMatching(m_listeners, name, listener, recursive, m_retiredListeners);
}

void MBaseRepoClient::addCommitListener(KovRepoCommitListener& listener) {
  Hold hold(m_mutex);
  m_commitListeners.append(&listener);
}

bool MBaseRepoClient::removeCommitListener(KovRepoCommitListener* listener) {
  Hold hold(m_mutex);
  return MExtendedClient::removeCommitListenerFrom(m_commitListeners, listener);
}

void MBaseRepoClient::deliverNotifications(MList<KovRepoEvent*>& events, unsigned char isLocal,
                                           unsigned char isCommit) {
  // The loop runs over a copy, so a listener may add or remove commit listeners from its callback
  // without upsetting the iteration. One that is removed meanwhile is still in the copy and gets
  // called, so it must stay alive until the round ends.
  const MList<KovRepoCommitListener*> told = m_commitListeners;
  for (MList<KovRepoCommitListener*>::iterator it = told.begin(); it != told.end(); ++it) {
    if (*it == nullptr) continue;
    if (isCommit != 0) {
      (*it)->onCommit(events);
    } else {
      (*it)->onRollback(events);
    }
  }
  // Node listeners hear only of commits that are not local: local changes and rollbacks stop here,
  // after the commit listeners were told.
  if (isLocal != 0 || isCommit == 0 || m_listeners == nullptr) return;
  for (MList<KovRepoEvent*>::iterator it = events.begin(); it != events.end(); ++it) {
    if (*it != nullptr) notifyListeners(**it);
  }
}

void MBaseRepoClient::nodeChanged(const MRepoNodeImpl& node) {
  if (m_listeners == nullptr) return;
  // The event lives on the stack and is built with owns set to 0, so its destructor leaves the
  // node alone.
  KovRepoEvent event(KovRepoEvent::NODE_MODIFIED, getUser(),
                     MRepoNodeImpl::publicOf(const_cast<MRepoNodeImpl*>(&node)), nullptr, 0);
  notifyListeners(event);
}

// ---- back-end settings and forwarders --------------------------------------------------------

void MBaseRepoClient::setDefaultSubstitution(unsigned char on) {
  defaultSubstitution = on;
  m_internalClients->setDefaultSubstitution(on);
}

void MBaseRepoClient::setOpWaitCallback(RepoOpWaitCb* callback) {
  if (m_server != nullptr) m_server->setOpWaitCallback(callback);
}

void MBaseRepoClient::setOperationTimeout(int milliseconds) {
  if (m_server != nullptr) m_server->setOperationTimeout(milliseconds);
}

int MBaseRepoClient::getOperationTimeout() {
  if (m_server == nullptr) throw OperationFailedException("No associated Server");
  return m_server->getOperationTimeout();
}

void MBaseRepoClient::setNumberOfOperationRetries(int count) {
  if (m_server != nullptr) m_server->setNumberOfOperationRetries(count);
}

int MBaseRepoClient::getNumberOfOperationRetries() {
  if (m_server == nullptr) throw OperationFailedException("No associated Server");
  return m_server->getNumberOfOperationRetries();
}

void MBaseRepoClient::setServerVersion(int version) {
  if (m_server != nullptr) m_server->setServerVersion(version);
}

KovRepoVersion MBaseRepoClient::getVersion() { return KovRepoVersion(KovRepoBanner::version); }

void MBaseRepoClient::setInstanceInfo(KovRepoInstanceInfo* info) {
  if (info == nullptr) return;
  // Copied before the old one is deleted: a failed allocation leaves the current info in place,
  // and passing m_instanceInfo itself works as well.
  KovRepoInstanceInfo* copy = MHeapNew<KovRepoInstanceInfo>(*info);
  delete m_instanceInfo;
  m_instanceInfo = copy;
}

CommitInfo* MBaseRepoClient::commit(KovRepoCommitData& data, unsigned char holdLockOnNodes) {
  if (m_server == nullptr) throw OperationFailedException("No associated Server");
  return m_server->commit(data, holdLockOnNodes, getAuthStatement());
}

SkeletonInfo* MBaseRepoClient::rollbackChanges() {
  return m_server != nullptr ? m_server->rollback(m_userId, getAuthStatement()) : nullptr;
}

MList<Node*>* MBaseRepoClient::reserveDir(int parentId, const MList<MBasicString>& names,
                                          MList<PermissionInfo*>* permissions) {
  return m_server != nullptr ? m_server->reserveDir(parentId, names, permissions, m_userId, getAuthStatement())
                             : nullptr;
}

MList<Node*>* MBaseRepoClient::reserveObj(int parentId, const MList<MBasicString>& names,
                                          MList<PermissionInfo*>* permissions) {
  return m_server != nullptr ? m_server->reserveObj(parentId, names, permissions, m_userId, getAuthStatement())
                             : nullptr;
}

MList<int>* MBaseRepoClient::fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs) {
  return m_server != nullptr ? m_server->fetchRefIds(ids, count, recursive, chaseRefs) : nullptr;
}

MList<Node*>* MBaseRepoClient::fetchNodes(MList<int>& ids, unsigned char withData) {
  return m_server != nullptr ? m_server->fetchNodes(ids, withData, getAuthStatement()) : nullptr;
}
