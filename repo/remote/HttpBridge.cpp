// The HTTP(S) bridge's life cycle, its request plumbing (waits, resends, adoption of the
// server's commit count, renewal of an expired statement) and the Server operations.
#include "repo/HttpBridge.h"

#include "KovUtil/MFixedMemoryPool.h"
#include "repo/CommitInfo.h"
#include "repo/CommitListener.h"
#include "repo/KovRepoClient.h"
#include "repo/GlobalVar.h"
#include "repo/HttpRemote.h"
#include "repo/HttpRequestManager.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoVersion.h"
#include "repo/MExtendedClient.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"
#include "kovsec/kovSecStatement.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char kRenewalFailed[] = "Failed in getting a new authentication statement";

// Operations take the statement as an untyped pointer, so callers must pass a kovSecStatement or
// null; null stays null.
const kovSecStatement* statementOf(void* statement) { return static_cast<const kovSecStatement*>(statement); }

// The result as what the operation expects; RepoException with the message when there is none.
template <class T>
T* required(void* result, const char* message) {
  // A null result also comes from a bridge that is closing, so operations that go through here
  // report that as a failure, while the others hand the null on.
  if (result == nullptr) throw RepoException(message);
  // Nothing checks this cast: T has to be the type that HttpRemote::getReply makes for the
  // operation code used in the call.
  return static_cast<T*>(result);
}

// The document with the statement in its "auth": replaced where there is one, else put
// into the header after the commit count, where a request that passes one carries it.
MBasicString withStatement(const MBasicString& document, const kovSecStatement* statement) {
  if (statement == nullptr) return document;
  if (document.find(HttpRemote::startElement(HttpRemote::AUTH)) != MBasicString::npos) {
    return HttpRemote::updateElement(document, HttpRemote::AUTH, statement);
  }
  // The closing tag of the commit count marks the place for the new element. A document without
  // that tag goes back unchanged.
  const MBasicString after = HttpRemote::endElement(HttpRemote::COMMIT_COUNT);
  const unsigned int at = document.find(after);
  if (at == MBasicString::npos) return document;
  // With a closing tag of 5 characters found at position 40, the head is characters 0 to 44, the
  // statement follows, and the rest starts again at 45.
  MBasicString out(document.substr(0, at + after.length()));
  out += HttpRemote::createElement(HttpRemote::AUTH, HttpRemote::toMsg(statement));
  out += document.substr(at + after.length());
  return out;
}

}  // namespace

// ---- one pending request -----------------------------------------------------------------

MBasicString HttpBridge::Req::send(const MBasicString& document, int sendContext, int timeoutMs) {
  // Posts the document, then blocks until answer or abandon sets answered or the time runs out.
  // The outcome is told in four ways: a reply text, an empty string when the bridge is closing,
  // OperationFailedException for a transport error, and RepoTimeoutException when nothing usable
  // came.
  context = sendContext;
  std::fflush(stdout);
  manager.sendRequest(document, sendContext);
  std::fflush(stdout);
  // Taken only after the post, because an answer may arrive on a manager thread while sendRequest
  // still runs and needs this lock. The wait tests answered first, so such an early answer is not
  // missed.
  std::unique_lock<std::mutex> hold(lock);
  if (!wake.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return answered; })) {
    // The lock must be free here: a callback still running needs it in answer, and interrupt
    // returns only when no further callback can follow.
    hold.unlock();
    // No callback of the request follows once interrupt returns; one that came just
    // before still counts.
    manager.interrupt(sendContext);
    hold.lock();
    if (!answered) {
      context = 0;
      throw RepoTimeoutException(timeoutMs);
    }
  }
  context = 0;
  // Tested before error and reply, so a closing bridge gives an empty string even if an answer
  // came just ahead of abandon.
  if (!alive) return MBasicString();
  if (!error.empty()) throw OperationFailedException(error);
  // An answer with neither text nor error counts as a timeout, which lets sendRequest try again.
  if (reply.empty()) throw RepoTimeoutException(timeoutMs);
  return reply;
}

// The first answer wins. A later one returns false and changes nothing, so the waiting thread
// never sees its reply replaced while reading it.
bool HttpBridge::Req::answer(const MBasicString& text, const MBasicString& failure) {
  std::lock_guard<std::mutex> hold(lock);
  if (answered) return false;
  reply = text;
  error = failure;
  answered = true;
  wake.notify_all();
  return true;
}

// Wakes the waiting send without an answer. Setting answered satisfies the wait, and alive tells
// send to return an empty string instead of throwing.
void HttpBridge::Req::abandon() {
  std::lock_guard<std::mutex> hold(lock);
  alive = false;
  answered = true;
  wake.notify_all();
}

