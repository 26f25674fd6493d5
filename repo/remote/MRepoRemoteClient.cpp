// The remote client's construction, heartbeat and end, its identity, the client id, the
// global and client variables, held in its cache.
#include "repo/MRepoRemoteClient.h"

#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/GlobalVar.h"
#include "repo/HttpBridge.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoVersion.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/ServerBridge.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <strings.h>
#include <unistd.h>

// Builds a client around one bridge to the server, either on the bus or over HTTP(S), and serves
// variables from the local cache once that bridge is attached. Each public constructor delegates
// to the private one for the cache and root, then calls an attach() that stores the bridge,
// registers the client and reads the commit count. Global variables come with the attach on the
// bus, but over HTTP(S), or when the server refuses an unsigned client, they wait until
// getClientId() has obtained an id. That call also starts the heartbeat thread, which shares the
// bridge pointer, so destroy() must stop the thread before it deletes the bridge.
const char* const MRepoRemoteClient::s_pcClassName = "MRepoRemoteClient";
const MBasicString MRepoRemoteClient::c_empty;

namespace {

// The variable when it is there and not deleted.
const GlobalVar& live(const GlobalVar* v, const MBasicString& name) {
  // Deletion is only a mark on the cached entry, so a null test alone would still hand out the
  // value of a variable this client has removed.
  if (v == nullptr || v->isDeleted()) throw VariableNotFoundException(name);
  return *v;
}

// This host's own name or its loopback address, which as a daemon host mean none.
bool isThisHost(const MBasicString& host) {
  // The comparison is against the one literal loopback address; a spelling such as "localhost"
  // goes on to the host name test.
  if (host.empty() || host == "127.0.0.1") return true;
  char name[256] = {0};
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
  // name is truncated. If the name can't be read, the host counts as a remote one.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  return strcasecmp(host.c_str(), name) == 0;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

MRepoRemoteClient::MRepoRemoteClient(KovRepoVersion* version, unsigned char serverHasGlobalVars)
    : m_heartbeat(nullptr),
      m_cache(nullptr),
      m_root(nullptr),
      m_commitNumber(0),
      m_serverHasGlobalVars(serverHasGlobalVars),
      m_serverVersion(version),
      m_password(nullptr),
      m_cacheExpiration(0),
      m_destroyed(false) {
  // The body runs after all the initialisers, which matters because makeCache() deletes m_cache
  // and tests m_root and so needs both to be null first.
  makeCache();
}

// A failure once the delegated constructor is done runs the destructor, which lets go of
// what was made.
MRepoRemoteClient::MRepoRemoteClient(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
                                     const MBasicString& serverName, const MBasicString& instanceName,
                                     KovRepoVersion* version, const MList<GlobalVar>* variables)
    : MRepoRemoteClient(version, 0) {
  // The variables are the caller's and the server isn't asked for them. The 0 given to the
  // delegated constructor makes setGlobalVar() and removeGlobalVar() refuse to work on this
  // client.
  attach(new ServerBridge(requestSubjectPrefix, session, serverName, instanceName), instanceName, variables, false);
}

MRepoRemoteClient::MRepoRemoteClient(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
                                     const MBasicString& serverName, const MBasicString& instanceName,
                                     KovRepoVersion* version, int heartbeatInterval)
    : MRepoRemoteClient(version, 1) {
  // The null list and the true flag go together: nothing is supplied by the caller, so
  // attachServer() asks the server for the variables along with the commit count.
  attach(new ServerBridge(requestSubjectPrefix, session, serverName, instanceName, heartbeatInterval), instanceName,
         nullptr, true);
}

MRepoRemoteClient::MRepoRemoteClient(const MBasicString& serverName, const MBasicString& instanceName,
                                     KovRepoVersion* version, const MBasicString& transport, const MBasicString& host,
                                     const MBasicString& port, const MBasicString& egdSocket,
                                     const MBasicString& identityFormat, const MBasicString& trustedCerts,
                                     const MBasicString& keyPassword, const MBasicString& identityFile,
                                     const MBasicString& keyType, const MBasicString& keyFile, int)
    : MRepoRemoteClient(version, 1) {
  // Only the HTTPS transport takes the certificate and key settings; for any other value the
  // transport itself is passed on to the bridge and those settings are ignored.
  HttpBridge* bridge =
      transport == KovRepoFactory::TRANSPORT_HTTPS
          ? new HttpBridge(host, port, serverName, instanceName, egdSocket, identityFormat, trustedCerts, keyPassword,
                           identityFile, keyType, keyFile)
          : new HttpBridge(transport, host, port, serverName, instanceName);
  attach(bridge, instanceName);
}

MRepoRemoteClient::MRepoRemoteClient(const MBasicString& serverName, const MBasicString& instanceName,
                                     KovRepoVersion* version, const MBasicString&, const MBasicString& url,
                                     int cacheExpirationInterval)
    : MRepoRemoteClient(version, 1) {
  // The locator's URL is all the bridge gets to reach the server, with no certificate or key
  // settings.
  attach(new HttpBridge(url, serverName, instanceName), instanceName);
  // Milliseconds become whole seconds, because the value is later added to a response time
  // compared with std::time(). 1500 gives 1, and anything below 1000 gives 0.
  m_cacheExpiration = cacheExpirationInterval / 1000;
}

// Rereads the commit count once the last answer is older than the expiration. The cached records
// aren't touched here.
void MRepoRemoteClient::refreshOverHttp() {
  if (m_transport == KovRepoFactory::TRANSPORT_QV) return;
  HttpBridge* bridge = dynamic_cast<HttpBridge*>(m_server);
  if (bridge == nullptr) return;
  // With a last answer at second 100 and an expiration of 30, calls up to and including second 130
  // return at once and second 131 is the first to ask the server.
  if (bridge->getLastResponseTime() + m_cacheExpiration >= static_cast<long>(std::time(nullptr))) return;
  try {
    m_commitNumber = m_server->getCommitCnt();
  } catch (RepoException&) {
    // The cached view stays until the server answers again.
  }
}

// Replaces the cache but keeps an existing root, so it can run a second time, as it does when
// init() follows a constructor. The root has id 0, the value other methods test to recognise it.
void MRepoRemoteClient::makeCache() {
  delete m_cache;
  // Cleared before the allocation, so that if it throws the destructor doesn't delete the old
  // cache twice.
  m_cache = nullptr;
  m_cache = MHeapNew<SparseNodeCache>();
  if (m_root == nullptr) m_root = MHeapNew<MRepoDir>(*this, 0, MBasicString("/"), 0, c_empty, 0);
  m_root->inCache = 1;
  m_cache->setTop(m_root);
}

// Attaches a bus bridge. Sign-in is deferred only while the first requests run, since the client
// doesn't know its user yet, and is switched back on both the normal and the failing path.
void MRepoRemoteClient::attach(ServerBridge* bridge, const MBasicString& instanceName,
                               const MList<GlobalVar>* variables, bool variablesFromServer) {
  // Stored before anything can throw: from here on destroy() finds the bridge through m_server and
  // deletes it.
  m_server = bridge;
  bridge->setVersion(m_serverVersion);
  bridge->setSignInDeferred(true);
  try {
    attachServer(bridge, instanceName, variables, variablesFromServer);
  } catch (...) {
    bridge->setSignInDeferred(false);
    throw;
  }
  bridge->setSignInDeferred(false);
  m_transport = KovRepoFactory::TRANSPORT_QV;
}

// Attaches an HTTP(S) bridge. The commit count is asked for now, but the variables are only marked
// as deferred. HTTPS clients get TRANSPORT_HTTP too, so later code tells the bus from everything
// else, not HTTP from HTTPS.
void MRepoRemoteClient::attach(HttpBridge* bridge, const MBasicString& instanceName) {
  m_server = bridge;
  bridge->setVersion(m_serverVersion);
  attachServer(bridge, instanceName, nullptr, false);
  m_variablesDeferred = true;
  m_transport = KovRepoFactory::TRANSPORT_HTTP;
}

// Fetches what the attach had to leave out. It does nothing once loaded, and a request that throws
// leaves the flag set so that the next call tries again.
void MRepoRemoteClient::loadDeferredVariables() {
  if (!m_variablesDeferred) return;
  Hold hold(m_mutex);
  // Tested again under the lock, because another thread may have finished the load while this one
  // waited, or destroy() may have cleared m_server.
  if (!m_variablesDeferred || m_server == nullptr) return;
  if (m_countDeferred) {
    m_commitNumber = m_server->getCommitCnt();
    // Cleared as soon as the count is in, so if the variables' request then fails, the retry asks
    // for the variables alone.
    m_countDeferred = false;
  }
  std::unique_ptr<MList<GlobalVar>> fromServer(m_server->getAllGlobalVarVals(m_userId));
  m_cache->setGlobalVarVals(fromServer.get());
  m_variablesDeferred = false;
}

// The part of attaching common to both kinds of bridge: registers the client, takes the commit
// count and fills the cache's global variables from the server or from the caller's list.
void MRepoRemoteClient::attachServer(Server* bridge, const MBasicString& instanceName,
                                     const MList<GlobalVar>* variables, bool variablesFromServer) {
  m_server = bridge;
  m_server->addClient(*this);
  // On the bus both requests go before either answer is awaited.
  ServerBridge::CountAndVariables asked = ServerBridge::askCountAndVariables(*m_server, variablesFromServer, m_userId);
  // An unanswered count leaves m_commitNumber as it was, which is 0 for a newly constructed
  // client.
  if (asked.countAnswered()) m_commitNumber = asked.count;
  setInstanceURL(instanceName);
  if (variablesFromServer) {
    std::unique_ptr<MList<GlobalVar>> fromServer;
    try {
      fromServer = asked.takeVariables(*m_server, m_userId);
    } catch (RepoSecurityAuthenticationExpiredException&) {
      // The server serves signed-in clients only, and this one, still being made, does not
      // know its user yet: the variables, and the count when it was refused too, are read
      // once it has signed in, as over HTTP(S).
      m_variablesDeferred = true;
      m_countDeferred = !asked.countAnswered();
    }
    // After a refusal this passes null, and the real values follow from loadDeferredVariables().
    m_cache->setGlobalVarVals(fromServer.get());
  } else {
    m_cache->setGlobalVarVals(variables);
  }
}

// Builds the daemon parameter for the bus. A given daemon text wins unchanged. Otherwise an empty
// host with port 0 gives "tcp:7500", and a remote host "alpha" with port 7600 gives
// "tcp:alpha:7600".
MBasicString MRepoRemoteClient::daemonText(const MBasicString& daemon, const MBasicString& host, int port) {
  if (!daemon.empty()) return daemon;
  char portText[16];
  std::snprintf(portText, sizeof portText, "%d", port == 0 ? 7500 : port);
  if (isThisHost(host)) return MBasicString("tcp:") + portText;
  return "tcp:" + host + ":" + portText;
}

// Connects a client that was constructed without a bridge, creating its own bus session from the
// given parameters instead of receiving one from the caller.
void MRepoRemoteClient::init(const MBasicString& requestSubjectPrefix, const MBasicString& daemon,
                             const MBasicString& host, int port, const MBasicString& service,
                             const MBasicString& network, const MBasicString& serverName,
                             const MBasicString& instanceName) {
  makeCache();
  const MBasicString daemonUsed = daemonText(daemon, host, port);
  kovqv_status status = KOVQV_OK;
  // Held by a smart pointer until the bridge exists, so a bad status or a throwing bridge
  // constructor still frees the session.
  std::unique_ptr<NvkQvRequestReplySession> session(
      new NvkQvRequestReplySession(&status, service.c_str(), network.c_str(), daemonUsed.c_str()));
  if (status != KOVQV_OK) throw RepoException("Failed to initialize Qv");
  ServerBridge* bridge = new ServerBridge(requestSubjectPrefix, session.get(), serverName, instanceName);
  // The bridge holds the session from here on; it goes with the bridge.
  session.release();
  attach(bridge, instanceName, nullptr, true);
}

// ---- the end ----------------------------------------------------------------------------------

MRepoRemoteClient::~MRepoRemoteClient() {
  // The cache has the root as its top, so destroy() deletes the cache first and the root goes only
  // afterwards.
  destroy();
  delete m_root;
  m_root = nullptr;
  delete m_serverVersion;
  m_serverVersion = nullptr;
  delete[] m_password;
  m_password = nullptr;
}

// Ends the client's dealings with the server and frees the bridge, heartbeat and cache. It may be
// called before the destructor, which calls it again; the root, version and password stay until
// then.
void MRepoRemoteClient::destroy() {
  // Checked before locking, so the second call doesn't take a lock that the first one has kept.
  if (m_destroyed) return;
  // The lock stays held: the base's destructor lets go of it.
  NvkBasicMutex::lock(m_mutex);
  m_destroyed = true;
  // No heartbeat may reach the bridge once it starts to go.
  if (m_heartbeat != nullptr) m_heartbeat->stop();
  if (m_server != nullptr) {
    if (m_hasClientId != 0) {
      try {
        dropClientId();
      } catch (RepoException&) {
        // The server forgets the id of a client that stops sending heartbeats.
      }
    }
    // Deregistered while the bridge is still alive, and after the id was dropped, since that
    // request needs the bridge as well.
    m_server->removeClient(*this);
    delete m_server;
    m_server = nullptr;
  }
  delete m_heartbeat;
  m_heartbeat = nullptr;
  delete m_cache;
  m_cache = nullptr;
}

// ---- identity ---------------------------------------------------------------------------------

MRepoRemoteClient* MRepoRemoteClient::downCast(CommitListener* listener) {
  // The static_cast relies on instanceOf() having confirmed the class; a null listener or one of
  // another class gives null.
  return listener != nullptr && listener->instanceOf(s_pcClassName) ? static_cast<MRepoRemoteClient*>(listener)
                                                                    : nullptr;
}

const MRepoRemoteClient* MRepoRemoteClient::downCast(const CommitListener* listener) {
  return listener != nullptr && listener->instanceOf(s_pcClassName)
             ? static_cast<const MRepoRemoteClient*>(listener)
             : nullptr;
}

bool MRepoRemoteClient::instanceOf(const char* className) const {
  // Pointers are compared, not text: pass s_pcClassName itself, because an equal string at another
  // address doesn't match here and is left to the base class to judge.
  return className == s_pcClassName || CommitListener::instanceOf(className);
}

// The instance name used in the names this client shows: the URL for an internal client, otherwise
// the bridge's name, or an empty string once there is no bridge.
MBasicString MRepoRemoteClient::instanceText() const {
  if (isInternalClient == 1) return m_instanceURL;
  return m_server != nullptr ? m_server->getInstanceName() : MBasicString();
}

void MRepoRemoteClient::setPassword(const char* password) {
  // Null leaves the password already held in place; it doesn't clear it.
  if (password == nullptr) return;
  const size_t length = std::strlen(password);
  // The copy is complete before the old buffer is freed, so a failed allocation keeps the old
  // password and passing m_password itself works.
  char* copy = new char[length + 1];
  std::memcpy(copy, password, length + 1);
  delete[] m_password;
  m_password = copy;
}

// Asks the server whether an operation on a tag is allowed, joining the two as one question: tag
// "a" and operation "read" become "a/read". Empty parts are refused before anything is sent.
bool MRepoRemoteClient::isAuthorized(const MBasicString& tagName, const MBasicString& operation, void* statement) {
  if (tagName.empty()) throw RepoSecurityException("tagName must not be null");
  if (operation.empty()) throw RepoSecurityException("operation must not be null or empty");
  const MBasicString question = tagName + "/" + operation;
  if (m_transport != KovRepoFactory::TRANSPORT_QV) {
    // The cast gives null both for a missing bridge and for one of the wrong kind, so a destroyed
    // client ends in the exception below.
    HttpBridge* http = dynamic_cast<HttpBridge*>(m_server);
    if (http == nullptr) throw OperationFailedException("No associated Server");
    return http->isAuthorized(question, statement);
  }
  ServerBridge* bridge = dynamic_cast<ServerBridge*>(m_server);
  if (bridge == nullptr) throw OperationFailedException("No associated Server");
  return bridge->isAuthorized(question, statement);
}

// ---- client id and heartbeat -----------------------------------------------------------------

MBasicString MRepoRemoteClient::getClientId() {
  const MBasicString id = MBaseRepoClient::getClientId();
  // The id just handed out, not the one held so far (the user name at first, the id a
  // reset made the server forget later): a server gives the locks of an id that stops
  // beating to other clients.
  startHeartbeat(id);
  // Signed in now: the request for the id carried (or obtained) the statement.
  try {
    loadDeferredVariables();
  } catch (RepoException&) {
    // The id is handed out whatever the variables' answer; the next read that needs them
    // asks again and reports it.
  }
  return id;
}

void MRepoRemoteClient::startHeartbeat() {
  // Unlike the overload with an id, this leaves a running heartbeat's id alone; otherwise the user
  // name would replace an id the server handed out.
  if (m_heartbeat == nullptr) startHeartbeat(m_userId);
}

// Makes the heartbeat carry the given id: a running thread is told the new one, otherwise a thread
// is created. Without a bridge it does nothing.
void MRepoRemoteClient::startHeartbeat(const MBasicString& clientId) {
  if (m_server == nullptr) return;
  if (m_heartbeat != nullptr) {
    m_heartbeat->setClientId(clientId);
    return;
  }
  // Kept in the smart pointer until the thread has started, so a failed start leaves m_heartbeat
  // null and a later call can try again.
  std::unique_ptr<HeartbeatThread> heartbeat(new HeartbeatThread(m_server, clientId, 60000));
  heartbeat->start();
  m_heartbeat = heartbeat.release();
}

MRepoRemoteClient::HeartbeatThread::HeartbeatThread(Server* server, const MBasicString& clientId, int intervalMs)
    : m_server(server), m_clientId(clientId), m_intervalSecs(intervalMs / 1000), m_running(false) {
  // Whole seconds only: 59000 gives 59, while 500 would give 0 and is raised to 1.
  if (m_intervalSecs <= 0) m_intervalSecs = 1;
}

MRepoRemoteClient::HeartbeatThread::~HeartbeatThread() { stop(); }

MBasicString MRepoRemoteClient::HeartbeatThread::getClientId() const {
  // The id has its own mutex because run() holds m_mutex throughout a beat. run() can therefore
  // read the id without locking m_mutex twice, and setClientId() needn't wait for the server's
  // answer.
  std::lock_guard<std::mutex> hold(m_idMutex);
  return m_clientId;
}

void MRepoRemoteClient::HeartbeatThread::setClientId(const MBasicString& clientId) {
  std::lock_guard<std::mutex> hold(m_idMutex);
  m_clientId = clientId;
}

void MRepoRemoteClient::HeartbeatThread::start() {
  if (m_thread.joinable()) return;
  // Set before the thread exists, or run() could see false and end at once.
  m_running = true;
  MFixedMemoryPool::lockSharedPools();
  m_thread = std::thread([this] { run(); });
}

// Stops the beats for good, as the server pointer is cleared too. Taking m_mutex waits for a beat
// in progress, because run() holds it during the call to the server.
void MRepoRemoteClient::HeartbeatThread::stop() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_running = false;
    m_server = nullptr;
  }
  m_wake.notify_all();
  // A thread can't join itself, so a call made from the heartbeat thread skips the join.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Wakes once a second and beats when the counter is full. The pass that sends doesn't count, so
// the period is one second more than the interval: with 2, two passes raise the counter to 2, the
// third sends, and beats are about 3 seconds apart.
void MRepoRemoteClient::HeartbeatThread::run() {
  int counter = 0;
  std::unique_lock<std::mutex> hold(m_mutex);
  while (m_running) {
    // The wait releases the mutex, which is what lets stop() in; true means m_running was cleared,
    // so the thread ends without a last beat.
    if (m_wake.wait_for(hold, std::chrono::seconds(1), [this] { return !m_running; })) break;
    if (counter < m_intervalSecs) {
      ++counter;
      continue;
    }
    counter = 0;
    if (m_server == nullptr) continue;
    // Everything is caught, because an exception leaving a thread's function would terminate the
    // process.
    try {
      m_server->clientHeartbeat(getClientId());
    } catch (...) {
      // A lost heartbeat is made good by the next one, one period later.
    }
  }
}

// ---- reading helpers of the base ---------------------------------------------------------------

int MRepoRemoteClient::getCommitNumber() {
  // Read once, so the test and the result use the same value. The reported number is one below the
  // count, and never negative: 5 gives 4, while 1 and 0 both give 0.
  const int count = m_commitNumber;
  return count <= 0 ? 0 : count - 1;
}

void MRepoRemoteClient::listCacheChanges(unsigned char verbose) {
  if (m_cache != nullptr) m_cache->listChanges(m_userId, verbose);
}

MGlobalName MRepoRemoteClient::idToGlobalName(MBasicString& instance, const Node* node) {
  const MBasicString used = isInternalClient == 1 ? m_instanceURL : instance;
  // The root is named directly as "/" without asking the cache. For an internal client the
  // caller's instance is ignored in favour of the URL.
  if (node != nullptr && node->id == 0) return MGlobalName(used, MBasicString("/"));
  return m_cache->idToGlobalName(used, node);
}

MList<KovRepoNode*>* MRepoRemoteClient::getReferencingNodes(int id) const { return m_cache->getReferencingNodes(id); }

// Prepares an addition: throws if the cache already has the name, otherwise returns the closest
// cached node above it, which may be null. That node must be a directory.
Node* MRepoRemoteClient::checkExists(const MGlobalName& name) {
  resyncIfNeeded();
  Node* cached = m_cache->get(name, 1);
  if (cached != nullptr) throw NodeExistsException(name);
  Node* closest = m_cache->getClosest(name);
  if (closest == nullptr || closest->isDirectory()) return closest;
  throw OperationFailedException(name.toString() + " can not be added under " + "non-directory " +
                                 m_cache->idToGlobalName(instanceText(), closest).toString());
}

// Lists the parts of a name that lie below a parent. For parent /a and name /a/b/c the parent's
// path has one part, so the result is b and c; a null parent or the root gives all parts. The name
// is taken to lie under the parent without a check, and the caller owns the list.
MList<MBasicString>* MRepoRemoteClient::formChildName(const Node* parent, const MGlobalName& name) {
  std::unique_ptr<MList<MBasicString>> list(MHeapNew<MList<MBasicString>>());
  int from = 0;
  if (parent != nullptr && parent->id != 0) from = static_cast<int>(m_cache->formPath(*parent).size());
  for (int i = from; i < name.depth(); ++i) list->append(name.nameAt(i));
  return list.release();
}

// ---- variables --------------------------------------------------------------------------------

MBasicString MRepoRemoteClient::getGlobalVar(const MBasicString& name) {
  verifyGVName(name);
  resyncIfNeeded();
  // Held until the value has been read, since live() returns a reference into the cache. The
  // resync comes before it, so the guard isn't held during that step.
  BasicNodeCache::Guard store(*m_cache);
  // The cache holds every global variable of a server on the bus.
  return live(m_cache->getGlobalVar(name), name).getValue();
}

long MRepoRemoteClient::getGlobalVarModTime(const MBasicString& name) {
  resyncIfNeeded();
  BasicNodeCache::Guard store(*m_cache);
  return live(m_cache->getGlobalVar(name), name).getLastModTime();
}

MList<MBasicString>* MRepoRemoteClient::getAllGlobalVars() {
  resyncIfNeeded();
  BasicNodeCache::Guard store(*m_cache);
  return GlobalVarArray::liveNames(m_cache->getAllGlobalVarVals());
}

bool MRepoRemoteClient::getAllGlobalVarVals(MMap<MBasicString, MBasicString>& into) const {
  MRepoRemoteClient& self = const_cast<MRepoRemoteClient&>(*this);
  Hold hold(m_mutex);
  // The resync can change the client, hence the cast away from const. The client's mutex is taken
  // before the cache's, as in getAllClientVarVals().
  self.resyncIfNeeded();
  BasicNodeCache::Guard store(*m_cache);
  GlobalVarArray::liveValues(m_cache->getAllGlobalVarVals(), into);
  return true;
}

void MRepoRemoteClient::setClientVar(const MBasicString& name, const MBasicString& value) {
  verifyGVName(name);
  // Client variables live in the cache alone: nothing is sent to the server and no lock is needed,
  // unlike global ones.
  m_cache->setClientVarVal(GlobalVar(name, value, MBasicString(), 0));
}

MBasicString MRepoRemoteClient::getClientVar(const MBasicString& name) {
  verifyGVName(name);
  BasicNodeCache::Guard store(*m_cache);
  return live(m_cache->getClientVar(name, m_userId), name).getValue();
}

MList<MBasicString>* MRepoRemoteClient::getAllClientVars() {
  BasicNodeCache::Guard store(*m_cache);
  return GlobalVarArray::liveNames(m_cache->getAllClientVarVals());
}

bool MRepoRemoteClient::getAllClientVarVals(MMap<MBasicString, MBasicString>& into) const {
  Hold hold(m_mutex);
  BasicNodeCache::Guard store(*m_cache);
  GlobalVarArray::liveValues(m_cache->getAllClientVarVals(), into);
  return true;
}

void MRepoRemoteClient::removeClientVar(const MBasicString& name) {
  verifyGVName(name);
  m_cache->removeClientVar(name);
}

// ---- changes --------------------------------------------------------------------------------------

void MRepoRemoteClient::setGlobalVar(const MBasicString& name, const MBasicString& value) {
  if (m_serverHasGlobalVars == 0) {
    throw NotAllowedException("Not allowed to set global var when the server is a 3.x server");
  }
  verifyGVName(name);
  updateInit();
  // The cache and the server's lock are addressed by the name without percent signs, while
  // verifyGVName() sees the name as the caller wrote it.
  const MBasicString bare = GlobalVar::stripPercent(name);
  GlobalVar* held = nullptr;
  {
    BasicNodeCache::Guard store(*m_cache);
    held = m_cache->getGlobalVar(bare);
    // Throws when another client holds the variable, so any locker left after this point is this
    // client and the server needn't be asked for the lock again.
    if (held != nullptr) checkVariableHolder(*held);
  }
  if (held == nullptr) {
    const GlobalVar fresh(name, value, m_userId, 0);
    // The server's lock comes first: if it is refused, the exception leaves the cache without the
    // new variable.
    m_server->lockGlobalVar(fresh.getName(), getAuthStatement(), m_userId);
    m_cache->setGlobalVarVal(fresh);
    return;
  }
  if (held->getLocker().empty()) m_server->lockGlobalVar(bare, getAuthStatement(), m_userId);
  BasicNodeCache::Guard store(*m_cache);
  // Looked up again because the cache wasn't held during the lock request and the entry may have
  // been replaced or dropped; if it is gone, no value is set.
  GlobalVar* current = m_cache->getGlobalVar(bare);
  if (current != nullptr) current->setValue(value, m_userId);
}

// Marks a global variable as deleted in the cache once this client holds its lock. An unknown or
// already deleted name returns quietly without a request to the server.
void MRepoRemoteClient::removeGlobalVar(const MBasicString& name) {
  if (m_serverHasGlobalVars == 0) {
    throw NotAllowedException("Not allowed to remove global var when the server is a 3.x server");
  }
  verifyGVName(name);
  updateInit();
  const MBasicString bare = GlobalVar::stripPercent(name);
  bool unlocked = false;
  {
    BasicNodeCache::Guard store(*m_cache);
    GlobalVar* held = m_cache->getGlobalVar(bare);
    if (held == nullptr || held->isDeleted()) return;
    checkVariableHolder(*held);
    // Remembered while the cache is held, so the request and the local lock further down follow
    // the same finding.
    unlocked = held->getLocker().empty();
  }
  if (unlocked) m_server->lockGlobalVar(bare, getAuthStatement(), m_userId);
  BasicNodeCache::Guard store(*m_cache);
  GlobalVar* current = m_cache->getGlobalVar(bare);
  if (current == nullptr) return;
  // Records locally the lock the server has just granted; a variable already held by this client
  // keeps the one it has.
  if (unlocked) current->lock(m_userId);
  current->markDeleted();
}

void MRepoRemoteClient::checkVariableHolder(const GlobalVar& variable) const {
  const MBasicString& holder = variable.getLocker();
  // Lockers are client ids, so another client of the same user, holding under a different id, is
  // refused as well.
  if (!holder.empty() && holder != m_userId) {
    throw NodeLockedException(holder, MGlobalName("Global Variable " + variable.getName()));
  }
}
