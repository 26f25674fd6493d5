// repohttpd: our repository server over HTTP(S) on a loopback port. It takes POST
// requests and answers each either from the script it is given (src/RepoScript.h): a
// body, a delay, silence, a closed connection; or, with --instance, as a repository
// server: request documents answered from a local instance loaded into memory
// (src/RepoService.h), to clients that prove who they are; with --test-switches, tests
// steer it by control lines posted to /control from the loopback. With --cert and --key it
// speaks TLS; with --client-ca it also requires a client certificate issued under that
// file's CAs.
//
// One thread per connection, each connection one request. A connection has
// --request-timeout seconds for its TLS handshake and its request's head and body, and may
// stay silent for --idle-timeout seconds at most; no more than --max-connections are open
// at once, and while the process has no descriptor left it stops accepting for a moment.
#include "DeploymentSecrets.h"
#include "OwnerOnlyLog.h"
#include "RepoScript.h"
#include "RepoService.h"
#include "RequestHead.h"
#include "ServerStart.h"

#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoVersion.h"
#include "repo/RepoException.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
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
#include <vector>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The size is checked after the search for the empty line and after whole receives of up to 4096
// bytes, so a head can run a little over: at exactly 65536 bytes one more receive is still
// allowed.
const size_t kMaxHead = 64 * 1024;
// Handed to the head's parser as its limit; readBody has none of its own and reads until it has
// the length the parser reported.
const size_t kMaxBody = 256u * 1024u * 1024u;

const char kUsage[] =
    "usage: repohttpd --instance NAME --data DIR --users FILE [--listen 127.0.0.1:PORT]\n"
    "                 [--server-version V] [--statement-lifetime SECONDS] [--resolve-names yes|no]\n"
    "                 [--cert FILE --key FILE [--client-ca FILE]] [--requests-log FILE]\n"
    "                 [--request-timeout SECONDS] [--idle-timeout SECONDS] [--max-connections N]\n"
    "       repohttpd --script FILE [--listen 127.0.0.1:PORT] [--cert FILE --key FILE\n"
    "                 [--client-ca FILE]] [--requests-log FILE] [limits as above]\n"
    "       repohttpd --hash-password\n"
    "A repository server over HTTP(S) for the kit's HTTP repository clients: it serves one\n"
    "local instance to users who sign in with their password and then present the signed\n"
    "statement it issues, on a loopback port (put a TLS front end before it for other hosts).\n"
    "  --listen        address to listen on; port 0 takes any free one (127.0.0.1:0)\n"
    "  --instance      serve request documents from this local instance, in --data\n"
    "  --data          the folder of the instance's file\n"
    "  --users         who may sign in: lines \"user NAME HASH\" (HASH from repohttpd\n"
    "                  --hash-password; other entries are ignored), mode 0600\n"
    "  --server-version  the version clients are told (5.1.0): from 5.1.0 on passwords\n"
    "                  come encrypted, before that obfuscated\n"
    "  --statement-lifetime  seconds an issued statement holds (3600)\n"
    "  --resolve-names yes  answer look-ups by name and of relatives from the instance, as\n"
    "                  a repository server does (no: none, as the in-memory server does)\n"
    "  --cert, --key   serve TLS with this certificate chain (PEM, leaf first) and key\n"
    "  --client-ca     require a client certificate issued under these CAs (PEM)\n"
    "  --requests-log  append each request (method, path, type, length, body) to FILE,\n"
    "                  mode 0600; passwords and statements show by their form only\n"
    "  --request-timeout  seconds for a request's head and body, TLS handshake included (30)\n"
    "  --idle-timeout  seconds a connection may send nothing before it is closed (20)\n"
    "  --max-connections  connections open at once; more wait to be accepted (256)\n"
    "  --hash-password read a password from standard input, print the HASH of a user line\n"
    "  --script        answer from these rules instead, for tests of clients\n"
    "  --help          this text\n"
    "For tests only:\n"
    "  --allow-anonymous  serve every request without asking who sends it (warns at start)\n"
    "  --allow-built-in-secrets  start on the secrets built into the library\n"
    "  --test-switches take control lines (expire, out-of-step, error, silence) posted to\n"
    "                  /control from the loopback\n"
    "Running it safely: set KOV_STATEMENT_CHECKSUM_KEY and the key of the password form the\n"
    "clients use (KOV_PASSWORD_ENCRYPTION_KEY from version 5.1.0 on, else\n"
    "KOV_REPO_NETWORK_OBFUSCATION_KEY and KOV_OBFUSCATION_KEY) in the environment, never on\n"
    "the command line; keep the users file mode 0600; serve TLS (--cert, --key).\n";

