// Repository servers on the bus for the discoverer's tests: our server program
// (repoqvd) as a child process on a nats-server of the test's own, and a canned
// server inside the test, on the in-process bus, that answers each request with the
// replies the test makes for it and keeps what it was sent.
#ifndef TESTS_REPO_REPOBUSSUPPORT_H
#define TESTS_REPO_REPOBUSSUPPORT_H

#include "RepoBusService.h"
#include "SecurityData.h"
#include "SecurityService.h"
#include "KovUtil/MQvMsgOwner.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "kovqv.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A statement about the user in its binary form, as the security service issues them.
inline std::vector<unsigned char> statementBytes(const std::string& user) {
  return SecurityService(SecurityData(), 3600).issueStatement(user, static_cast<uint32_t>(std::time(nullptr)));
}

// The statement rebuilt from its bytes, one reference the caller's; null when they are
// no authentication statement.
inline kovSecAuthenticationStatement* statementOf(const std::vector<unsigned char>& bytes) {
  kovSecContext* context = nullptr;
  kovSecContext::create(context);
  kovSecStatement* statement = context->newkovSecStatement(bytes.data(), static_cast<int>(bytes.size()));
  context->release();
  return dynamic_cast<kovSecAuthenticationStatement*>(statement);
}

// How the servers' logs show the bytes of a statement.
inline std::string fingerprintOf(const std::vector<unsigned char>& bytes) {
  return RepoBusService::fingerprint(bytes.data(), bytes.size());
}

// The other process names its daemon; nothing starts one of its own.
inline void useNamedDaemons() {
  unsetenv("KOVQV_TRANSPORT");
  setenv("KOVQV_NO_AUTOSTART", "1", 1);
}

// repoqvd serving `folder` as server `name` on the daemon, on the library's built-in
// secrets, its test switches taken. Unless `anonymous` is false it serves every request
// without asking who sends it: the tests of the clients run against it so, the server's
// authentication has tests of its own.
class RepoQvdProcess {
 public:
  RepoQvdProcess(const std::string& daemon, const std::string& folder, const std::string& name,
                 std::vector<std::string> extra = {}, bool anonymous = true)
      : m_folder(folder) {
    std::string pattern = (std::filesystem::temp_directory_path() / "repoqvd-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
      m_error = "no scratch folder";
      return;
    }
    m_scratch = pattern;
    std::vector<std::string> args{REPOQVD_PATH, "--daemon", daemon, "--dir", folder, "--name", name,
                                  "--log", m_scratch + "/log", "--allow-built-in-secrets"};
    if (anonymous) args.push_back("--allow-anonymous");
    args.push_back("--test-switches");
    args.insert(args.end(), extra.begin(), extra.end());
    ChildEnvironment environment("KOVQV_TRANSPORT=");
    m_error = startServerProcess(args, m_scratch + "/stdout", m_scratch + "/stderr", m_pid, nullptr, environment.get());
  }
  ~RepoQvdProcess() {
    stop();
    keepServerLogs(m_scratch, "repoqvd");
    std::error_code ignored;
    if (!m_scratch.empty()) std::filesystem::remove_all(m_scratch, ignored);
  }
  RepoQvdProcess(const RepoQvdProcess&) = delete;
  RepoQvdProcess& operator=(const RepoQvdProcess&) = delete;