// Counts the calls that are using the bridge, so that the destructor can wait for them. closing is
// read under the lock that guards its change, so once it is set no further call gets in. Calls
// nest: sendRequest enters and then sendWireRequest enters again, which makes the count 2. If
// closing is set between the two, the inner one returns null and the outer one leaves in its turn.
HttpBridge::Inside::Inside(HttpBridge& owner) : bridge(owner), in(false) {
  std::lock_guard<std::mutex> hold(bridge.requestLock);
  if (bridge.closing) return;
  ++bridge.inside;
  in = true;
}

HttpBridge::Inside::~Inside() {
  // A guard that was refused entry was not counted and must not lower the count.
  if (!in) return;
  std::lock_guard<std::mutex> hold(bridge.requestLock);
  // Signalled with the lock held, so the destructor cannot go on past its wait while this thread
  // is still using the condition variable.
  if (--bridge.inside == 0) bridge.left.notify_all();
}

// ---- life cycle --------------------------------------------------------------------------

// Whatever manager posts the documents, its answers come on threads of its own.
HttpBridge::HttpBridge(const MBasicString& transportName, const MBasicString& instance)
    : transport(transportName), instanceName(instance), requests(instance) {
  // The other constructors delegate here first, so this is done before any request manager exists.
  MFixedMemoryPool::lockSharedPools();
}

HttpBridge::HttpBridge(const MBasicString& transportName, const MBasicString& hostName, const MBasicString& portText,
                       const MBasicString&, const MBasicString& instance)
    : HttpBridge(transportName, instance) {
  host = hostName;
  port = portText;
  // The host, the port and this bridge go to either manager alike; it reports back through result
  // and error, so it must not outlive the bridge.
  if (transportName == KovRepoFactory::TRANSPORT_HTTPS) {
    manager.reset(new HttpsRequestManager(host, port, this));
  } else {
    manager.reset(new HttpRequestManager(host, port, this));
  }
}

HttpBridge::HttpBridge(const MBasicString& hostName, const MBasicString& portText, const MBasicString&,
                       const MBasicString& instance, const MBasicString& egdSocket, const MBasicString& identityFormat,
                       const MBasicString& trustedCerts, const MBasicString& keyPassword,
                       const MBasicString& identityFile, const MBasicString& keyType, const MBasicString& keyFile)
    : HttpBridge(KovRepoFactory::TRANSPORT_HTTPS, instance) {
  host = hostName;
  port = portText;
  manager.reset(new HttpsRequestManager(host, port, egdSocket, identityFormat, trustedCerts, keyPassword,
                                        identityFile, keyType, keyFile, this));
}

HttpBridge::HttpBridge(const MBasicString& address, const MBasicString&, const MBasicString& instance)
    : HttpBridge(address.find_cstr("https://") != MBasicString::npos ? KovRepoFactory::TRANSPORT_HTTPS
                                                                     : KovRepoFactory::TRANSPORT_HTTP,
                 instance) {
  url = address;
  if (transport == KovRepoFactory::TRANSPORT_HTTPS) {
    manager.reset(new HttpsRequestManager(url, this));
  } else {
    manager.reset(new HttpRequestManager(url, this));
  }
}

HttpBridge::HttpBridge(const MBasicString& instance, const ManagerMaker& maker)
    : HttpBridge(KovRepoFactory::TRANSPORT_HTTP, instance) {
  // The bridge takes ownership of what maker returns.
  manager.reset(maker(this));
  // The delegated constructor has completed by now, so this throw runs the destructor, which
  // therefore has to cope with a null manager.
  if (manager == nullptr) throw OperationFailedException("no request manager for the repository server");
}

// Shuts down in a fixed order: refuse new requests and wake the waiting ones, stop the notice
// thread, wait until the counted calls have left, and only then destroy the manager they post
// through.
HttpBridge::~HttpBridge() {
  {
    std::lock_guard<std::mutex> hold(requestLock);
    closing = true;
    // Without this wake-up the wait further down could last as long as the longest request
    // timeout.
    for (Req* record : pending) record->abandon();
  }
  CommitNotifyThread* notifier = nullptr;
  {
    std::lock_guard<std::mutex> hold(threadLock);
    // The pointer is taken out under the lock but the thread is stopped outside it, since a
    // delivery under way may call operations that need threadLock through currentClient.
    notifier = commitThread;
    commitThread = nullptr;
    client = nullptr;
  }
  if (notifier != nullptr) {
    notifier->stop();
    delete notifier;
  }
  {
    std::unique_lock<std::mutex> hold(requestLock);
    // The woken requests and every operation under way leave before what they use goes.
    left.wait(hold, [this] { return inside == 0; });
  }
  // Goes last because each pending request holds a reference to the manager and may be calling
  // sendRequest or interrupt on it.
  manager.reset();
}