// The handler writes to [1] and waitToAccept polls [0]. The byte is not read back, so the pipe
// stays readable and a stop, once asked for, is seen by each later poll.
int g_signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, so it does no more than write a byte; the
// locking and joining of a stop are left to main.
void onSignal(int) {
  const char byte = 1;
  const ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  (void)ignored;
}

// What every connection shares.
struct Shared {
  // Filled before the first connection thread starts and only read afterwards, which is why it
  // needs no lock.
  RepoScript script;
  std::unique_ptr<RepoService> service;  // guarded by serviceLock
  std::mutex serviceLock;
  // Null means plain HTTP; otherwise each connection makes its own SSL from this context, so it
  // must outlive them.
  SSL_CTX* tls = nullptr;
  bool controls = false;  // /control is answered
  int requestSeconds = 30;
  int idleSeconds = 20;
  std::mutex logLock;
  std::FILE* log = nullptr;  // guarded by logLock

  std::mutex lock;
  std::condition_variable stopping;
  std::condition_variable closed;  // a connection ended
  bool stopped = false;       // guarded by lock
  // Main adds a socket before its thread starts and the Connection takes it out just before
  // closing it. The size is the count held against the connection cap, and a stop shuts down what
  // is listed here.
  std::set<int> openSockets;  // guarded by lock

  // True as soon as the server stops, false once the time has run out. The predicate covers a stop
  // that came before the wait began and wake-ups without cause.
  bool waitStopped(long milliseconds) {
    std::unique_lock<std::mutex> hold(lock);
    return stopping.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return stopped; });
  }
};

