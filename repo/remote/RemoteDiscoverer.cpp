/*
 * Finds repository servers and instances on the bus and watches heartbeats while requests wait. A
 * discovery sends one request and gathers for a set time; the bus calls onMsg for each message,
 * which filters out heartbeats and notices, and dispatch hands the rest to a handler by operation
 * number. Handlers fill lists that the waiting call returns. watcherLock guards the watcher and
 * its listener, listLock the result lists, and the listener must not be deleted under watcherLock,
 * because its deletion waits for a running callback.
 */
#include "repo/RemoteDiscoverer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/NvkQvListener.h"
#include "KovUtil/NvkQvRequestReplySender.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "message/MMessageRaise.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/RepoException.h"
#include "repo/heartbeatNotifyThread.h"
#include "kovsec/kovSecStatement.h"

#include <cstdlib>
#include <memory>

namespace {

const char kHeartbeatSubject[] = "com.kovra.repo.serverHeartbeat.>";
const char kDefaultRequestSubjectPrefix[] = "com.kovra.repo";
const char kDefaultInstanceVersion[] = "5.0.0";
const char kDefaultDaemonPort[] = "7500";
const char kRemoteType[] = "remoteQV";

// Message fields carry $ where property keys have a dot: cfg$userName becomes cfg.userName.
MBasicString keyOf(const char* fieldName) {
  MBasicString key(fieldName);
  for (unsigned int i = 0; i < key.length(); ++i) {
    if (key[i] == '$') key[i] = '.';
  }
  return key;
}

// The bus timers of discoveries and single requests wait whole seconds: a time-out of
// 1000 ms or more is cut to them; a shorter one waits its milliseconds.
unsigned long gatherMilliseconds(int timeout) {
  // Never 0, which would gather for ever.
  if (timeout <= 0) return 1;
  return RemoteDiscoverer::timerMilliseconds(timeout);
}

kovqvMsg* discoveryRequest(int op) {
  // Each step runs only if the one before it succeeded, so the status raised is that of the first
  // failure. The owner destroys a half-built request.
  MQvMsgOwner request;
  kovqv_status status = createQvMsg(request);
  if (status == KOVQV_OK) status = kovqvMsg_AddStringEx(request.get(), "clientVersion", KovRepoBanner::version.shortString().c_str(), 0);
  if (status == KOVQV_OK) status = kovqvMsg_AddI32Ex(request.get(), "op", op, 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
  return request.release();
}

}  // namespace

// Gives 2500 as 2000, 999 as 999, and 0 for zero or a negative time-out. Callers for whom 0 would
// mean no limit have to catch it first, as gatherMilliseconds does.
unsigned long RemoteDiscoverer::timerMilliseconds(int timeout) {
  if (timeout <= 0) return 0;
  if (timeout < 1000) return static_cast<unsigned long>(timeout);
  return static_cast<unsigned long>(timeout / 1000) * 1000;
}

// ---- construction ------------------------------------------------------------------------

MBasicString RemoteDiscoverer::daemonFor(const MBasicString& daemon, const MBasicString& host,
                                         const MBasicString& port) {
  if (!daemon.empty()) return daemon;
  const MBasicString usedPort = port.empty() ? MBasicString(kDefaultDaemonPort) : port;
  const bool local = MStrUtil::equalsIgnoreCase(host.c_str(), "localhost") || host == "127.0.0.1";
  if (host.empty() || local) return "tcp:" + usedPort;
  return "tcp:" + host + ":" + usedPort;
}

NvkQvRequestReplySession* RemoteDiscoverer::generateSession(const MBasicString& service, const MBasicString& network,
                                                            const MBasicString& daemon, const MBasicString& host,
                                                            const MBasicString& port) {
  const MBasicString used = daemonFor(daemon, host, port);
  // The session's constructor reports through this status, so it has to be checked before the
  // session is handed out; a failed session is freed by its owner.
  kovqv_status status = KOVQV_OK;
  std::unique_ptr<NvkQvRequestReplySession> session(
      new NvkQvRequestReplySession(&status, service.c_str(), network.c_str(), used.c_str()));
  if (status != KOVQV_OK) {
    throw OperationFailedException(MBasicString("error creating discoverer ") + "network session" + "\n");
  }
  return session.release();
}

// Only sets fields and opens nothing. The other constructors delegate to it, so the pointers the
// destructor tests are already null if start throws.
RemoteDiscoverer::RemoteDiscoverer(const MBasicString& user, const MBasicString& subject, int discovery, int management)
    : session(nullptr),
      discoverySubject(subject),
      discoveryTimeout(discovery),
      managementTimeout(management),
      userName(user),
      lastInstances(nullptr),
      currentRequest(nullptr),
      settled(false),
      watcher(nullptr),
      heartbeatListener(nullptr),
      dropAsked(false) {}

RemoteDiscoverer::RemoteDiscoverer(const MBasicString& user, const MBasicString& subject, const MBasicString& service,
                                   const MBasicString& network, const MBasicString& daemon, const MBasicString& host,
                                   const MBasicString& port, int discovery, int management, int heartbeatInterval)
    : RemoteDiscoverer(user, subject, discovery, management) {
  start(generateSession(service, network, daemon, host, port), heartbeatInterval);
}

RemoteDiscoverer::RemoteDiscoverer(const MBasicString& user, const MBasicString& subject, const MBasicString& host,
                                   const MBasicString& port, int discovery, int management, int heartbeatInterval)
    : RemoteDiscoverer(user, subject, discovery, management) {
  start(generateSession(port, host, MBasicString(), host, port), heartbeatInterval);
}

void RemoteDiscoverer::start(NvkQvRequestReplySession* opened, int heartbeatInterval) {
  // The hold taken by lock() belongs to this object and is given back once, by the destructor or
  // by the failure path below.
  session = opened;
  session->lock();
  try {
    // Without the listener heartbeats are not seen; the watcher then gives a request up
    // after two intervals unless it is answered first. The first heartbeat can arrive
    // before the listener is handed back: its callback reads both under the lock.
    // Nothing else of this discoverer listens yet, so no callback holds the lock meanwhile.
    std::lock_guard<std::mutex> hold(watcherLock);
    heartbeatListener = session->newListener(this, kHeartbeatSubject);
    watcher = new heartbeatNotifyThread(heartbeatInterval);
    watcher->start();
  } catch (...) {
    // The destructor runs next (the constructor it delegated to has ended): it finds
    // nothing to give back.
    delete heartbeatListener;
    // The guard of the try block has been released by now, so the deletion above did not wait for
    // a callback while holding watcherLock.
    heartbeatListener = nullptr;
    delete watcher;
    watcher = nullptr;
    session->unlock();
    session = nullptr;
    throw;
  }
}

// The watcher and listener go first, so that no heartbeat callback runs while the session and the
// lists are taken down. The server descriptions are owned here, which ends the life of the
// pointers discoverServers returned.
RemoteDiscoverer::~RemoteDiscoverer() {
  dropWatcher();
  if (session != nullptr) session->unlock();
  {
    std::lock_guard<std::mutex> hold(listLock);
    for (KovRepoServerInfo* server : servers) delete server;
    servers.clear();
  }
  clearReplyStatements();
}

// Both parts are needed: a watcher without its listener would see no heartbeats.
bool RemoteDiscoverer::hasWatcher() const {
  std::lock_guard<std::mutex> hold(watcherLock);
  return watcher != nullptr && heartbeatListener != nullptr;
}

// The pointers are taken out under the lock and deleted after it. A callback arriving in between
// finds null and leaves the watcher alone, and a second call has nothing left to delete.
void RemoteDiscoverer::dropWatcher() {
  heartbeatNotifyThread* oldWatcher = nullptr;
  NvkQvListener* oldListener = nullptr;
  {
    std::lock_guard<std::mutex> hold(watcherLock);
    oldWatcher = watcher;
    oldListener = heartbeatListener;
    watcher = nullptr;
    heartbeatListener = nullptr;
  }
  // Outside the lock: the listener's deletion waits for a callback that may be waiting
  // for the lock.
  delete oldListener;
  // The listener is gone by now, so no further heartbeat is queued while the watcher's thread
  // stops.
  if (oldWatcher != nullptr) oldWatcher->stop();
  delete oldWatcher;
}

// Runs after a discovery has ended, not in the handler that sets the flag: that handler runs
// inside a bus callback, where deleting the listener could wait for itself. The lock is recursive,
// so a thread that already holds it can come through here.
void RemoteDiscoverer::dropWatcherIfAsked() {
  if (!dropAsked) return;
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  dropWatcher();
}

// ---- routing -----------------------------------------------------------------------------

void RemoteDiscoverer::onMsg(kovqvEvent event, kovqvMsg* message, void* closure) {
  // The closure has to be the discoverer itself, since the cast cannot check it.
  if (closure != nullptr) static_cast<RemoteDiscoverer*>(closure)->onMsg(event, message);
}

void RemoteDiscoverer::onMsg(kovqvEvent, kovqvMsg* message) {
  if (message != nullptr) dispatch(message);
}

// Sorts messages before dispatch. Those from the heartbeat listener go to the watcher and end
// here. With a watcher, its onReply decides and only an answer goes on; without one, a message
// with a startRequest text is a notice and is dropped.
void RemoteDiscoverer::onMsg(kovqvEvent event, kovqvMsg* message, NvkQvSessionCommand*) {
  if (message == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(watcherLock);
    if (heartbeatListener != nullptr && event == heartbeatListener->getListener()) {
      // Read on the watcher's thread, so it must outlive this callback.
      if (watcher != nullptr && kovqvMsg_Detach(message) == KOVQV_OK) watcher->addMsg(message);
      return;
    }
    if (watcher != nullptr) {
      const heartbeatNotifyThread::ReplyKind kind = watcher->onReply(message);
      if (kind != heartbeatNotifyThread::REPLY_ANSWER) return;
    } else {
      const char* notice = nullptr;
      if (kovqvMsg_GetStringEx(message, "startRequest", &notice, 0) == KOVQV_OK) return;
    }
  }
  // Called after watcherLock is released, because dispatch and the server handler take the same
  // non-recursive mutex and would block for ever.
  dispatch(message);
}

void RemoteDiscoverer::dispatch(kovqvMsg* message) {
  // Messages without a readable operation give -1 and, like unknown numbers, match no case and are
  // dropped.
  switch (getOp(message)) {
    case 2:
      handleInstanceDiscoverReply(message);
      break;
    case 6:
      handleServerDiscoverReply(message);
      break;
    case 4:
    case 8:
    case 10:
    case 12:
    case 14:
    case 16:
    case 18:
    case 32:
    case 33: {
      {
        // The inner block ends the lock before the reply is handled, so the handler may take it
        // again.
        std::lock_guard<std::mutex> hold(watcherLock);
        if (watcher != nullptr) watcher->clearServerId();
      }
      handleInstanceMgmtReply(message);
      break;
    }
    default:
      break;
  }
}

int RemoteDiscoverer::getOp(const kovqvMsg* message) {
  int32_t op = 0;
  if (message == nullptr || kovqvMsg_GetI32Ex(message, "op", &op, 0) != KOVQV_OK) return -1;
  return op;
}

// ---- discovery ---------------------------------------------------------------------------

kovqvMsg* RemoteDiscoverer::makeInstanceDiscoverRequest() { return discoveryRequest(1); }

// Operation 5 is answered with 6, as operation 1 is with 2; dispatch tells the two kinds of
// discovery apart by these numbers.
kovqvMsg* RemoteDiscoverer::makeServerDiscoverRequest() { return discoveryRequest(5); }

// Takes over the request and destroys it on every way out. The replies do not come back through
// this method: the sender delivers them to this object's onMsg, whose handlers fill the lists. The
// failure text is used both when no sender can be made and when sending fails.
void RemoteDiscoverer::gather(const MBasicString& subject, kovqvMsg* request, const char* failure) {
  MQvMsgOwner owned = MQvMsgOwner::adopt(request);
  std::unique_ptr<NvkQvRequestReplySender> sender(session->newSender(subject.c_str(), nullptr));
  const kovqv_status status = sender == nullptr ? KOVQV_INVALID_SUBJECT
                                                : sender->send(owned.get(), this, gatherMilliseconds(discoveryTimeout));
  if (status != KOVQV_OK) throw OperationFailedException(MBasicString(failure));
}

MList<KovRepoInstanceInfo*>* RemoteDiscoverer::discoverInstances() {
  // Made before the list is published, so an exception here leaves nothing to undo.
  kovqvMsg* request = makeInstanceDiscoverRequest();
  std::unique_ptr<MList<KovRepoInstanceInfo*>> list(new MList<KovRepoInstanceInfo*>());
  {
    std::lock_guard<std::mutex> hold(listLock);
    // Lends the list to the reply handler for the length of the wait; the local smart pointer
    // stays its owner.
    lastInstances = list.get();
  }
  try {
    gather(discoverySubject, request, "error sending  instance discovery request\n");
  } catch (...) {
    std::lock_guard<std::mutex> hold(listLock);
    lastInstances = nullptr;
    // The list holds plain pointers, so descriptions that arrived before the failure are deleted
    // one by one. lastInstances is already null, and the lock keeps a late reply from adding more.
    for (KovRepoInstanceInfo* info : *list) delete info;
    throw;
  }
  // Waits for a handler that is just appending, so the list no longer changes once the caller has
  // it. The caller owns both the list and its descriptions.
  std::lock_guard<std::mutex> hold(listLock);
  // Replies after the wait reach no list.
  lastInstances = nullptr;
  return list.release();
}

// The returned list is a copy, but its pointers still belong to this object: they hold until the
// next call or the destructor, and the caller must not delete them.
MList<KovRepoServerInfo*> RemoteDiscoverer::discoverServers() {
  kovqvMsg* request = makeServerDiscoverRequest();
  {
    // The factory keeps copies of the descriptions of an earlier discovery.
    std::lock_guard<std::mutex> hold(listLock);
    for (KovRepoServerInfo* server : servers) delete server;
    servers.clear();
  }
  try {
    gather(SERVER_DISCOVERY_SUBJECT_NAME, request, "error sending server discovery request\n");
  } catch (...) {
    // A reply may have asked for the drop before the failure, so it is honoured on this path too.
    dropWatcherIfAsked();
    throw;
  }
  dropWatcherIfAsked();
  std::lock_guard<std::mutex> hold(listLock);
  return servers;
}

KovRepoInstanceInfo* RemoteDiscoverer::createInstanceInfo(const kovqvMsg* pairs) {
  uint32_t count = 0;
  // Null means that the pairs cannot be read or name no instance; callers then leave the entry
  // out. Otherwise the caller owns the result.
  if (pairs == nullptr || kovqvMsg_GetNumFields(pairs, &count) != KOVQV_OK) return nullptr;
  std::unique_ptr<KovRepoInstanceInfo> info(new KovRepoInstanceInfo());
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(pairs, &field, i) != KOVQV_OK || field.name == nullptr) continue;
    if (field.type != KOVQVMSG_STRING || field.data.str == nullptr) continue;
    info->setProperty(keyOf(field.name), MBasicString(field.data.str));
  }
  if (info->getName().empty()) return nullptr;
  // Defaults are filled in after the fields are read, so a prefix or version sent by the server is
  // kept and only a missing or empty one is replaced.
  if (info->getProperty(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX).empty()) {
    info->setProperty(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX, kDefaultRequestSubjectPrefix);
  }
  // Set without a test: a type sent by the server is overwritten, because this instance was found
  // through the bus.
  info->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, kRemoteType);
  if (info->getProperty(KovRepoInstanceInfo::VERSION).empty()) {
    info->setProperty(KovRepoInstanceInfo::VERSION, kDefaultInstanceVersion);
  }
  return info.release();
}

