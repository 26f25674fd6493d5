// The cached client over the in-memory server: a local server that counts the calls
// clients make, fails on demand and can serialise callers on several threads, and the
// local-instance client with a view of its insides.
#ifndef TESTS_REPO_CLIENTFIXTURES_H
#define TESTS_REPO_CLIENTFIXTURES_H

#include "KovUtil/MMutex.h"
#include "repo/CachedRepoServer.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoCachedClient.h"
#include "repo/MRepoMemoryClient.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Overrides that build a Serial take the mutex and add to the count under their own name first,
// then test their failure switch, then call the base class. A refused call is therefore still
// counted, but it leaves the base server's state as it was.
class TestServer : public CachedRepoServer {
 public:
  // The journal may be null. It is not owned and must outlive the server, since the destructor
  // still writes to it.
  explicit TestServer(const char* name = "inst", std::vector<std::string>* journal = nullptr)
      : CachedRepoServer(name), journal(journal) {}
  ~TestServer() override {
    if (journal != nullptr) journal->push_back("delete server");
  }

  // Persisting a commit here is just applying it to the cache, so the result is whatever
  // commitCache returns.
  long commitPersistentStore(KovRepoCommitData& record, unsigned char hold) override {
    return commitCache(record, hold);
  }
  // The mode is recorded before the refusal is tested, so a refused attempt shows up both in
  // lockModes and in the count.
  void lockInstance(int mode) override {
    count("lockInstance");
    lockModes.push_back(mode);
    if (refuseInstanceLock) throw InstanceLockedException(InstanceLockInfo(getInstanceName(), "someone else"));
  }
  void unlockInstance() override {}
  void validateInstanceLock() override {}

  MBasicString getClientId(const MBasicString& user, int accessType) override {
    Serial s(*this, "getClientId");
    return CachedRepoServer::getClientId(user, accessType);
  }
  void dropClientId(const MBasicString& clientId, int accessType) override {
    Serial s(*this, "dropClientId");
    // Written before the base call and in the same journal as "delete server", so a test can check
    // that the id was dropped while the server still existed.
    if (journal != nullptr) journal->push_back("drop " + std::string(clientId.c_str()));
    CachedRepoServer::dropClientId(clientId, accessType);
  }
  SkeletonInfo* fetchSkeleton() override {
    Serial s(*this, "fetchSkeleton");
    return CachedRepoServer::fetchSkeleton();
  }
  MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override {
    Serial s(*this, "reserveDir");
    return CachedRepoServer::reserveDir(parentId, names, permissions, clientId, statement);
  }
  MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override {
    Serial s(*this, "reserveObj");
    // Thrown before the base class is reached, so the attempt is counted but reserves nothing.
    if (resetOnReserve) throw ClientResetException("reset");
    return CachedRepoServer::reserveObj(parentId, names, permissions, clientId, statement);
  }
  MList<Node*>* lockNode(int id, unsigned char recursive, const MBasicString& clientId, void* statement,
                         unsigned char lockDirs, unsigned char last) override {
    Serial s(*this, "lockNode");
    // Just the listed ids are refused; the "/x" in the exception is a fixed name, not the path of
    // the node asked for.
    if (refusedLocks.count(id) != 0) throw NodeLockedException("other", MGlobalName(MBasicString("/x")));
    return CachedRepoServer::lockNode(id, recursive, clientId, statement, lockDirs, last);
  }
  void lockNodes(const MList<int>& ids, const MBasicString& clientId, void* statement) override {
    Serial s(*this, "lockNodes");
    // One refused id fails the whole batch, even when ids does not contain it, and no lock is
    // taken through the base class.
    if (!refusedLocks.empty()) throw RepoException("cannot lock them all");
    CachedRepoServer::lockNodes(ids, clientId, statement);
  }
  MList<int>* fetchRefIds(int* ids, int n, unsigned char recursive, unsigned char chaseRefs) override {
    Serial s(*this, "fetchRefIds");
    if (resetOnFetch) throw ClientResetException("reset on fetch");
    return CachedRepoServer::fetchRefIds(ids, n, recursive, chaseRefs);
  }
  MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData, void* statement) override {
    Serial s(*this, "fetchNodes");
    return CachedRepoServer::fetchNodes(ids, withData, statement);
  }
  CommitInfo* commit(KovRepoCommitData& record, unsigned char hold, void* statement) override {
    Serial s(*this, "commit");
    return CachedRepoServer::commit(record, hold, statement);
  }
  SkeletonInfo* rollback(const MBasicString& clientId, void* statement) override {
    Serial s(*this, "rollback");
    // The base rollback does not run in this case, so the client's reservations and locks remain
    // on the server.
    if (refuseRollback) throw RepoException("rollback refused");
    return CachedRepoServer::rollback(clientId, statement);
  }
  void lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override {
    Serial s(*this, "lockGlobalVar");
    CachedRepoServer::lockGlobalVar(name, statement, clientId);
  }
  void commitNotify(const KovRepoCommitData& record) override {
    // While muted, a commit still happens but its notification stops here, which leaves clients
    // unaware of it.
    if (!muted) CachedRepoServer::commitNotify(record);
  }

  // The name must be spelled as the override passes it, such as "fetchNodes". Looking up a call
  // that was never made inserts a zero and returns it, so the lookup changes the map and needs the
  // mutex.
  int calls(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(serial);
    return counts[name];
  }

  std::vector<std::string>* journal;
  std::vector<int> lockModes;
  std::set<int> refusedLocks;
  bool refuseInstanceLock = false;
  bool refuseRollback = false;
  bool resetOnFetch = false;
  bool resetOnReserve = false;
  bool muted = false;
  // Callers on several threads take turns, as a back-end with a request lock has them.
  std::recursive_mutex serial;

 private:
  void count(const char* name) { ++counts[name]; }
  // Holds the mutex from its construction to the end of the override, base call included. The lock
  // member is initialised before the constructor body runs, so the count changes under the mutex.
  // Because the mutex is recursive, a base call that comes back into another override on the same
  // thread does not deadlock, and that inner call is counted too.
  class Serial {
   public:
    Serial(TestServer& server, const char* name) : lock(server.serial) { server.count(name); }

   private:
    std::lock_guard<std::recursive_mutex> lock;
  };
  std::map<std::string, int> counts;
};

