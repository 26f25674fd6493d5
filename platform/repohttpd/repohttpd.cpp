// repohttpd: our repository server over HTTP(S) on a loopback port. It takes POST
// requests and answers each either from the script it is given (src/RepoScript.h): a
// body, a delay, silence, a closed connection; or, with --instance, as a repository
// server: request documents answered from a local instance loaded into memory
// (src/RepoService.h), steered by control lines posted to /control. With --cert and
// --key it speaks TLS; with --client-ca it also requires a client certificate issued
// under that file's CAs.
#include "RepoScript.h"
#include "RepoService.h"
#include "RequestHead.h"

#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "repo/FileRepoServer.h"
#include "repo/RepoException.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

const size_t kMaxHead = 64 * 1024;
const size_t kMaxBody = 256u * 1024u * 1024u;

const char kUsage[] =
    "usage: repohttpd (--script FILE | --instance NAME --data DIR --users FILE\n"
    "                 [--server-version V] [--statement-lifetime SECONDS]\n"
    "                 [--resolve-names yes|no])\n"
    "                 [--listen 127.0.0.1:PORT] [--cert FILE --key FILE]\n"
    "                 [--client-ca FILE] [--requests-log FILE]\n"
    "  --listen        address to listen on; port 0 takes any free one (127.0.0.1:0)\n"
    "  --script        the rules requests are answered from\n"
    "  --instance      serve request documents from this local instance, in --data\n"
    "  --data          the folder of the instance's file\n"
    "  --users         who may authenticate: the security service's data-file form\n"
    "                  (mode 0600; only its users are read)\n"
    "  --server-version  the version clients are told (5.1.0): from 5.1.0 on passwords\n"
    "                  come encrypted, before that obfuscated\n"
    "  --statement-lifetime  seconds an issued statement holds (3600)\n"
    "  --resolve-names yes  answer look-ups by name and of relatives from the instance, as\n"
    "                  a repository server does (no: none, as the in-memory server does)\n"
    "  --cert, --key   serve TLS with this certificate chain (PEM, leaf first) and key\n"
    "  --client-ca     require a client certificate issued under these CAs (PEM)\n"
    "  --requests-log  append each request (method, path, type, length, body) to FILE\n"
    "  --help          this text\n";

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  const ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  (void)ignored;
}

// What every connection shares.
struct Shared {
  RepoScript script;
  std::unique_ptr<RepoService> service;  // guarded by serviceLock
  std::mutex serviceLock;
  SSL_CTX* tls = nullptr;
  std::mutex logLock;
  std::ofstream log;  // guarded by logLock

  std::mutex lock;
  std::condition_variable stopping;
  bool stopped = false;      // guarded by lock
  std::set<int> openSockets;  // guarded by lock