void RemoteDiscoverer::handleInstanceDiscoverReply(const kovqvMsg* message) {
  kovqvMsg* pairs = nullptr;
  if (kovqvMsg_GetMsgEx(message, "pairs", &pairs, 0) != KOVQV_OK) return;
  std::unique_ptr<KovRepoInstanceInfo> info(createInstanceInfo(pairs));
  if (!info) return;
  std::lock_guard<std::mutex> hold(listLock);
  // Ownership passes to the list only while a discovery is waiting. Otherwise the smart pointer
  // still holds the description and frees it.
  if (lastInstances != nullptr) lastInstances->append(info.release());
}

void RemoteDiscoverer::handleServerDiscoverReply(const kovqvMsg* message) {
  kovqvMsg* pairs = nullptr;
  uint32_t count = 0;
  if (kovqvMsg_GetMsgEx(message, "pairs", &pairs, 0) != KOVQV_OK || kovqvMsg_GetNumFields(pairs, &count) != KOVQV_OK) {
    return;
  }
  // Filled privately and added to the shared list at the very end, so an early return frees it and
  // no half-filled server is ever listed.
  std::unique_ptr<KovRepoServerInfo> server(new KovRepoServerInfo());
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(pairs, &field, i) != KOVQV_OK || field.name == nullptr) continue;
    const MBasicString key = keyOf(field.name);
    // Handled before the string test below, which would skip it, since this field is a boolean. It
    // is stored as text under the spelling that was sent, and a field of another type counts as
    // false.
    if (key == "ismaster" || key == "isMaster") {
      server->setProperty(key, field.type == KOVQVMSG_BOOL && field.data.boolean != 0 ? "true" : "false");
      continue;
    }
    if (field.type != KOVQVMSG_STRING || field.data.str == nullptr) continue;
    const MBasicString value(field.data.str);
    // Only a flag is set, as this runs in a bus callback: version 3.2.0 asks for the drop, 5.1.0
    // does not, and discoverServers carries it out after the wait.
    if (key == KovRepoInstanceInfo::VERSION && !value.empty()) {
      // Such servers send no heartbeats: the watcher would give every request up.
      if (KovRepoVersion(value).getMajorVersion() <= 3) dropAsked = true;
    } else if (key == KovRepoServerInfo::HEARTBEAT_INTERVAL && !value.empty()) {
      // The interval the server announces replaces the one the watcher was started with. The lock
      // is needed because dropWatcher may take the watcher away at any moment.
      std::lock_guard<std::mutex> hold(watcherLock);
      if (watcher != nullptr) watcher->setHeartbeatInterval(std::atoi(value.c_str()));
    }
    server->setProperty(key, value);
  }
  if (!userName.empty()) server->setProperty("cfg.userName", userName);

  kovqvMsg* instances = nullptr;
  // A server whose list of instances is missing or unreadable is left out altogether, though its
  // own properties were read. An empty list is accepted.
  if (kovqvMsg_GetMsgEx(message, "instances", &instances, 0) != KOVQV_OK ||
      kovqvMsg_GetNumFields(instances, &count) != KOVQV_OK) {
    return;
  }
  MList<KovRepoInstanceInfo> list;
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(instances, &field, i) != KOVQV_OK || field.type != KOVQVMSG_MSG) continue;
    std::unique_ptr<KovRepoInstanceInfo> info(createInstanceInfo(field.data.msg));
    // The list holds values, so the description is copied in and the original freed; an instance
    // without a name is skipped.
    if (info) list.append(*info);
  }
  server->setInstances(list);
  std::lock_guard<std::mutex> hold(listLock);
  servers.append(server.release());
}

// Checks the server's name before touching the instance, so after an exception info is unchanged.
// A null server is treated like one without a name, but info must not be null. The prefix is
// overwritten here, whereas createInstanceInfo sets it only when it is empty.
void RemoteDiscoverer::addInstanceInfoDefaults(KovRepoServerInfo* server, KovRepoInstanceInfo* info) {
  const MBasicString name = server != nullptr ? server->getName() : MBasicString();
  if (name.empty()) throw OperationFailedException("server information is missing server name");
  if (!KovRepoServerInfo::isValidServerName(name)) {
    throw OperationFailedException("server name \"" + name + "\" is invalid");
  }
  info->setProperty(KovRepoInstanceInfo::SERVER_NAME, name);
  info->setProperty(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX, kDefaultRequestSubjectPrefix);
}