// One accepted connection, plain or TLS.
class Connection {
 public:
  // The request's clock starts here, before the handshake, so the handshake, head and body share
  // one allowance.
  Connection(Shared& server, int socket)
      : server(server),
        fd(socket),
        deadline(std::chrono::steady_clock::now() + std::chrono::seconds(server.requestSeconds)) {}
  // The descriptor leaves the set before it is closed. The other way round, accept4 could hand out
  // the same number in between, and this erase would then drop the new connection's entry.
  // SSL_set_fd does not pass ownership of the descriptor, so SSL_free leaves it open and the close
  // here is needed.
  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    {
      std::lock_guard<std::mutex> hold(server.lock);
      server.openSockets.erase(fd);
    }
    close(fd);
    server.closed.notify_all();
  }

  // Takes the one request through handshake, head, body and answer. Returning at any point ends
  // the connection, since the destructor closes the socket; a timeout or a broken receive
  // therefore gets no HTTP reply.
  void serve() {
    // Every receive waits no longer than the idle limit and the request's deadline allow.
    if (!armTimeouts()) return;
    if (server.tls != nullptr) {
      ssl = SSL_new(server.tls);
      if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        ERR_clear_error();
        return;
      }
      // One TLS read may take many receives (a record in pieces): each is given only what
      // is left of the deadline, so a handshake or request sent a byte at a time ends at
      // the deadline too.
      BIO* socketBio = SSL_get_rbio(ssl);
      // The callback is a static function and finds its connection through this argument, so both
      // must be set before SSL_accept makes the first receive.
      BIO_set_callback_arg(socketBio, reinterpret_cast<char*>(this));
      BIO_set_callback_ex(socketBio, beforeTlsReceive);
      // With client CAs configured, a missing or unacceptable client certificate fails here,
      // before any HTTP is read, so the client sees a TLS failure and no status.
      if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return;
      }
    }
    std::string head;
    std::string body;
    // On an oversized head readHead has already sent the 431, so nothing is left to answer here.
    if (!readHead(head, body)) return;
    RequestHead request;
    // Zero means the head was accepted; anything else is the HTTP status to refuse it with.
    const int refusal = request.parse(head, kMaxBody);
    if (refusal != 0) {
      reply(refusal, "text/plain", "bad request\n");
      return;
    }
    if (request.method != "POST") {
      reply(405, "text/plain", "only POST is answered\n");
      return;
    }
    // Body bytes that came along with the head are already in `body`. If they are all there, the
    // client did not wait and the interim reply is left out.
    if (request.expectContinue && body.size() < request.contentLength) {
      const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!send(go.data(), go.size())) return;
    }
    if (!readBody(body, request.contentLength)) return;
    // From here beforeTlsReceive stops applying the deadline. Without this a TLS client kept in
    // silence would be dropped once the request's time ran out.
    requestRead = true;
    // Logged before the answer is chosen, so requests that end in silence, a delay or a closed
    // connection are in the log too.
    logRequest(request, body);
    if (server.service != nullptr) {
      serveDocument(request, body);
      return;
    }

    // The pointer leads into the script's own list, which stays unchanged while connections run.
    const RepoRule* rule = server.script.find(body);
    if (rule == nullptr) {
      reply(404, "text/plain", "no rule answers this request\n");
      return;
    }
    // The order decides how items combine: a rule with delay and close waits first and then
    // closes, and close wins over silence. A stop during the delay ends the connection unanswered.
    if (rule->delayMs > 0 && server.waitStopped(rule->delayMs)) return;
    if (rule->close) return;
    if (rule->silence) {
      waitForClientToLeave();
      return;
    }
    reply(rule->status, rule->contentType, rule->body);
  }

 private:
  // The test controls answer the loopback only, whatever address the server listens on.
  bool fromLoopback() const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
           (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
  }

  void serveDocument(const RequestHead& request, const std::string& body) {
    if (request.path == "/control") {
      // With the controls off, or from another address, the path is answered like one that does
      // not exist.
      if (!server.controls || !fromLoopback()) {
        reply(404, "text/plain", "not found\n");
        return;
      }
      // A control that fails still gets status 200; the client learns of it from the error text
      // that takes the place of "ok".
      std::string error;
      bool applied = false;
      {
        // Held for the call alone and released before the reply, so a client slow to read its
        // answer does not hold up the others. The same goes for answer() below.
        std::lock_guard<std::mutex> hold(server.serviceLock);
        applied = server.service->applyControl(body, error);
      }
      // Answered as a document too: the request managers take nothing else.
      reply(200, "text/xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><control>" + (applied ? "ok" : error) + "</control>");
      return;
    }
    std::string answer;
    bool answered = true;
    {
      std::lock_guard<std::mutex> hold(server.serviceLock);
      answered = server.service->answer(body, answer);
    }
    if (answered) {
      reply(200, "text/xml", answer);
    } else {
      // A false answer means silence, not an error: the client gets no reply and the connection is
      // held open.
      waitForClientToLeave();
    }
  }

  // The time a receive or send may wait: the idle limit, or what is left until the
  // request's deadline; false once that has passed.
  bool armTimeouts() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as passed. It must not go on,
    // because a zero timeval tells the socket to wait without limit.
    if (left.count() <= 0) return false;
    // The smaller of the two wins: with 12.5 seconds left and an idle limit of 20, 12500 ms become
    // 12 seconds and 500000 microseconds.
    const long milliseconds = std::min<long>(static_cast<long>(left.count()), server.idleSeconds * 1000L);
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0;
  }

  // Called by OpenSSL around every operation on the connection's socket: a receive
  // while the request is read waits no longer than the deadline leaves, and none starts
  // after it.
  static long beforeTlsReceive(BIO* bio, int operation, const char*, size_t, int, long, int result, size_t*) {
    // OpenSSL calls back before and after an operation; the call after a read carries an extra
    // flag and so does not equal BIO_CB_READ. Only the call before a read is acted on, and there a
    // result of -1 keeps the read from starting.
    if (operation != BIO_CB_READ) return result;
    Connection* connection = reinterpret_cast<Connection*>(BIO_get_callback_arg(bio));
    return connection->requestRead || connection->armTimeouts() ? result : -1;
  }

  // Gives the bytes received, 0 when the peer has closed, or a negative number on an error or
  // timeout. The callers take everything from 0 down as the end of the connection.
  long receive(char* buffer, size_t size) {
    if (!armTimeouts()) return -1;
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, buffer, static_cast<int>(size));
      if (n <= 0) ERR_clear_error();
      return n;
    }
    return static_cast<long>(recv(fd, buffer, size, 0));
  }

  bool send(const char* data, size_t size) {
    // An answer goes out at the idle limit's pace, after the request's deadline too.
    const long milliseconds = server.idleSeconds * 1000L;
    // The limit applies to each wait of the socket, not to the whole answer, so a large answer may
    // take longer in total as long as the client keeps reading.
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    // A send may take only part of the data, so the loop moves on by what was taken. A timeout
    // counts as failure and leaves the answer cut short.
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
      // Searching all the data gathered so far, not just the last piece, finds an empty line split
      // over two receives, with "\r\n" at the end of one and "\r\n" at the start of the next.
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

  // `body` comes in holding what arrived with the head. With a length of 0 nothing is received.
  bool readBody(std::string& body, size_t length) {
    char buffer[65536];
    while (body.size() < length) {
      const long n = receive(buffer, sizeof buffer);
      if (n <= 0) return false;
      body.append(buffer, static_cast<size_t>(n));
    }
    // The last receive may bring more than was declared: 4 bytes from the head and a receive of 8
    // make 12, cut back to a length of 10. The surplus is dropped, as a connection carries one
    // request.
    body.resize(length);
    return true;
  }

  // Silence that a test asked for: the connection stays open until the client leaves or
  // the server stops.
  void waitForClientToLeave() {
    while (true) {
      pollfd p{fd, POLLIN, 0};
      // Waking every 100 ms lets the loop notice a stop even when the client sends nothing.
      const int ready = poll(&p, 1, 100);
      {
        std::lock_guard<std::mutex> hold(server.lock);
        if (server.stopped) return;
      }
      if (ready > 0) {
        // Whatever the client still sends is read and thrown away; the read is there to notice
        // that it has left.
        char buffer[4096];
        const long n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                      : static_cast<long>(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT));
        if (n <= 0) {
          if (ssl != nullptr) ERR_clear_error();
          // Readiness reported by poll is no promise of data. MSG_DONTWAIT keeps such a case from
          // blocking, and the loop goes back to waiting instead of taking it for a departure.
          if (ssl == nullptr && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          return;
        }
      }
    }
  }

  // Built as one text and sent whole. Content-Length counts the body's bytes, and Connection:
  // close tells the client not to send another request here.
  void reply(int status, const std::string& type, const std::string& body) {
    std::ostringstream out;
    out << "HTTP/1.1 " << status << " " << reason(status) << "\r\n"
        << "Content-Type: " << type << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "Connection: close\r\n\r\n"
        << body;
    const std::string text = out.str();
    // The TLS closing notice goes out only after a complete answer, because SSL_shutdown must not
    // be called after a fatal write error. The client's own notice is not waited for.
    if (send(text.data(), text.size()) && ssl != nullptr) SSL_shutdown(ssl);
  }

  // A script may set any status from 100 to 599; one not listed, such as 302, goes out as "302
  // Status".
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
    // Held over the whole entry so that entries of parallel connections do not mix.
    std::lock_guard<std::mutex> hold(server.logLock);
    if (server.log == nullptr) return;
    // The length in the entry's first line is that of the body received, while the text below it
    // is this loggable form, so the two need not agree.
    const std::string shown = RepoService::loggable(body);
    std::fprintf(server.log, "%s %s %s %zu\n", request.method.c_str(), request.path.c_str(),
                 request.contentType.c_str(), body.size());
    std::fwrite(shown.data(), 1, shown.size(), server.log);
    std::fputc('\n', server.log);
    std::fflush(server.log);
  }

  // Owned by main, which joins the connection threads before it goes away.
  Shared& server;
  int fd;
  std::chrono::steady_clock::time_point deadline;
  bool requestRead = false;  // the head and body are in: the deadline no longer applies
  SSL* ssl = nullptr;
};