// ---- settings ----------------------------------------------------------------------------

MBasicString HttpBridge::getInstanceName() const {
  // The copy is made while the lock is held, so a reader never meets a name that setInstanceName
  // is still writing.
  std::lock_guard<std::mutex> hold(nameLock);
  return instanceName;
}

void HttpBridge::setInstanceName(const MBasicString& name) {
  std::lock_guard<std::mutex> hold(nameLock);
  instanceName = name;
}

void HttpBridge::setOperationTimeout(int milliseconds) {
  // A negative value restores the default; zero is kept and means no waiting at all.
  operationTimeout = milliseconds < 0 ? DEFAULT_OPERATION_TIMEOUT : milliseconds;
}

void HttpBridge::setNumberOfOperationRetries(int count) {
  // A negative count is ignored and the former one stays; zero means that a timeout is not
  // followed by another send.
  if (count >= 0) retries = count;
}

void HttpBridge::setServerVersion(int version) {
  // Other version numbers leave serverClass as it is.
  if (version == KovRepoFactory::REMOTE_CLASS_322) serverClass = 1;
}

void HttpBridge::setVersion(KovRepoVersion* version) {
  if (version == nullptr) return;
  // requests is shared by the threads that build documents, so its settings change only under the
  // lock that call holds while building.
  std::lock_guard<std::mutex> hold(builderLock);
  requests.setVersion(version->shortString());
}

int HttpBridge::addClient(CommitListener& listener) {
  // Only an MExtendedClient is kept; another kind of listener is ignored, and 0 comes back either
  // way. There is one place for a client, so a later one replaces the earlier. The bridge does not
  // own it and never deletes it.
  MExtendedClient* extended = dynamic_cast<MExtendedClient*>(&listener);
  if (extended != nullptr) {
    std::lock_guard<std::mutex> hold(threadLock);
    client = extended;
  }
  return 0;
}

// The argument is not compared: whichever client is set gets dropped. The notice thread goes on
// running without one.
void HttpBridge::removeClient(CommitListener&) {
  CommitNotifyThread* notifier = nullptr;
  {
    std::lock_guard<std::mutex> hold(threadLock);
    client = nullptr;
    notifier = commitThread;
  }
  // Not under threadLock: a delivery under way may run operations of this bridge.
  if (notifier != nullptr) notifier->clearClient();
}

// The lock covers just the reading of the pointer. Callers use the client after it is released, so
// the client has to stay alive while operations that need it are running.
MExtendedClient* HttpBridge::currentClient() {
  std::lock_guard<std::mutex> hold(threadLock);
  return client;
}

// Several operations call this while building, with builderLock already held. The order is
// therefore builderLock, then threadLock; code that holds threadLock must not go on to take
// builderLock. Without a client the result is null and the request is built with no statement.
const kovSecStatement* HttpBridge::clientStatement() {
  MExtendedClient* target = currentClient();
  return target != nullptr ? static_cast<const kovSecStatement*>(target->getAuthStatement()) : nullptr;
}

// Allows four seconds for each added, modified or deleted node, but never less than the operation
// timeout. With a timeout of 30000, 10 changes give 40000 milliseconds, while 2 changes come to
// 8000 and get 30000.
int HttpBridge::commitTimeout(const KovRepoCommitData& record) const {
  const long changes = static_cast<long>(record.getAdded().size()) + record.getModified().size() +
                       record.getDeleted().size();
  const long perChange = changes * 4000;
  const int limit = operationTimeout;
  return perChange > limit ? static_cast<int>(perChange) : limit;
}

// ---- requests ----------------------------------------------------------------------------

template <class Build>
void* HttpBridge::call(int op, Build build, int timeoutMs) {
  // The way of nearly all operations: draw a context number, let build write it into a document,
  // and send that. The number comes first because the answer is matched to the request by it.
  const int context = nextContext();
  MBasicString document;
  {
    // Held for the building only. Keeping it during the network wait would block other threads'
    // requests, and sendRequest takes it again itself when the commit count changes.
    std::lock_guard<std::mutex> hold(builderLock);
    document = build(context);
  }
  // A negative timeout, as when an operation passes none, stands for the current operation
  // timeout; zero is passed on as zero.
  return sendRequest(document, context, timeoutMs < 0 ? static_cast<int>(operationTimeout) : timeoutMs, op);
}