  bool waitStopped(long milliseconds) {
    std::unique_lock<std::mutex> hold(lock);
    return stopping.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return stopped; });
  }
};

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(Shared& server, int socket) : server(server), fd(socket) {}
  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    {
      std::lock_guard<std::mutex> hold(server.lock);
      server.openSockets.erase(fd);
    }
    close(fd);
  }

  void serve() {
    if (server.tls != nullptr) {
      ssl = SSL_new(server.tls);
      if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return;
      }
    }
    std::string head;
    std::string body;
    if (!readHead(head, body)) return;
    RequestHead request;
    const int refusal = request.parse(head, kMaxBody);
    if (refusal != 0) {
      reply(refusal, "text/plain", "bad request\n");
      return;
    }
    if (request.method != "POST") {
      reply(405, "text/plain", "only POST is answered\n");
      return;
    }
    if (request.expectContinue && body.size() < request.contentLength) {
      const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!send(go.data(), go.size())) return;
    }
    if (!readBody(body, request.contentLength)) return;
    logRequest(request, body);
    if (server.service != nullptr) {
      serveDocument(request, body);
      return;
    }

    const RepoRule* rule = server.script.find(body);
    if (rule == nullptr) {
      reply(404, "text/plain", "no rule answers this request\n");
      return;
    }
    if (rule->delayMs > 0 && server.waitStopped(rule->delayMs)) return;
    if (rule->close) return;
    if (rule->silence) {
      waitForClientToLeave();
      return;
    }
    reply(rule->status, rule->contentType, rule->body);
  }

 private:
  void serveDocument(const RequestHead& request, const std::string& body) {
    std::string answer;
    bool answered = true;
    {
      std::lock_guard<std::mutex> hold(server.serviceLock);
      if (request.path == "/control") {
        // Answered as a document too: the request managers take nothing else.
        std::string error;
        const bool applied = server.service->applyControl(body, error);
        reply(200, "text/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><control>" + (applied ? "ok" : error) +
                                   "</control>");
        return;
      }
      answered = server.service->answer(body, answer);
    }
    if (answered) {
      reply(200, "text/xml", answer);
    } else {
      waitForClientToLeave();
    }
  }

  long receive(char* buffer, size_t size) {
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, buffer, static_cast<int>(size));
      if (n <= 0) ERR_clear_error();
      return n;
    }
    return static_cast<long>(recv(fd, buffer, size, 0));
  }

  bool send(const char* data, size_t size) {
    while (size > 0) {
      long n = 0;
      if (ssl != nullptr) {
        n = SSL_write(ssl, data, static_cast<int>(size));
        if (n <= 0) ERR_clear_error();
      } else {
        n = static_cast<long>(::send(fd, data, size, MSG_NOSIGNAL));
      }
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // The head up to its empty line; what came after it starts the body.
  bool readHead(std::string& head, std::string& rest) {
    char buffer[4096];
    std::string data;
    while (true) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = data.substr(0, end);
        rest = data.substr(end + 4);
        return true;
      }
      if (data.size() > kMaxHead) {
        reply(431, "text/plain", "request head too large\n");
        return false;
      }
      const long n = receive(buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
    }
  }

  bool readBody(std::string& body, size_t length) {
    char buffer[65536];
    while (body.size() < length) {
      const long n = receive(buffer, sizeof buffer);
      if (n <= 0) return false;
      body.append(buffer, static_cast<size_t>(n));
    }
    body.resize(length);
    return true;
  }

  void waitForClientToLeave() {
    while (true) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, 100);
      {
        std::lock_guard<std::mutex> hold(server.lock);
        if (server.stopped) return;
      }
      if (ready > 0) {
        char buffer[4096];
        if (receive(buffer, sizeof buffer) <= 0) return;
      }
    }
  }

  void reply(int status, const std::string& type, const std::string& body) {
    std::ostringstream out;
    out << "HTTP/1.1 " << status << " " << reason(status) << "\r\n"
        << "Content-Type: " << type << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "Connection: close\r\n\r\n"
        << body;
    const std::string text = out.str();
    if (send(text.data(), text.size()) && ssl != nullptr) SSL_shutdown(ssl);
  }

  static const char* reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 201: return "Created";
      case 400: return "Bad Request";
      case 404: return "Not Found";
      case 405: return "Method Not Allowed";
      case 411: return "Length Required";
      case 413: return "Content Too Large";
      case 431: return "Request Header Fields Too Large";
      case 500: return "Internal Server Error";
      case 505: return "HTTP Version Not Supported";
      default: return "Status";
    }
  }

  void logRequest(const RequestHead& request, const std::string& body) {
    std::lock_guard<std::mutex> hold(server.logLock);
    if (!server.log.is_open()) return;
    server.log << request.method << ' ' << request.path << ' ' << request.contentType << ' ' << body.size() << '\n'
               << body << '\n';
    server.log.flush();
  }

  Shared& server;
  int fd;
  SSL* ssl = nullptr;
};

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

std::string sslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

SSL_CTX* makeTls(const std::string& cert, const std::string& key, const std::string& clientCa) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    std::fprintf(stderr, "repohttpd: cannot use the certificate %s or key %s: %s\n", cert.c_str(), key.c_str(),
                 sslError().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (!clientCa.empty()) {
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCa.c_str());
    if (names == nullptr || SSL_CTX_load_verify_locations(ctx, clientCa.c_str(), nullptr) != 1) {
      std::fprintf(stderr, "repohttpd: cannot use the client CAs %s: %s\n", clientCa.c_str(), sslError().c_str());
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      SSL_CTX_free(ctx);
      return nullptr;
    }
    SSL_CTX_set_client_CA_list(ctx, names);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return ctx;
}