// The local-instance client with what the tests look at; shared, it leaves the server
// alive when it goes.
class MemoryClient : public MRepoMemoryClient {
 public:
  // With shared false, the destructor below does nothing of its own and leaves the server to the
  // base class.
  explicit MemoryClient(Server* server, bool shared = false) : MRepoMemoryClient(server), shared(shared) {}
  // The order matters for a shared client: giving back the client id and leaving the server's
  // client list both need the server pointer, so detaching comes last. After that the base
  // destructor no longer has this server to act on.
  ~MemoryClient() override {
    if (!shared || server == nullptr) return;
    if (hasClientId != 0) dropClientId();
    server->removeClient(*this);
    detachServer();
  }

  MRepoNodeCache& nodeCache() { return cache; }
  bool holdsClientId() const { return hasClientId != 0; }
  int seenCommit() const { return commitNumber; }
  void setLocal(unsigned char on) { localInstance = on; }

 private:
  bool shared;
};

// Real locks for the holder's life, as a multi-threaded application has them. Only the
// outermost holder switches: replacing a pool's lock while other threads use it (as a
// nested holder would, with the outer holder's threads running) is itself a race.
class ThreadedStrategy {
 public:
  // Construct the outermost holder before starting threads and let it go after they have been
  // joined, since both ends switch the locks. A nested holder finds the strategy already 1, keeps
  // switched false and so changes nothing at either end.
  ThreadedStrategy() : previous(MMutex::s_uiLockingStrategy), switched(previous != 1) {
    if (!switched) return;
    MMutex::s_uiLockingStrategy = 1;
    // The new strategy value has to be set before the string class is told to update; the
    // destructor keeps the same order when it puts the old value back.
    MBasicString::UpdateThreadingStrategy();
  }
  ~ThreadedStrategy() {
    if (!switched) return;
    MMutex::s_uiLockingStrategy = previous;
    MBasicString::UpdateThreadingStrategy();
  }
  // A copy would restore the strategy a second time, possibly while the other holder still relies
  // on it.
  ThreadedStrategy(const ThreadedStrategy&) = delete;
  ThreadedStrategy& operator=(const ThreadedStrategy&) = delete;

 private:
  // Must stay declared before switched: members are initialised in declaration order, and switched
  // is worked out from this one.
  unsigned int previous;
  bool switched;
};

inline MGlobalName gn(const char* path) { return MGlobalName(MBasicString(path)); }

// A list of one text value.
inline KovRepoAssoc textData(const char* key, const char* text) {
  KovRepoAssoc list;
  list.append(MBasicString(key), MBasicString(text));
  return list;
}

// A list for createObject, alive until the end of the caller's full expression.
inline const KovRepoAssoc* ptr(const KovRepoAssoc& list) { return &list; }

// Events as "<kind> <node name or other name>", in delivery order.
class EventLog : public KovRepoListener, public KovRepoCommitListener {
 public:
  void onRepoEvent(const KovRepoEvent& event) override { seen.push_back(describe(event)); }
  void onCommit(MList<KovRepoEvent*>& events) override { batch("commit", events); }
  void onRollback(MList<KovRepoEvent*>& events) override { batch("rollback", events); }

  // Type 3 on node /d/a with the other name /d/b gives "3 /d/a (/d/b)"; a null node or an empty
  // other name leaves its part out. The text is copied, so the log stays readable after the events
  // are gone.
  static std::string describe(const KovRepoEvent& event) {
    std::string text = std::to_string(static_cast<int>(event.getType()));
    if (event.getNode() != nullptr) text += " " + std::string(event.getNode()->getName().getPath().c_str());
    const MBasicString other = event.getMissingName().getPath();
    if (!other.empty()) text += " (" + std::string(other.c_str()) + ")";
    return text;
  }

  std::vector<std::string> seen;

 private:
  // A whole batch becomes one entry, such as "commit; 1 /a; 2 /b", so a test can tell one batch of
  // two events from two batches. An empty batch gives just "commit".
  void batch(const char* what, MList<KovRepoEvent*>& events) {
    std::string text = what;
    for (MList<KovRepoEvent*>::iterator it = events.begin(); it != events.end(); ++it) text += "; " + describe(**it);
    seen.push_back(text);
  }
};

#endif