// Sends a document until it gets a reply or a failure that cannot be mended. A stale commit count
// is corrected once, a timeout is followed by another send while retries last, and an expired
// statement is handed to renew. Resends edit the finished text, so build runs just once per call.
// Null means that the bridge is closing or that no result came.
void* HttpBridge::sendRequest(MBasicString document, int context, int timeoutMs, int op) {
  Inside guard(*this);
  if (!guard.entered()) return nullptr;
  std::unique_ptr<KovRepoCommitData> record;
  // Whatever record a reply left behind goes with this call, however it ends.
  struct Release {
    std::unique_ptr<KovRepoCommitData>& record;
    ~Release() { HttpRemote::freeRecord(record); }
  } release{record};
  try {
    // Shared by stale counts and timeouts. With retries at 2 and nothing but timeouts, the
    // document goes out three times and the third failure is thrown. A stale count uses up one of
    // these, and one that follows a timeout is thrown at once.
    int failures = 0;
    for (;;) {
      try {
        return sendWireRequest(document, context, timeoutMs, op, record);
      } catch (CommitDataOutofSyncException& e) {
        if (++failures != 1) throw;
        const int count = e.getCommitCnt();
        {
          std::lock_guard<std::mutex> hold(builderLock);
          // Documents built from now on start with the server's count; the one in hand already
          // holds the old number and is corrected separately below.
          requests.setCommitCount(count);
        }
        document = HttpRemote::updateElement(document, HttpRemote::COMMIT_COUNT, count);
        document = HttpRemote::updateElement(document, count);
        // The client hears of the changes it missed before the request goes out again. This also
        // clears record for the next reply to fill.
        notifyClient(record);
        // The failure itself brought the number asked for, so nothing needs sending again. It goes
        // on the heap because getCommitCnt takes ownership of the result.
        if (op == Remote::GET_COMMIT_COUNT) return new int(count);
      } catch (RepoTimeoutException&) {
        // A commit is not sent again after a timeout, since the server may have carried it out
        // although no answer came; a resend could then apply it twice.
        if (op == Remote::COMMIT || ++failures > retries) throw;
      } catch (RepoSecurityAuthenticationExpiredException&) {
        // The renewal request itself is not renewed: its caller reports the failure.
        if (op == Remote::GET_AUTHENTICATION_STATEMENT || currentClient() == nullptr) throw;
        return renew(document, timeoutMs, op, record);
      }
      // With a fresh number, a late answer to the earlier attempt matches no waiting request and
      // cannot be taken for the answer to this one.
      context = nextContext();
      document = HttpRemote::updateElement(document, HttpRemote::CONTEXT, context);
    }
  } catch (CommitDataOutofSyncException& e) {
    // The record the exception points at goes with this call.
    throw CommitDataOutofSyncException(e.getCommitCnt(), nullptr);
  }
}

// Logs in again with the client's user and password, puts the new statement into the refused
// document and sends that once more. Failure to get a statement ends in RepoSecurityException, so
// the caller can tell it from a failure of the operation itself.
void* HttpBridge::renew(MBasicString document, int timeoutMs, int op, std::unique_ptr<KovRepoCommitData>& record) {
  MExtendedClient* target = currentClient();
  if (target == nullptr) throw RepoSecurityException(kRenewalFailed);
  const int renewalContext = nextContext();
  const char* password = target->getPassword();
  const MBasicString user = target->getUser().toString();
  void* statement = nullptr;
  try {
    MBasicString renewal;
    {
      std::lock_guard<std::mutex> hold(builderLock);
      // A client without a password sends an empty one, as the builder is never given a null
      // pointer here.
      renewal = requests.getAuthStatementReq(user, password != nullptr ? password : "", renewalContext);
    }
    // Nested in the sendRequest that called renew, but it cannot recurse further: an expired
    // statement on this operation code is thrown and not renewed.
    statement = sendRequest(renewal, renewalContext, operationTimeout, Remote::GET_AUTHENTICATION_STATEMENT);
  } catch (RepoException& e) {
    // Turns timeouts and server errors of the login into one exception type, with the reason after
    // the colon.
    throw RepoSecurityException(MBasicString(kRenewalFailed) + " : " + e.getMessage());
  }
  // No exception but no statement either, for instance because the bridge began to close during
  // the login.
  if (statement == nullptr) throw RepoSecurityException(kRenewalFailed);
  const int context = nextContext();
  // A request that went without a statement (a client id's, a skeleton's) takes the new
  // one along: a server that asked for a login wants to know who sends it.
  document = withStatement(document, static_cast<const kovSecStatement*>(statement));
  document = HttpRemote::updateElement(document, HttpRemote::CONTEXT, context);
  // Done after the document is finished, since from here on the statement is in the client's hands
  // and this method does not touch it again. Later operations pick it up through the client.
  target->setAuthStatement(statement);
  try {
    // Goes straight to the single exchange and not back through the loop, so a second refusal ends
    // the attempt instead of starting another login. A timeout here is not followed by a resend
    // either.
    return sendWireRequest(document, context, timeoutMs, op, record);
  } catch (RepoSecurityAuthenticationExpiredException&) {
    throw RepoSecurityException(kRenewalFailed);
  }
}

