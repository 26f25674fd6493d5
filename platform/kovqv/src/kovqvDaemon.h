// Bus daemon addresses, and starting this host's daemon when none runs.
#ifndef KOVQV_DAEMON_H
#define KOVQV_DAEMON_H

#include "kovqv.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kovqv_internal {

constexpr uint16_t kDefaultDaemonPort = 7500;

struct DaemonAddress {
  bool inproc = false;
  bool explicitNats = false;  // written as "nats://", which wins over KOVQV_TRANSPORT
  std::string host = "127.0.0.1";
  uint16_t port = kDefaultDaemonPort;
  bool local = true;  // this host, over loopback
  // Written "ssl:HOST:PORT" or "tls://HOST:PORT": reached over TLS with the secure-daemon
  // credentials, verified against the host name as written, never started on demand.
  bool secure = false;
  std::string tlsHost;
  std::string url() const;
  std::string text() const;  // host:port, for messages
};

// Strict: a host of letters, digits, '.' and '-', and a decimal port 1-65535; the
// secure forms need both.
// On failure the thread's error detail says what was wrong.
kovqv_status parseDaemon(const char* daemon, DaemonAddress& out);

// Whether something accepts connections on 127.0.0.1:port within timeoutMs.
bool isListening(const std::string& host, uint16_t port, int timeoutMs);

// Why a connection to host:port fails, in words, found by trying one: the host name is
// not known, the connection is refused (nothing listens there), no answer came within
// timeoutMs, or another error of the system. Empty when a connection can be made (then
// the server there is no bus daemon that admits us, which the caller tells).
std::string connectionFailureCause(const std::string& host, uint16_t port, int timeoutMs);

// Starts nats-server bound to 127.0.0.1 on the port unless one already listens there
// (other starters racing on this host are serialised by a lock file). Only for a local
// address, and only unless KOVQV_NO_AUTOSTART=1. Fills `why` on failure.
//
// The daemon admits only programs that present this user's secret: the secret reaches
// it through a configuration file in the private folder, never its command line,
// which every local user can read. Its pid file and log are written there without
// following links, and its exit is reaped while this process runs.
bool startLocalDaemon(const DaemonAddress& addr, std::string& why);

// How long a start waits for the daemon to listen: KOVQV_DAEMON_START_WAIT_MS, else
// 10 seconds.
std::chrono::milliseconds daemonStartWait();

// The secret to present to the daemon at a local address: this user's, when the
// server listening there is the daemon this user's layer started (the listening
// socket belongs to the process of its pid file); else empty, so no other server
// ever sees it.
std::string ownDaemonSecret(const DaemonAddress& addr);

// The private per-user folder that holds the started daemon's secret, configuration,
// pid file, log and lock (created with mode 0700; refused when it belongs to someone
// else or others may enter it). Empty and `why` filled on failure.
std::string daemonFolder(std::string& why);
std::string daemonPidFile(const std::string& folder, uint16_t port);
std::string daemonSecretFile(const std::string& folder);

}  // namespace kovqv_internal

#endif