// "127.0.0.1:PORT"; only loopback addresses are served.
bool parseListen(const std::string& text, sockaddr_in& address) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(port.c_str(), nullptr, 10);
  if (number > 65535) return false;
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(number));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  std::string scriptFile;
  std::string cert;
  std::string key;
  std::string clientCa;
  std::string logFile;
  std::string instance;
  std::string repoDir;
  std::string usersFile;
  std::string serverVersion = "5.1.0";
  long lifetime = 3600;
  std::string resolveNames = "no";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (flag == "--listen") {
      listen = value;
    } else if (flag == "--script") {
      scriptFile = value;
    } else if (flag == "--cert") {
      cert = value;
    } else if (flag == "--key") {
      key = value;
    } else if (flag == "--client-ca") {
      clientCa = value;
    } else if (flag == "--requests-log") {
      logFile = value;
    } else if (flag == "--instance") {
      instance = value;
    } else if (flag == "--data") {
      repoDir = value;
    } else if (flag == "--users") {
      usersFile = value;
    } else if (flag == "--resolve-names") {
      resolveNames = value;
      if (value != "yes" && value != "no") return usage();
    } else if (flag == "--server-version") {
      serverVersion = value;
    } else if (flag == "--statement-lifetime") {
      char* end = nullptr;
      lifetime = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || lifetime <= 0 || lifetime > 100000000) return usage();
    } else {
      return usage();
    }
  }
  sockaddr_in address{};
  const bool documents = !instance.empty();
  if (scriptFile.empty() == !documents || (documents && (repoDir.empty() || usersFile.empty())) ||
      cert.empty() != key.empty() || (!clientCa.empty() && cert.empty()) || !parseListen(listen, address)) {
    return usage();
  }

  Shared server;
  std::string text;
  std::string error;
  if (documents) {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
    SecurityData users;
    if (!users.load(usersFile, error)) {
      std::fprintf(stderr, "repohttpd: users: %s\n", error.c_str());
      return 1;
    }
    try {
      FileRepoServer* repo = new FileRepoServer(repoDir.c_str(), instance.c_str(), static_cast<unsigned char>(0));
      repo->setInstanceOwner("repohttpd");
      server.service.reset(new RepoService(repo, users, serverVersion, lifetime));
      server.service->setResolveNames(resolveNames == "yes");
    } catch (const RepoException& e) {
      std::fprintf(stderr, "repohttpd: instance %s in %s: %s\n", instance.c_str(), repoDir.c_str(),
                   e.getMessage().c_str());
      return 1;
    }
  } else if (!readFile(scriptFile, text)) {
    std::fprintf(stderr, "repohttpd: cannot read the script %s\n", scriptFile.c_str());
    return 1;
  } else if (!server.script.parse(text, error)) {
    std::fprintf(stderr, "repohttpd: script %s, %s\n", scriptFile.c_str(), error.c_str());
    return 1;
  }
  if (!logFile.empty()) {
    server.log.open(logFile, std::ios::app | std::ios::binary);
    if (!server.log) {
      std::fprintf(stderr, "repohttpd: cannot open the requests log %s\n", logFile.c_str());
      return 1;
    }
  }
  if (!cert.empty()) {
    server.tls = makeTls(cert, key, clientCa);
    if (server.tls == nullptr) return 1;
  }

  if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
    std::perror("repohttpd: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  socklen_t length = sizeof address;
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 256) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "repohttpd: cannot listen on %s: %s\n", listen.c_str(), std::strerror(errno));
    return 1;
  }
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  std::printf("ready %s:%u\n", host, static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);

  std::list<Worker> workers;
  while (true) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    {
      std::lock_guard<std::mutex> hold(server.lock);
      server.openSockets.insert(socket);
    }
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    workers.emplace_back();
    std::shared_ptr<std::atomic<bool>> done = workers.back().done;
    workers.back().thread = std::thread([&server, socket, done] {
      {
        Connection connection(server, socket);
        connection.serve();
      }
      done->store(true);
    });
  }

  // No new requests; waiting and silent connections end now.
  close(listener);
  {
    std::lock_guard<std::mutex> hold(server.lock);
    server.stopped = true;
    for (int socket : server.openSockets) shutdown(socket, SHUT_RDWR);
  }
  server.stopping.notify_all();
  for (Worker& worker : workers) worker.thread.join();
  if (server.tls != nullptr) SSL_CTX_free(server.tls);
  if (documents) {
    server.service.reset();
    MMessageBundle::destroy();
  }
  return 0;
}