// Tells the client on the calling thread, in contrast to the records from heartbeats, which go
// through the notice thread. No lock of the bridge is taken here around the call, so the client
// may run operations from it.
void HttpBridge::notifyClient(std::unique_ptr<KovRepoCommitData>& record) {
  MExtendedClient* target = currentClient();
  if (target != nullptr && record != nullptr) {
    KovRepoCommitData copy(*record);
    target->commitNotify(copy);
  }
  // Reached without a client too, so that a record nobody wanted does not stay behind for the next
  // attempt.
  HttpRemote::freeRecord(record);
}

// Carries out one exchange: enter the request in pending, send it, take it out again and turn the
// reply into the object that belongs to op. If getReply throws, record may hold commit data, which
// the caller has to release.
void* HttpBridge::sendWireRequest(const MBasicString& document, int context, int timeoutMs, int op,
                                  std::unique_ptr<KovRepoCommitData>& record) {
  Inside guard(*this);
  if (!guard.entered()) return nullptr;
  std::unique_ptr<Req> request(new Req(*manager));
  // Set before the request becomes visible in pending, so deliver can match it from the first
  // moment.
  request->context = context;
  {
    std::lock_guard<std::mutex> hold(requestLock);
    // Entered before the document is posted, since the answer may come back before the post has
    // returned.
    pending.push_back(request.get());
  }
  MBasicString reply;
  try {
    reply = request->send(document, context, timeoutMs);
  } catch (...) {
    // pending holds plain pointers and the request dies with this call, so it must be taken out on
    // failure too. Waiting for requestLock also lets a deliver that is just using the request
    // finish first.
    std::lock_guard<std::mutex> hold(requestLock);
    pending.remove(request.get());
    throw;
  }
  {
    std::lock_guard<std::mutex> hold(requestLock);
    pending.remove(request.get());
  }
  // Not reached when send throws, so a timeout or transport error leaves the former time in place.
  lastResponseTime = static_cast<long>(std::time(nullptr));
  // send returns an empty text only for an abandoned request; other empty answers have already
  // become exceptions.
  if (reply.empty()) return nullptr;
  return HttpRemote::getReply(reply, op, record);
}

// Hands an answer from a manager thread to the request that waits for it. With contexts 7 and 8
// pending, an answer for 8 passes over 7 and wakes 8; a second one for 8 is refused by answer and
// dropped, as is one whose request has already timed out.
void HttpBridge::deliver(const MBasicString& reply, const MBasicString& failure, int context) {
  if (context == -1) return;
  // Held while the request's own lock is taken inside answer. The destructor uses the same order
  // with abandon, and new code must keep to it to avoid a deadlock.
  std::lock_guard<std::mutex> hold(requestLock);
  for (Req* record : pending) {
    if (record->context == context && record->answer(reply, failure)) return;
  }
}

// The empty failure text is what tells send to treat the reply as good.
void HttpBridge::result(const MBasicString& reply, int context) { deliver(reply, MBasicString(), context); }

// An empty message would leave both texts empty, which send reports as a timeout.
void HttpBridge::error(const MBasicString& message, int context) { deliver(MBasicString(), message, context); }

// ---- operations --------------------------------------------------------------------------

MBasicString HttpBridge::getClientId(const MBasicString& user, int accessType) {
  // Capturing by reference is sound here and in the operations below, because call runs the
  // builder before it returns and does not keep it.
  std::unique_ptr<MBasicString> id(static_cast<MBasicString*>(call(Remote::GET_CLIENT_ID, [&](int context) {
    return requests.getClientIdRequest(Remote::GET_CLIENT_ID, user, accessType, clientStatement(), context);
  })));
  if (id == nullptr) throw RepoException("Failed to retrieve client id for user " + user);
  return *id;
}

void HttpBridge::dropClientId(const MBasicString& clientId, int accessType) {
  // Only repository failures are swallowed; other exceptions still reach the caller.
  try {
    call(Remote::DROP_CLIENT_ID, [&](int context) {
      return requests.getClientIdRequest(Remote::DROP_CLIENT_ID, clientId, accessType, context);
    });
  } catch (RepoException&) {
    // The server forgets the id by itself once its heartbeats stop.
  }
}