  bool ok() const { return m_error.empty(); }
  std::string error() const { return m_error + "\n--- stderr:\n" + readWholeFile(m_scratch + "/stderr"); }
  // The requests received, one line each: subject and fields.
  std::string log() const { return readWholeFile(m_scratch + "/log"); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::string text = log();
    size_t at = 0, end = 0;
    while ((end = text.find('\n', at)) != std::string::npos) {
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  int stop() {
    if (m_pid > 0) m_status = stopServerProcess(m_pid);
    return m_status;
  }
  const std::string& scratch() const { return m_scratch; }

 private:
  std::string m_folder;
  std::string m_scratch;
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_error;
};

// A users file for repoqvd (mode 0600) with statement files beside it, the password
// hashed (at the least iteration count, for the tests' sake).
inline std::string writeUsers(const std::string& folder,
                              const std::vector<std::pair<std::string, std::vector<unsigned char>>>& users,
                              const std::string& password = "secret") {
  std::string lines;
  for (const auto& user : users) {
    const std::string file = folder + "/" + user.first + ".statement";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(user.second.data()),
                                                static_cast<std::streamsize>(user.second.size()));
    lines += user.first + " " + PasswordHash::make(password, PasswordHash::kMinimumIterations) + " " + file + "\n";
  }
  const std::string path = folder + "/users";
  std::ofstream(path) << lines;
  chmod(path.c_str(), 0600);
  return path;
}

// A party of its own on the in-process bus: a transport, a queue and one dispatcher
// thread for the listeners it makes. Its owner calls stop() before anything the
// callbacks use goes.
class InProcessPeer {
 public:
  InProcessPeer() {
    kovqv_Open();
    kovqvTransport_Create(&transport, nullptr, nullptr, "inproc");
    kovqvQueue_Create(&queue);
    kovqvDispatcher_CreateEx(&dispatcher, queue, -1.0);
  }
  ~InProcessPeer() {
    stop();
    kovqvQueue_DestroyEx(queue, nullptr, nullptr);
    kovqvTransport_Destroy(transport);
    kovqv_Close();
  }
  InProcessPeer(const InProcessPeer&) = delete;
  InProcessPeer& operator=(const InProcessPeer&) = delete;

  void listen(const std::string& subject, kovqvEventCallback callback, void* closure) {
    kovqvEvent event = 0;
    if (kovqvEvent_CreateListener(&event, queue, callback, transport, subject.c_str(), closure) == KOVQV_OK) {
      events.push_back(event);
    }
  }
  // No callback runs once it returns.
  void stop() {
    for (kovqvEvent event : events) kovqvEvent_DestroyEx(event, nullptr);
    events.clear();
    if (dispatcher != 0) kovqvDispatcher_Destroy(dispatcher);
    dispatcher = 0;
  }
  void send(const std::string& subject, kovqvMsg* message) {
    kovqvMsg_SetSendSubject(message, subject.c_str());
    kovqvTransport_Send(transport, message);
  }
  // To the request's reply subject, when it has one.
  void answer(const kovqvMsg* request, kovqvMsg* reply) {
    const char* to = nullptr;
    if (reply == nullptr || kovqvMsg_GetReplySubject(request, &to) != KOVQV_OK || to == nullptr) return;
    send(to, reply);
  }
  // The send subject and fields of a received message.
  static std::string line(const kovqvMsg* message, std::string* subject = nullptr) {
    const char* sent = nullptr;
    kovqvMsg_GetSendSubject(message, &sent);
    const std::string text = sent != nullptr ? sent : "";
    if (subject != nullptr) *subject = text;
    return text + " " + RepoBusService::describe(message);
  }

 private:
  kovqvTransport transport = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  std::vector<kovqvEvent> events;
};

// A server on the in-process bus whose answers the test makes.
class CannedServer {
 public:
  typedef std::function<std::vector<MQvMsgOwner>(const kovqvMsg* request)> Answer;

  explicit CannedServer(std::vector<std::string> subjects, Answer answer) : m_answer(std::move(answer)) {
    for (const std::string& subject : subjects) m_peer.listen(subject, onRequest, this);
  }
  ~CannedServer() { m_peer.stop(); }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  // What it was sent: subject and fields, one entry per request.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }

 private:
  static void onRequest(kovqvEvent, kovqvMsg* message, void* closure) {
    CannedServer* server = static_cast<CannedServer*>(closure);
    {
      std::lock_guard<std::mutex> hold(server->m_lock);
      server->m_requests.push_back(InProcessPeer::line(message));
    }
    for (MQvMsgOwner& reply : server->m_answer(message)) server->m_peer.answer(message, reply.get());
  }

  InProcessPeer m_peer;
  Answer m_answer;
  std::mutex m_lock;
  std::vector<std::string> m_requests;
};

// A message of string fields, then the given nested messages.
inline MQvMsgOwner busMessage(std::vector<std::pair<std::string, std::string>> strings, int op = -1) {
  MQvMsgOwner message;
  createQvMsg(message);
  if (op >= 0) kovqvMsg_AddI32Ex(message.get(), "op", op, 0);
  for (const auto& field : strings) kovqvMsg_AddStringEx(message.get(), field.first.c_str(), field.second.c_str(), 0);
  return message;
}

#endif
