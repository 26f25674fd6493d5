// One STOMP 1.2 connection to a broker, over TCP or TLS: it logs in, writes frames,
// waits for the broker's receipts, and hands every MESSAGE to its owner from a reader
// thread of its own. A dropped connection is told to the owner once.
#ifndef KOVDLX_STOMP_LINK_H
#define KOVDLX_STOMP_LINK_H

#include "kovdlx.h"
#include "kovdlxStompFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kovdlx {

struct StompEndpoint {
  std::string host;
  std::string port;
  bool tls = false;
};

// "tcp://host:port" or "ssl://host:port"; false for anything else.
bool parseStompUrl(const std::string& url, StompEndpoint& endpoint);

struct StompLinkOptions {
  StompEndpoint endpoint;
  std::string login;
  std::string passcode;  // sent in CONNECT only, never in a status text
  std::string clientId;  // empty: none
  const __kovdlxSSLParams* ssl = nullptr;
  std::string keyPassword;  // opens an encrypted private key; never in a status text or trace
  int timeoutMilliseconds = 10000;  // connecting, logging in, and each receipt
};

class StompLink {
 public:
  using MessageHandler = std::function<void(StompFrame&&)>;
  using DropHandler = std::function<void(const std::string&)>;

  // Connects and logs in; a failure answers a status whose text says why.
  static kovdlx_status open(const StompLinkOptions& options, MessageHandler onMessage, DropHandler onDrop,
                            std::unique_ptr<StompLink>& out);
  ~StompLink();
  StompLink(const StompLink&) = delete;
  StompLink& operator=(const StompLink&) = delete;

  // Writes the frame; with `receipt`, returns only once the broker confirmed it.
  kovdlx_status send(StompFrame frame, bool receipt);
  // Says goodbye and stops the reader. Never called from a handler.
  void close();
  bool dropped() const;
  // Whether the broker ended the link with an ERROR frame, refusing the last request.
  bool refused() const;

 private:
  StompLink() = default;
  static kovdlx_status openOnce(const StompLinkOptions& options, MessageHandler onMessage, DropHandler onDrop,
                                std::unique_ptr<StompLink>& out);
  kovdlx_status connectSocket(const StompLinkOptions& options);
  kovdlx_status startTls(const StompLinkOptions& options);
  kovdlx_status loadIdentity(const __kovdlxSSLParams& p, const std::string& keyPassword, const std::string& failed);
  // Renews the TLS keys once the set's amount of bytes or time has passed since the
  // last renewal (a key update on TLS 1.3, a renegotiation before). Under ioMutex_.
  void renewKeysIfDue(std::size_t moved);
  kovdlx_status login(const StompLinkOptions& options);
  bool writeAll(const std::string& bytes);
  // Reads some bytes, waiting at most `milliseconds`; 0 when none came, -1 on a drop.
  long readSome(char* buffer, std::size_t size, int milliseconds);
  void readLoop();
  void drop(const std::string& why);

  // The broker and client id of a link that has one ("host:port/id"); empty otherwise.
  std::string clientKey_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  long long renewAfterBytes_ = 0;        // 0: never by size
  long long renewAfterMilliseconds_ = 0;  // 0: never by time
  long long bytesSinceRenewal_ = 0;       // under ioMutex_
  std::chrono::steady_clock::time_point lastRenewal_;  // under ioMutex_
  int timeoutMilliseconds_ = 10000;
  StompFrameReader reader_;
  MessageHandler onMessage_;
  DropHandler onDrop_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex writeMutex_;  // one frame at a time on the wire; taken before ioMutex_
  std::mutex ioMutex_;     // the socket and TLS state, which reads and writes share
  mutable std::mutex stateMutex_;
  std::condition_variable changed_;
  // Under stateMutex_:
  std::uint64_t nextReceipt_ = 0;
  std::set<std::string> receipts_;
  bool dropped_ = false;
  bool refused_ = false;
  std::string dropText_;
};

}  // namespace kovdlx

#endif  // KOVDLX_STOMP_LINK_H