// Keeps the client id alive and collects what others have committed. A reply may bring a record of
// changes, which is queued for the notice thread so that the client handles it there and not
// within the heartbeat.
void HttpBridge::clientHeartbeat(const MBasicString& clientId) {
  try {
    std::unique_ptr<KovRepoCommitData> record(static_cast<KovRepoCommitData*>(
        call(HttpRemote::HEARTBEAT_OP, [&](int context) { return requests.getHeartbeatReq(clientId, context); })));
    if (record == nullptr) return;
    std::lock_guard<std::mutex> hold(threadLock);
    // The thread is started with the first record, so a bridge that receives none never has one.
    // It is given the client that is set at that moment.
    if (commitThread == nullptr) {
      commitThread = new CommitNotifyThread(client);
      commitThread->start();
    }
    // release gives up ownership; from here on the record is the notice thread's to delete.
    commitThread->addMsg(record.release());
  } catch (RepoException&) {
    // The next heartbeat tries again.
  }
}

SkeletonInfo* HttpBridge::fetchSkeleton() {
  // Sends an empty client id and the client's current statement. The bridge keeps no hold on the
  // result, so freeing it falls to the caller, as with the lists returned by the operations below.
  return required<SkeletonInfo>(call(Remote::FETCH_SKELETON,
                                     [&](int context) {
                                       return requests.getBasicReq(Remote::FETCH_SKELETON, MBasicString(),
                                                                   clientStatement(), context);
                                     }),
                                "Fetch Skeleton failed");
}

MList<Node*>* HttpBridge::reserveDir(int parentId, const MList<MBasicString>& names,
                                     MList<PermissionInfo*>* permissions, const MBasicString& clientId,
                                     void* statement) {
  // names are reserved under the one parent given by id; reserveObj differs just in the operation
  // code and the message.
  return required<MList<Node*>>(call(Remote::RESERVE_DIR,
                                     [&](int context) {
                                       return requests.getReserveNodeReq(Remote::RESERVE_DIR, parentId, names,
                                                                         clientId, permissions,
                                                                         statementOf(statement), context);
                                     }),
                                "reserveDir failed");
}

MList<Node*>* HttpBridge::reserveObj(int parentId, const MList<MBasicString>& names,
                                     MList<PermissionInfo*>* permissions, const MBasicString& clientId,
                                     void* statement) {
  return required<MList<Node*>>(call(Remote::RESERVE_OBJ,
                                     [&](int context) {
                                       return requests.getReserveNodeReq(Remote::RESERVE_OBJ, parentId, names,
                                                                         clientId, permissions,
                                                                         statementOf(statement), context);
                                     }),
                                "reserveObj failed");
}

MList<Node*>* HttpBridge::reserveDirs(const MList<MGlobalName*>& names, const MBasicString& clientId,
                                      void* statement) {
  // Takes full names in place of a parent id and plain names, and no permissions.
  return required<MList<Node*>>(call(Remote::RESERVE_DIRS,
                                     [&](int context) {
                                       return requests.getReserveNodesReq(Remote::RESERVE_DIRS, names, clientId,
                                                                          statementOf(statement), context);
                                     }),
                                "reserveDir failed");
}

MList<Node*>* HttpBridge::reserveObjs(const MList<MGlobalName*>& names, const MBasicString& clientId,
                                      void* statement) {
  return required<MList<Node*>>(call(Remote::RESERVE_OBJS,
                                     [&](int context) {
                                       return requests.getReserveNodesReq(Remote::RESERVE_OBJS, names, clientId,
                                                                          statementOf(statement), context);
                                     }),
                                "reserveObj failed");
}

MList<Node*>* HttpBridge::lockNode(int id, unsigned char recursive, const MBasicString& clientId, void* statement,
                                   unsigned char lockDirs, unsigned char lockRuleRecursively) {
  // A null result is passed on instead of becoming an exception, so the caller has to test for it.
  return static_cast<MList<Node*>*>(call(Remote::LOCK_NODE, [&](int context) {
    return requests.getLockNodeReq(id, recursive, clientId, lockDirs, lockRuleRecursively, statementOf(statement),
                                   context);
  }));
}

void HttpBridge::lockNodes(const MList<int>& ids, const MBasicString& clientId, void* statement) {
  // There is no result to look at: a refusal by the server reaches the caller as an exception.
  call(Remote::LOCK_NODE_LIST,
       [&](int context) { return requests.getLockNodesReq(clientId, ids, statementOf(statement), context); });
}

MList<int>* HttpBridge::fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs) {
  // ids must point at count numbers. They are needed only while the document is built, since a
  // resend works on the text.
  return required<MList<int>>(
      call(Remote::FETCH_REF_IDS,
           [&](int context) { return requests.getFetchRedIdsReq(ids, count, recursive, chaseRefs, context); }),
      "fetchRefIds failed");
}