// A connection's thread. Made with pthread_create, whose failure (out of threads or
// memory) is a status to act on rather than an exception.
struct Worker {
  pthread_t thread{};
  Shared* server = nullptr;
  int socket = -1;
  // Set as the thread's last step; main joins a running server's threads only after seeing it, so
  // the join does not hold up accepting.
  std::atomic<bool> done{false};
};

void* serveConnection(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  {
    // The inner block destroys the Connection, and with it closes the socket, before `done` is
    // set.
    Connection connection(*worker->server, worker->socket);
    connection.serve();
  }
  worker->done.store(true);
  return nullptr;
}

// An empty file is no failure: it gives an empty text and true.
bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

// Reports the oldest queued error, usually nearest the cause, and clears the rest so that they do
// not turn up in a later message.
std::string sslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// The caller owns the context returned and frees it with SSL_CTX_free; on failure it is freed here
// and null is returned.
SSL_CTX* makeTls(const std::string& cert, const std::string& key, const std::string& clientCa) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The order matters: the key check compares the two just loaded, so a key that belongs to
  // another certificate fails at start and not at the first handshake.
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    std::fprintf(stderr, "repohttpd: cannot use the certificate %s or key %s: %s\n", cert.c_str(), key.c_str(),
                 sslError().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (!clientCa.empty()) {
    // The file is read twice for two uses: the names are sent to clients as a hint of which
    // certificate to choose, and the verify locations are what their certificates are checked
    // against.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCa.c_str());
    if (names == nullptr || SSL_CTX_load_verify_locations(ctx, clientCa.c_str(), nullptr) != 1) {
      std::fprintf(stderr, "repohttpd: cannot use the client CAs %s: %s\n", clientCa.c_str(), sslError().c_str());
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      SSL_CTX_free(ctx);
      return nullptr;
    }
    // The context takes over the names here, which is why only the failure path above frees them.
    SSL_CTX_set_client_CA_list(ctx, names);
    // SSL_VERIFY_PEER alone would let in a client that sends no certificate; the second flag makes
    // that a failed handshake.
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
  // Five digits at most keep strtol from overflowing; 99999 still gets this far and is refused by
  // the range check. Port 0 is allowed and lets the system choose.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(port.c_str(), nullptr, 10);
  if (number > 65535) return false;
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(number));
  // inet_pton takes dotted numbers only, so a name such as "localhost" is refused. `address` may
  // have been changed even when the result is false.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

// Takes whole numbers from 1 to `most` and leaves `out` alone on failure. `most` must fit an int
// for the cast to hold. The connection limit is parsed with it too.
bool seconds(const std::string& text, long most, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || value <= 0 || value > most) return false;
  out = static_cast<int>(value);
  return true;
}

