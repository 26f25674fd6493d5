// Our server's data service (repoqvd's answers to data requests) on the in-process bus,
// with a start notice before each reply, as the program sends them; it keeps what it
// received and what it published. And a repository client to register with a bridge,
// whose password the test sets.
#ifndef TESTS_REPO_REPODATAHOST_H
#define TESTS_REPO_REPODATAHOST_H

#include "RepoBusService.h"
#include "RepoDataService.h"
#include "KovUtil/MQvMsgOwner.h"
#include "repo/MRepoCachedClient.h"
#include "kovqv.h"

#include <mutex>
#include <string>
#include <vector>

class InProcessDataServer {
 public:
  explicit InProcessDataServer(RepoDataSettings settings)
      : service(std::move(settings), [this](const std::string& subject, kovqvMsg* message) {
          std::lock_guard<std::mutex> hold(lock);
          published.push_back(subject + " " + RepoBusService::describe(message));
          kovqvMsg_SetSendSubject(message, subject.c_str());
          kovqvTransport_Send(transport, message);
        }) {
    kovqv_Open();
    kovqvTransport_Create(&transport, nullptr, nullptr, "inproc");
    kovqvQueue_Create(&queue);
    kovqvDispatcher_CreateEx(&dispatcher, queue, -1.0);
    for (const std::string& subject : {service.requestSubject(), service.readOnlySubject()}) listen(subject, onRequest);
    listen(service.heartbeatSubject(), onHeartbeat);
  }
  ~InProcessDataServer() {
    for (kovqvEvent event : events) kovqvEvent_DestroyEx(event, nullptr);
    kovqvDispatcher_Destroy(dispatcher);
    kovqvQueue_DestroyEx(queue, nullptr, nullptr);
    kovqvTransport_Destroy(transport);
    kovqv_Close();
  }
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

 private:
  void listen(const std::string& subject, kovqvEventCallback callback) {
    kovqvEvent event = 0;
    if (kovqvEvent_CreateListener(&event, queue, callback, transport, subject.c_str(), this) == KOVQV_OK) {
      events.push_back(event);
    }
  }
  void keep(const kovqvMsg* message, std::string& subject) {
    const char* sent = nullptr;
    kovqvMsg_GetSendSubject(message, &sent);
    subject = sent != nullptr ? sent : "";
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(subject + " " + RepoBusService::describe(message));
  }
  void reply(const kovqvMsg* request, kovqvMsg* answer) {
    const char* to = nullptr;
    if (answer == nullptr || kovqvMsg_GetReplySubject(request, &to) != KOVQV_OK || to == nullptr) return;
    kovqvMsg_SetSendSubject(answer, to);
    kovqvTransport_Send(transport, answer);
  }
  static void onRequest(kovqvEvent, kovqvMsg* message, void* closure) {
    InProcessDataServer* server = static_cast<InProcessDataServer*>(closure);
    std::string subject;
    server->keep(message, subject);
    MQvMsgOwner answer = server->service.answer(subject, message);
    if (!answer) return;
    MQvMsgOwner notice = server->service.startNotice(message);
    server->reply(message, notice.get());
    server->reply(message, answer.get());
  }
  static void onHeartbeat(kovqvEvent, kovqvMsg* message, void* closure) {
    InProcessDataServer* server = static_cast<InProcessDataServer*>(closure);
    std::string subject;
    server->keep(message, subject);
    server->service.heartbeat(subject, message);
  }

  std::mutex lock;
  std::vector<std::string> requests;
  std::vector<std::string> published;
  kovqvTransport transport = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  std::vector<kovqvEvent> events;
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