MList<Node*>* HttpBridge::fetchNodes(MList<int>& ids, unsigned char withData, void* statement) {
  return required<MList<Node*>>(
      call(Remote::FETCH_NODES,
           [&](int context) { return requests.getFetchNodesReq(ids, withData, statementOf(statement), context); }),
      "fetchNodes failed");
}

MList<Node*>* HttpBridge::fetchNodes(const MList<MGlobalName*>& names, unsigned char withData,
                                     unsigned char missingAsNull, void* statement) {
  // Uses its own operation code, as the server is asked by name here and by id in the overload
  // above.
  return required<MList<Node*>>(call(Remote::FETCH_NODES_BY_NAME,
                                     [&](int context) {
                                       return requests.getFetchNodesReq(names, withData, missingAsNull,
                                                                        statementOf(statement), context);
                                     }),
                                "fetchNodes failed");
}

MList<Node*>* HttpBridge::fetchNode(const MGlobalName& name, unsigned char withData, void* statement) {
  // The reply is a list even though a single name was asked for.
  return required<MList<Node*>>(
      call(Remote::FETCH_NODE_BY_NAME,
           [&](int context) { return requests.getFetchNodeReq(name, withData, statementOf(statement), context); }),
      "fetchNode failed");
}

MList<Node*>* HttpBridge::fetchNodeAndParents(MGlobalName& name, int missingLevels, void* statement) {
  return required<MList<Node*>>(call(Remote::FETCH_NODE_AND_PARENTS,
                                     [&](int context) {
                                       return requests.getfetchNodeAndParentsReq(name, missingLevels,
                                                                                 statementOf(statement), context);
                                     }),
                                "fetchNodeAndParents failed");
}

MList<Node*>* HttpBridge::fetchNodeAndParents(int id, void* statement) {
  // The overload above finds the node by name and tells how many levels are missing; this one
  // sends nothing but the id.
  return required<MList<Node*>>(
      call(Remote::FETCH_NODE_AND_PARENTS_BY_ID,
           [&](int context) { return requests.getFetchNodeAndParentsReq(id, statementOf(statement), context); }),
      "fetchNodeAndParents failed");
}

MList<MGlobalName>* HttpBridge::fetchNodeNames(MList<int>& ids, void* statement) {
  return required<MList<MGlobalName>>(
      call(Remote::FETCH_NODE_NAMES,
           [&](int context) { return requests.getFetchNodeNamesReq(ids, statementOf(statement), context); }),
      "fetchNodeNames failed");
}

MList<MGlobalName>* HttpBridge::fetchIndividualNodeNames(MList<int>& ids, void* statement) {
  return required<MList<MGlobalName>>(call(Remote::FETCH_INDIVIDUAL_NODE_NAMES,
                                           [&](int context) {
                                             return requests.getFetchIndividualNodeNamesReq(
                                                 ids, statementOf(statement), context);
                                           }),
                                      "fetchIndividualNodeNames failed");
}

MList<Node*>* HttpBridge::fetchMissingParents(MList<int>& nodes, MList<int>& parents, void* statement) {
  return required<MList<Node*>>(call(Remote::FETCH_MISSING_PARENTS,
                                     [&](int context) {
                                       return requests.getfetchMissingParentsReq(nodes, parents,
                                                                                 statementOf(statement), context);
                                     }),
                                "fetchMissingParents failed");
}

MList<Node*>* HttpBridge::fetchMissingChildren(int parentId, MList<int>& ids, unsigned char withData,
                                               void* statement) {
  return required<MList<Node*>>(call(Remote::FETCH_MISSING_CHILDREN,
                                     [&](int context) {
                                       return requests.getFetchMissingChildrenReq(parentId, ids, withData,
                                                                                  statementOf(statement), context);
                                     }),
                                "fetchMissingChildren failed");
}

CommitInfo* HttpBridge::commit(KovRepoCommitData& record, unsigned char holdLockOnNodes, void* statement) {
  // The time limit grows with the size of the record. A timeout is final, but a stale commit count
  // leads to one more send after the client has been told of the changes it missed.
  return static_cast<CommitInfo*>(call(
      Remote::COMMIT,
      [&](int context) { return requests.getCommitReq(record, holdLockOnNodes, statementOf(statement), context); },
      commitTimeout(record)));
}

SkeletonInfo* HttpBridge::rollback(const MBasicString& clientId, void* statement) {
  // Null is passed on to the caller, unlike in fetchSkeleton, which throws.
  return static_cast<SkeletonInfo*>(call(Remote::ROLLBACK, [&](int context) {
    return requests.getBasicReq(Remote::ROLLBACK, clientId, statementOf(statement), context);
  }));
}

