// Our server's data service (repoqvd's answers to data requests) on the in-process bus,
// with a start notice before each reply, as the program sends them; it keeps what it
// received and what it published; a test may hold its notices back, or leave requests of
// one kind to another peer on the bus. And a repository client to register with a
// bridge, whose password the test sets.
#ifndef TESTS_REPO_REPODATAHOST_H
#define TESTS_REPO_REPODATAHOST_H

#include "ClientFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataService.h"
#include "KovUtil/MQvMsgOwner.h"
#include "repo/MRepoCachedClient.h"
#include "kovqv.h"

#include "repo/Remote.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class InProcessDataServer {
 public:
  // Serves every request without asking who sends it, unless the settings say otherwise
  // (authenticated): the tests of the clients run so.
  explicit InProcessDataServer(RepoDataSettings settings, bool authenticated = false)
      : threaded(), service(anonymousUnless(std::move(settings), authenticated), [this](const std::string& subject, kovqvMsg* message) {
          {
            std::lock_guard<std::mutex> hold(lock);
            published.push_back(subject + " " + RepoBusService::describe(message));
            if (holding) {
              MQvMsgOwner copy;
              copyQvMsg(message, copy);
              held.emplace_back(subject, std::move(copy));
              return;
            }
          }
          peer.send(subject, message);
        }) {
    peer.listen(service.requestSubject(), onRequest, this);
    peer.listen(service.readOnlySubject(), onRequest, this);
    peer.listen(service.heartbeatSubject(), onHeartbeat, this);
  }
  ~InProcessDataServer() { peer.stop(); }
  InProcessDataServer(const InProcessDataServer&) = delete;
  InProcessDataServer& operator=(const InProcessDataServer&) = delete;

  // Subject and fields of each message received, in order.
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> hold(lock);
    return published;
  }
  // Notices published from now on wait until releaseNotices() sends them, in order.
  void holdNotices() {
    std::lock_guard<std::mutex> hold(lock);
    holding = true;
  }
  void releaseNotices() {
    std::vector<std::pair<std::string, MQvMsgOwner>> due;
    {
      std::lock_guard<std::mutex> hold(lock);
      holding = false;
      due.swap(held);
    }
    for (auto& notice : due) peer.send(notice.first, notice.second.get());
  }
  // Requests with these ops get no answer here: another peer answers them.
  void leaveOps(std::set<int> ops) {
    std::lock_guard<std::mutex> hold(lock);
    leftOps = std::move(ops);
  }

 private:
  static RepoDataSettings anonymousUnless(RepoDataSettings settings, bool authenticated) {
    settings.allowAnonymous = !authenticated;
    return settings;
  }
  bool leftToOthers(const kovqvMsg* message) {
    std::lock_guard<std::mutex> hold(lock);
    return leftOps.count(Remote::getOp(message)) != 0;
  }
  void keep(const kovqvMsg* message, std::string& subject) {
    const std::string line = InProcessPeer::line(message, &subject);
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(line);
  }
  static void onRequest(kovqvEvent, kovqvMsg* message, void* closure) {
    InProcessDataServer* server = static_cast<InProcessDataServer*>(closure);
    if (server->leftToOthers(message)) return;
    std::string subject;
    server->keep(message, subject);
    MQvMsgOwner answer = server->service.answer(subject, message);
    if (!answer) return;
    MQvMsgOwner notice = server->service.startNotice(message);
    server->peer.answer(message, notice.get());
    server->peer.answer(message, answer.get());
  }
  static void onHeartbeat(kovqvEvent, kovqvMsg* message, void* closure) {
    InProcessDataServer* server = static_cast<InProcessDataServer*>(closure);
    std::string subject;
    server->keep(message, subject);
    server->service.heartbeat(subject, message);
  }

  // The service answers on the bus dispatcher while the test's thread works too: the
  // library's pools lock, as in a multi-threaded application, until the peer has stopped.
  ThreadedStrategy threaded;
  InProcessPeer peer;
  std::mutex lock;
  std::vector<std::string> requests;
  std::vector<std::string> published;
  bool holding = false;
  std::vector<std::pair<std::string, MQvMsgOwner>> held;
  std::set<int> leftOps;
  RepoDataService service;
};

// A repository client without back-end of its own, for a bridge to register.
class BridgeClient : public MRepoCachedClient {
 public:
  explicit BridgeClient(const char* user) { setUser(MGlobalName(MBasicString(user))); }
  const char* getPassword() override { return password.c_str(); }
  std::string password = "secret";
};

#endif