// Waits for the listener or a stop; false on a stop. While the connections are at their
// cap, or the process had no descriptor left, the listener is not watched for a moment.
bool waitToAccept(int listener, int signals, bool pause) {
  while (true) {
    pollfd waits[2] = {{signals, POLLIN, 0}, {listener, POLLIN, 0}};
    // When pausing, only the first entry, the signal pipe, is polled and for 100 ms; otherwise
    // both are, without a time limit. After a pause the result is true though the listener may
    // have nothing waiting, so the caller counts its connections again first.
    const int ready = poll(waits, pause ? 1 : 2, pause ? 100 : -1);
    // An interrupted poll is simply repeated; if the signal asked for a stop, its byte is in the
    // pipe by then and ends the next poll.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || waits[0].revents != 0) return false;
    return true;
  }
}

}  // namespace

// Checks flags and secrets first, then loads the instance or script, the log and the certificates,
// and opens the port last, so a faulty setup ends before a client can connect. Then it accepts
// until a signal comes, and cleans up once the connection threads have ended.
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
  bool anonymous = false, builtInSecrets = false, testSwitches = false;
  int requestSeconds = 30, idleSeconds = 20, maxConnections = 256;
  ServerStart start("repohttpd", kUsage);
  start.onSwitch("--allow-anonymous", anonymous);
  start.onSwitch("--allow-built-in-secrets", builtInSecrets);
  start.onSwitch("--test-switches", testSwitches);
  start.onValue("--listen", listen);
  start.onValue("--script", scriptFile);
  start.onValue("--cert", cert);
  start.onValue("--key", key);
  start.onValue("--client-ca", clientCa);
  start.onValue("--requests-log", logFile);
  start.onValue("--instance", instance);
  start.onValue("--data", repoDir);
  start.onValue("--users", usersFile);
  start.onValue("--server-version", serverVersion);
  start.onValue("--resolve-names", [&](const std::string& value) {
    resolveNames = value;
    if (value != "yes" && value != "no") return start.usage("--resolve-names takes yes or no");
    return ServerStart::kGoOn;
  });
  start.onValue("--statement-lifetime", [&](const std::string& value) {
    char* end = nullptr;
    lifetime = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || lifetime <= 0 || lifetime > 100000000) {
      return start.usage("--statement-lifetime takes a number of seconds");
    }
    return ServerStart::kGoOn;
  });
  // A whole number from 1 to `most`; the usage error `why` for anything else.
  const auto secondsInto = [&start](int& out, long most, const char* why) {
    // The handler runs after secondsInto has returned, so `most` and `why` are copied into it,
    // while `out` refers to a variable of main that lives on.
    return [&start, &out, most, why](const std::string& value) {
      return seconds(value, most, out) ? ServerStart::kGoOn : start.usage(why);
    };
  };
  start.onValue("--request-timeout", secondsInto(requestSeconds, 3600, "--request-timeout takes 1 to 3600 seconds"));
  start.onValue("--idle-timeout", secondsInto(idleSeconds, 3600, "--idle-timeout takes 1 to 3600 seconds"));
  start.onValue("--max-connections", secondsInto(maxConnections, 100000, "--max-connections takes 1 to 100000"));
  const int read = start.readFlags(argc, argv);
  if (read != ServerStart::kGoOn) return read;
  sockaddr_in address{};
  const bool documents = !instance.empty();
  // Exactly one of the two must be given. With both, the sides are false and false; with neither,
  // true and true; each time they are equal and the usage error follows.
  if (scriptFile.empty() == !documents) return start.usage("give either --instance or --script");
  if (documents && (repoDir.empty() || usersFile.empty())) return start.usage("--instance takes --data and --users");
  if (cert.empty() != key.empty()) return start.usage("--cert and --key go together");
  if (!clientCa.empty() && cert.empty()) return start.usage("--client-ca needs --cert and --key");
  if (!parseListen(listen, address)) return start.usage("--listen takes 127.0.0.1:PORT (a loopback address)");

  // Decides which password keys must be set: 5.1.0 itself already counts as encrypted.
  const bool passwordEncrypted = KovRepoVersion(serverVersion.c_str()) >= KovRepoVersion(MBasicString("5.1.0"));
  const int secrets = start.checkSecrets(
      builtInSecrets,
      "secrets may be the ones built into the library, which anyone with the source knows; for tests only", [&] {
        // A script needs no secrets, so the list stays empty in that mode.
        std::vector<DeploymentSecret> needed;
        if (!documents) return needed;
        needed.push_back(kStatementChecksumSecret);
        const std::vector<DeploymentSecret> keys = passwordFormSecrets(passwordEncrypted);
        needed.insert(needed.end(), keys.begin(), keys.end());
        return needed;
      });
  if (secrets != ServerStart::kGoOn) return secrets;
  if (anonymous) {
    std::fputs("repohttpd: warning: --allow-anonymous: every request is served without asking who sends it; "
               "for tests only\n",
               stderr);
  }

  Shared server;
  server.controls = testSwitches;
  server.requestSeconds = requestSeconds;
  server.idleSeconds = idleSeconds;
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
    std::fputs(legacyPasswordWarning("repohttpd", usersFile, users.legacyPasswordLines()).c_str(), stderr);
    try {
      FileRepoServer* repo = new FileRepoServer(repoDir.c_str(), instance.c_str(), static_cast<unsigned char>(0));
      repo->setInstanceOwner("repohttpd");
      server.service.reset(new RepoService(repo, users, serverVersion, lifetime));
      server.service->setResolveNames(resolveNames == "yes");
      server.service->setAllowAnonymous(anonymous);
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
    server.log = openOwnerOnlyLog(logFile, error);
    if (server.log == nullptr) {
      std::fprintf(stderr, "repohttpd: the requests log: %s\n", error.c_str());
      return 1;
    }
  }
  if (!cert.empty()) {
    server.tls = makeTls(cert, key, clientCa);
    if (server.tls == nullptr) return 1;
  }

  // Made before the handlers are installed, since they write to it.
  if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
    std::perror("repohttpd: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // SSL_write gives no way to pass MSG_NOSIGNAL, so without this a TLS client that leaves during
  // an answer would end the whole process.
  signal(SIGPIPE, SIG_IGN);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  socklen_t length = sizeof address;
  // SO_REUSEADDR lets a restarted server bind while old connections linger in TIME_WAIT.
  // getsockname then replaces a port of 0 with the one the system chose, which the ready line
  // below reports.
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "repohttpd: cannot listen on %s: %s\n", listen.c_str(), std::strerror(errno));
    return 1;
  }
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  ServerStart::ready(std::string(host) + ":" + std::to_string(static_cast<unsigned>(ntohs(address.sin_port))));

  // A list, because each thread holds a pointer to its Worker, and adding or erasing others must
  // not move it.
  std::list<Worker> workers;
  bool pause = false;
  while (waitToAccept(listener, g_signalPipe[0], pause)) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done.load()) {
        pthread_join(it->thread, nullptr);
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    {
      std::lock_guard<std::mutex> hold(server.lock);
      // Counted afresh on each pass. At the cap nothing is accepted, and new clients wait in the
      // kernel's queue.
      pause = static_cast<int>(server.openSockets.size()) >= maxConnections;
    }
    if (pause) continue;
    const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      // Out of descriptors (or memory), the connection stays queued: a moment's pause
      // instead of a loop that fails at once, until a connection ends.
      pause = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(server.lock);
      // Listed before the thread exists, so the connection counts towards the cap at once and its
      // Connection finds an entry to erase.
      server.openSockets.insert(socket);
    }
    workers.emplace_back();
    Worker& worker = workers.back();
    worker.server = &server;
    worker.socket = socket;
    if (pthread_create(&worker.thread, nullptr, serveConnection, &worker) != 0) {
      // No thread to be had: this connection is closed and accepting pauses a moment.
      workers.pop_back();
      {
        std::lock_guard<std::mutex> hold(server.lock);
        // No Connection was made for this socket, so its destructor's work is done here, in the
        // same order: out of the set, then closed.
        server.openSockets.erase(socket);
      }
      close(socket);
      pause = true;
    }
  }

  // No new requests; waiting and silent connections end now.
  close(listener);
  {
    std::lock_guard<std::mutex> hold(server.lock);
    server.stopped = true;
    // Shutdown wakes threads blocked on their sockets but leaves the descriptors to their
    // Connections to close. The lock keeps a listed descriptor from being closed and reused
    // meanwhile.
    for (int socket : server.openSockets) shutdown(socket, SHUT_RDWR);
  }
  server.stopping.notify_all();
  // The threads use the TLS context, the log and the service, so all must have ended before these
  // are released.
  for (Worker& worker : workers) pthread_join(worker.thread, nullptr);
  if (server.tls != nullptr) SSL_CTX_free(server.tls);
  if (server.log != nullptr) std::fclose(server.log);
  if (documents) {
    // The service goes before the message bundle that was set up ahead of it.
    server.service.reset();
    MMessageBundle::destroy();
  }
  return 0;
}