int HttpBridge::getCommitCnt() const {
  // Asking the server draws a context number and updates shared state, which a const method may
  // not do directly.
  HttpBridge& self = const_cast<HttpBridge&>(*this);
  std::unique_ptr<int> count(static_cast<int*>(self.call(Remote::GET_COMMIT_COUNT, [&](int context) {
    return self.requests.getBasicReq(Remote::GET_COMMIT_COUNT, MBasicString(), nullptr, context);
  })));
  if (count == nullptr) throw RepoException("Failed to get commit count");
  std::lock_guard<std::mutex> hold(self.builderLock);
  // Keeps the builder in step, so that the next requests carry the count just learned.
  self.requests.setCommitCount(*count);
  return *count;
}

int HttpBridge::checkRootSecurity(const MBasicString&, void* statement) {
  std::unique_ptr<int> answer(static_cast<int*>(call(Remote::CHECK_ROOT_SECURITY, [&](int context) {
    return requests.getCheckRootSecurityReq(statementOf(statement), context);
  })));
  return 1;
}

void HttpBridge::lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) {
  call(Remote::LOCK_GLOBAL_VAR, [&](int context) {
    return requests.getGeneralGlobalVarReq(Remote::LOCK_GLOBAL_VAR, name, clientId, statementOf(statement), context);
  });
}

MList<GlobalVar>* HttpBridge::getAllGlobalVarVals(const MBasicString& clientId) {
  try {
    // The exception test below compares the first 17 characters, the length of "Unknown
    // operation", so whatever the server adds after those words does not matter. Null then means
    // that there are no global variables to be had.
    return static_cast<MList<GlobalVar>*>(call(Remote::GET_ALL_GLOBAL_VAR_VALS, [&](int context) {
      return requests.getGetAllGlobalReq(Remote::GET_ALL_GLOBAL_VAR_VALS, clientId, context, clientStatement());
    }));
  } catch (RepoException& e) {
    // A server that keeps no global variables does not know the operation.
    if (std::strncmp(e.getMessage().c_str(), "Unknown operation", 17) == 0) return nullptr;
    // Passes the text on but not the type: a RepoTimeoutException, for example, leaves here as a
    // plain RepoException.
    throw RepoException(e.getMessage());
  }
}

MList<MBasicString>* HttpBridge::getAllGlobalVars(const MBasicString& clientId) {
  return static_cast<MList<MBasicString>*>(call(Remote::GET_ALL_GLOBAL_VARS, [&](int context) {
    return requests.getGetAllGlobalReq(Remote::GET_ALL_GLOBAL_VARS, clientId, context);
  }));
}

MBasicString HttpBridge::getGlobalVar(const MBasicString& name, const MBasicString& clientId) {
  std::unique_ptr<GlobalVar> variable(static_cast<GlobalVar*>(call(Remote::GET_GLOBAL_VAR, [&](int context) {
    return requests.getGeneralGlobalVarReq(Remote::GET_GLOBAL_VAR, name, clientId, nullptr, context);
  })));
  // An absent variable and one with an empty value look the same to the caller.
  return variable != nullptr ? variable->getValue() : MBasicString();
}

void HttpBridge::removeGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) {
  call(Remote::REMOVE_GLOBAL_VAR, [&](int context) {
    return requests.getGeneralGlobalVarReq(Remote::REMOVE_GLOBAL_VAR, name, clientId, statementOf(statement),
                                           context);
  });
}

void HttpBridge::setGlobalVar(const MBasicString& name, const MBasicString& value, void* statement,
                              const MBasicString& clientId) {
  call(Remote::SET_GLOBAL_VAR, [&](int context) {
    return requests.getSetGlobalVarReq(name, value, clientId, statementOf(statement), context);
  });
}

MList<Node*>* HttpBridge::checkExists(const MBasicString& name, const MBasicString& user) {
  // No message is thrown for a null result; the caller gets it as it is.
  return static_cast<MList<Node*>*>(
      call(Remote::CHECK_EXISTS, [&](int context) { return requests.getCheckExistsReq(name, user, context); }));
}

bool HttpBridge::isAuthorized(const MBasicString& resource, void*) {
  void* answer = call(Remote::IS_AUTHORIZED, [&](int context) {
    // Puts the document together by hand: the opening, the resource element, then the closing
    // part, which has to come last. As this runs inside call, builderLock protects requests here
    // too.
    MBasicString document = requests.startDataMgmtRequest(Remote::IS_AUTHORIZED, context, nullptr);
    document += HttpRemote::createElement(Remote::RESOURCE, resource);
    document += HttpRemote::END_REQUEST;
    return document;
  });
  // No reply to this operation carries a result.
  return answer != nullptr;
}
