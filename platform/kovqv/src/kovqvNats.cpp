#include "kovqvNats.h"

#include "kovqvAdvisory.h"
#include "kovqvDaemon.h"
#include "kovqvFrame.h"
#include "kovqvRuntime.h"
#include "kovqvSecure.h"
#include "kovqvSubject.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#if KOVQV_WITH_NATS
#include <nats/nats.h>
#endif

namespace kovqv_internal {

namespace {
std::atomic<uint64_t> gDropped{0};
}

uint64_t droppedFrameCount() { return gDropped.load(); }

namespace {

// Turns a network frame on `subject` (the prefix removed) into a bus message, or
// counts it dropped.
kovqvMsg* decodeNetworkFrame(std::string_view subject, const uint8_t* data, size_t size) {
  kovqvMsg* km = nullptr;
  std::string reply;
  if (!isValidSubject(subject, false) || decodeFrame(data, size, &km, reply) != KOVQV_OK || !km) {
    gDropped.fetch_add(1);
    return nullptr;
  }
  if (kovqvMsg_SetSendSubject(km, std::string(subject).c_str()) != KOVQV_OK ||
      (!reply.empty() && kovqvMsg_SetReplySubject(km, reply.c_str()) != KOVQV_OK)) {
    kovqvMsg_Destroy(km);
    gDropped.fetch_add(1);
    return nullptr;
  }
  return km;
}

}  // namespace

void deliverNetworkFrame(const std::shared_ptr<Event>& ev, std::string_view subject, const uint8_t* data,
                         size_t size) {
  // The server's ">" also covers inboxes, and a peer may send on the subjects of the
  // layer's own advisories: the layer's matching decides.
  if (isAdvisorySubject(subject) || !subjectMatches(ev->subject, subject)) return;
  kovqvMsg* km = decodeNetworkFrame(subject, data, size);
  if (!km) {
    noteBadFrame(ev->transport);
    return;
  }
  Runtime& rt = runtime();
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (rt.open && !ev->dead && !ev->orphan && admitLocked(ev, size)) {
      postLocked(*ev->queue, Item{ev, km, nullptr, size});
      return;
    }
  }
  kovqvMsg_Destroy(km);
}

#if KOVQV_WITH_NATS

namespace {

constexpr int64_t kFlushMs = 2000;

struct RequestSlot {
  kovqvMsg* reply = nullptr;
  bool done = false;
  bool abandoned = false;
  std::condition_variable cv;
};

std::string randomHex() {
  std::random_device rd;
  uint64_t v = (uint64_t{rd()} << 32) ^ rd();
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

kovqv_status fromNats(natsStatus s) {
  switch (s) {
    case NATS_OK: return KOVQV_OK;
    case NATS_MAX_PAYLOAD: return KOVQV_PAYLOAD_TOO_LARGE;
    case NATS_CONNECTION_CLOSED: return KOVQV_CLOSED;
    case NATS_CONNECTION_AUTH_FAILED: return KOVQV_NOT_PERMITTED;
    case NATS_NO_MEMORY: return KOVQV_NO_MEMORY;
    case NATS_INVALID_SUBJECT: return KOVQV_INVALID_SUBJECT;
    default: return KOVQV_DAEMON_UNREACHABLE;
  }
}

}  // namespace

namespace {
std::atomic<uint64_t> gLinkSerial{0};
}

struct NatsLink {
  std::string prefix;
  std::string url;
  std::string daemon;  // host:port, for advisories and error details
  std::string token;   // the secret of a daemon this user's layer started; else empty
  std::shared_ptr<const SecureLink> secure;  // a secure daemon's TLS and credentials; else null
  std::atomic<uint32_t> transport{0};  // its transport's handle, once it has one
  std::atomic<bool> down{false};       // the main connection is reconnecting
  std::atomic<bool> closing{false};    // closeLink has begun: no more advisories
  // Unique per link for the life of the process: what a thread's cached wire subject
  // was made for (an address could be reused by a later link with another prefix).
  uint64_t serial = ++gLinkSerial;

  // Readers use the connections; closeLink alone may free them.
  std::shared_mutex connMu;
  natsConnection* main = nullptr;
  int64_t maxPayload = 0;  // the server's limit, read once at connect
  bool closed = false;  // under connMu
  // Set by every buffered publish; a fast publish flushes the buffered connection
  // first, so a request never overtakes plain messages sent before it.
  std::atomic<bool> dirty{false};

  std::mutex mu;  // guards what follows
  natsConnection* fast = nullptr;
  natsSubscription* replies = nullptr;
  std::string inboxBase;  // "_INBOX.<random>." without the prefix
  uint64_t nextToken = 0;
  std::unordered_map<uint64_t, std::shared_ptr<RequestSlot>> slots;
  std::weak_ptr<NatsLink> self;
};

namespace {

struct ListenContext {
  std::weak_ptr<Event> event;
  size_t prefixLength;
};

struct ReplyContext {
  std::weak_ptr<NatsLink> link;
};

void deleteListenContext(void* c) { delete static_cast<ListenContext*>(c); }
void deleteReplyContext(void* c) { delete static_cast<ReplyContext*>(c); }

void onListenerMsg(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto* ctx = static_cast<ListenContext*>(closure);
  std::shared_ptr<Event> ev = ctx->event.lock();
  const char* wire = natsMsg_GetSubject(m);
  size_t len = wire ? std::strlen(wire) : 0;
  int size = natsMsg_GetDataLength(m);
  if (ev && len > ctx->prefixLength && size >= 0)
    deliverNetworkFrame(ev, std::string_view(wire + ctx->prefixLength, len - ctx->prefixLength),
                        reinterpret_cast<const uint8_t*>(natsMsg_GetData(m)), static_cast<size_t>(size));
  natsMsg_Destroy(m);
}

void onReplyMsg(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto* ctx = static_cast<ReplyContext*>(closure);
  std::shared_ptr<NatsLink> link = ctx->link.lock();
  if (!link) {
    natsMsg_Destroy(m);
    return;
  }
  const char* wire = natsMsg_GetSubject(m);
  size_t len = wire ? std::strlen(wire) : 0;
  int size = natsMsg_GetDataLength(m);
  std::string subject;
  kovqvMsg* km = nullptr;
  if (len > link->prefix.size() && size >= 0) {
    subject.assign(wire + link->prefix.size(), len - link->prefix.size());
    km = decodeNetworkFrame(subject, reinterpret_cast<const uint8_t*>(natsMsg_GetData(m)), static_cast<size_t>(size));
    if (!km) noteBadFrame(link->transport.load());
  }
  natsMsg_Destroy(m);
  if (!km) return;
  uint64_t token = 0;
  bool ok = subject.size() > link->inboxBase.size() && subject.compare(0, link->inboxBase.size(), link->inboxBase) == 0;
  if (ok) {
    for (size_t i = link->inboxBase.size(); i < subject.size(); ++i) {
      char c = subject[i];
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      token = token * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  {
    std::lock_guard<std::mutex> lk(link->mu);
    auto it = ok ? link->slots.find(token) : link->slots.end();
    if (it != link->slots.end() && !it->second->done) {
      it->second->reply = km;
      it->second->done = true;
      it->second->cv.notify_all();
      return;
    }
  }
  kovqvMsg_Destroy(km);  // late or duplicate replies
}

// Links by serial, for the network client's connection callbacks: these may still run
// after a link is gone, so they get its serial and look it up.
struct LinkRegistry {
  std::mutex mu;
  std::unordered_map<uint64_t, std::weak_ptr<NatsLink>> links;
};

LinkRegistry& linkRegistry() {
  static LinkRegistry* r = new LinkRegistry;  // callbacks may run during exit
  return *r;
}

std::shared_ptr<NatsLink> linkOf(void* closure) {
  LinkRegistry& r = linkRegistry();
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = r.links.find(reinterpret_cast<uintptr_t>(closure));
  return it == r.links.end() ? nullptr : it->second.lock();
}

// Numeric settings from the environment; tests shorten the waits.
int64_t setting(const char* name, int64_t fallback, int64_t least) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  if (*end || n < least) return fallback;
  return n;
}

int64_t reconnectWaitMs() { return setting("KOVQV_RECONNECT_WAIT_MS", 2000, 1); }
int reconnectBufferBytes() {
  return static_cast<int>(std::min<int64_t>(setting("KOVQV_RECONNECT_BUFFER", 8 << 20, 1024), INT32_MAX));
}

void abandonRequests(NatsLink& link) {
  std::lock_guard<std::mutex> lk(link.mu);
  for (auto& [token, slot] : link.slots) {
    slot->abandoned = true;
    slot->cv.notify_all();
  }
}

void advise(NatsLink& link, const char* advisory) {
  uint32_t t = link.transport.load();
  if (!t || link.closing.load()) return;
  AdvisoryReport r;
  r.transport = t;
  r.advisory = advisory;
  r.daemon = link.daemon;
  deliverReport(r);
}

// The main connection's: advisories, and the requests waiting on the link end.
void onMainDisconnected(natsConnection*, void* closure) {
  std::shared_ptr<NatsLink> link = linkOf(closure);
  if (!link || link->closing.load()) return;
  link->down = true;
  abandonRequests(*link);
  advise(*link, kAdvisoryDisconnected);
}

void onMainReconnected(natsConnection*, void* closure) {
  std::shared_ptr<NatsLink> link = linkOf(closure);
  if (!link || link->closing.load()) return;
  link->down = false;
  advise(*link, kAdvisoryReconnected);
}

// The request connection's: a reply cannot come over a lost connection.
void onFastDisconnected(natsConnection*, void* closure) {
  std::shared_ptr<NatsLink> link = linkOf(closure);
  if (link) abandonRequests(*link);
}

// Reconnects without a limit, buffering sends up to a bound meanwhile; the client
// renews the subscriptions itself once it is back.
natsStatus connectTo(const NatsLink& link, bool sendAsap, natsConnection** nc) {
  natsOptions* opts = nullptr;
  void* closure = reinterpret_cast<void*>(static_cast<uintptr_t>(link.serial));
  natsStatus s = natsOptions_Create(&opts);
  if (s == NATS_OK) s = natsOptions_SetURL(opts, link.url.c_str());
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, 2000);
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, reconnectWaitMs());
  // Spread out the many clients of a daemon that went away, by at most the wait.
  if (s == NATS_OK) s = natsOptions_SetReconnectJitter(opts, std::min<int64_t>(100, reconnectWaitMs()), 1000);
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts, reconnectBufferBytes());
  if (s == NATS_OK && !link.token.empty()) s = natsOptions_SetToken(opts, link.token.c_str());
  if (s == NATS_OK && link.secure) s = applySecureOptions(opts, *link.secure);
  if (s == NATS_OK && sendAsap) s = natsOptions_SetSendAsap(opts, true);
  if (s == NATS_OK)
    s = natsOptions_SetDisconnectedCB(opts, sendAsap ? onFastDisconnected : onMainDisconnected, closure);
  if (s == NATS_OK && !sendAsap) s = natsOptions_SetReconnectedCB(opts, onMainReconnected, closure);
  if (s == NATS_OK) s = natsConnection_Connect(nc, opts);
  natsOptions_Destroy(opts);
  return s;
}

// A publish's status; a full send buffer while the link is down says so.
kovqv_status publishStatus(NatsLink& link, natsStatus s) {
  if (s == NATS_OK) return KOVQV_OK;
  if (s == NATS_INSUFFICIENT_BUFFER) {
    setLastErrorDetail("the link to the bus daemon at " + link.daemon +
                       " is down and its send buffer is full (KOVQV_RECONNECT_BUFFER, " +
                       std::to_string(reconnectBufferBytes()) + " bytes); the message was not sent");
    return KOVQV_LIMIT_REACHED;
  }
  setLastErrorDetail(std::string("sending to the bus daemon at ") + link.daemon + " failed: " + natsStatus_GetText(s));
  return fromNats(s);
}

// Under link.mu and a shared connMu.
kovqv_status ensureFast(NatsLink& link) {
  if (link.fast) return KOVQV_OK;
  natsConnection* nc = nullptr;
  natsStatus s = connectTo(link, true, &nc);
  if (s != NATS_OK) return fromNats(s);
  link.inboxBase = std::string(kInboxPrefix) + randomHex() + ".";
  auto* ctx = new ReplyContext{link.self};
  natsSubscription* sub = nullptr;
  s = natsConnection_Subscribe(&sub, nc, (link.prefix + link.inboxBase + "*").c_str(), onReplyMsg, ctx);
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, deleteReplyContext, ctx);
  if (s != NATS_OK) {
    if (sub)
      natsSubscription_Destroy(sub);
    else
      delete ctx;
    natsConnection_Destroy(nc);
    return fromNats(s);
  }
  link.fast = nc;
  link.replies = sub;
  return KOVQV_OK;
}

kovqv_status publishFast(NatsLink& link, const std::string& subject, const std::string& reply,
                         const std::vector<uint8_t>& frame) {
  natsConnection* nc;
  {
    std::lock_guard<std::mutex> lk(link.mu);
    kovqv_status st = ensureFast(link);
    if (st != KOVQV_OK) return st;
    nc = link.fast;
  }
  if (link.dirty.exchange(false)) {
    natsStatus s = natsConnection_FlushTimeout(link.main, kFlushMs);
    if (s != NATS_OK) {
      link.dirty = true;  // still unconfirmed
      setLastErrorDetail(std::string("the link to the bus daemon at ") + link.daemon +
                         " failed while the messages sent before were flushed (" + natsStatus_GetText(s) + ")");
      return KOVQV_CLOSED;
    }
  }
  natsStatus s = reply.empty()
                     ? natsConnection_Publish(nc, subject.c_str(), frame.data(), static_cast<int>(frame.size()))
                     : natsConnection_PublishRequest(nc, subject.c_str(), reply.c_str(), frame.data(),
                                                     static_cast<int>(frame.size()));
  return publishStatus(link, s);
}

kovqv_status checkSize(NatsLink& link, const std::vector<uint8_t>& frame) {
  int64_t max = link.maxPayload;
  if (max > 0 && static_cast<int64_t>(frame.size()) > max) return KOVQV_PAYLOAD_TOO_LARGE;
  if (frame.size() > static_cast<size_t>(INT32_MAX)) return KOVQV_PAYLOAD_TOO_LARGE;
  return KOVQV_OK;
}

}  // namespace

kovqv_status natsOpenLink(const DaemonAddress& addr, const std::string& prefix, std::shared_ptr<NatsLink>& out) {
  auto link = std::make_shared<NatsLink>();
  link->self = link;
  link->prefix = prefix;
  link->url = addr.url();
  link->daemon = addr.text();
  if (addr.secure) link->secure = secureLinkFor(addr);
  {
    LinkRegistry& r = linkRegistry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.links[link->serial] = link;
  }
  struct Unregister {
    uint64_t serial;
    bool keep = false;
    ~Unregister() {
      if (keep) return;
      LinkRegistry& r = linkRegistry();
      std::lock_guard<std::mutex> lk(r.mu);
      r.links.erase(serial);
    }
  } unregister{link->serial};
  std::string why;
  // A daemon of this host that this user's layer started admits only this user's
  // programs, by the secret it was started with; any other server is used as it is.
  // A secure daemon is never one this layer started: it gets only the credentials set for
  // secure daemons, and is not started on demand.
  bool ownDaemon = addr.local && !addr.secure;
  link->token = ownDaemon ? ownDaemonSecret(addr) : std::string();
  natsStatus s = connectTo(*link, false, &link->main);
  if (s != NATS_OK && ownDaemon) {
    // Nothing there yet, or a daemon another starter is bringing up: start it (or
    // wait for the one being started), then connect within the start-up wait.
    if (startLocalDaemon(addr, why)) {
      auto until = std::chrono::steady_clock::now() + daemonStartWait();
      for (int refused = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        link->token = ownDaemonSecret(addr);
        s = connectTo(*link, false, &link->main);
        if (s == NATS_OK || std::chrono::steady_clock::now() >= until) break;
        // A refusal that persists is an answer, not a daemon still starting.
        if (s == NATS_CONNECTION_AUTH_FAILED && ++refused >= 3) break;
      }
    }
  }
  if (s == NATS_OK) link->maxPayload = natsConnection_GetMaxPayload(link->main);
  if (s != NATS_OK && link->secure) return secureConnectFailure(*link->secure, s);
  if (s != NATS_OK) {
    std::string port = std::to_string(addr.port);
    if (s == NATS_CONNECTION_AUTH_FAILED) {
      setLastErrorDetail("the bus daemon at " + addr.text() + " refused this program (" + natsStatus_GetText(s) +
                         "); a daemon started on demand admits only the programs of the user who started it, and "
                         "another server admits whom its configuration names; or name another daemon with -daemon");
      return KOVQV_NOT_PERMITTED;
    }
    std::string detail = "cannot reach the bus daemon at " + addr.text() + " (" + natsStatus_GetText(s) + ")";
    if (!why.empty()) detail += "; " + why;
    detail += addr.local ? "; start one with \"nats-server -a 127.0.0.1 -p " + port +
                               "\", name a reachable daemon with -daemon, or use the daemon \"inproc\""
                         : "; check that a bus daemon (nats-server) runs there and is reachable, or name "
                           "another with -daemon";
    setLastErrorDetail(detail);
    return KOVQV_DAEMON_UNREACHABLE;
  }
  unregister.keep = true;
  out = link;
  return KOVQV_OK;
}

void setLinkTransport(NatsLink& link, uint32_t transport) { link.transport = transport; }

kovqv_status closeLink(NatsLink& link) {
  std::unique_lock<std::shared_mutex> w(link.connMu);
  if (link.closed) return KOVQV_OK;
  link.closed = true;
  link.closing = true;
  natsSubscription* replies;
  natsConnection* fast;
  {
    std::lock_guard<std::mutex> lk(link.mu);
    replies = link.replies;
    fast = link.fast;
    link.replies = nullptr;
    link.fast = nullptr;
    for (auto& [token, slot] : link.slots) {
      slot->abandoned = true;
      slot->cv.notify_all();
    }
  }
  // What was sent must reach the daemon before the connections go, and a caller
  // must hear when it did not.
  natsStatus flushed = natsConnection_FlushTimeout(link.main, kFlushMs);
  if (fast) {
    natsStatus f = natsConnection_FlushTimeout(fast, kFlushMs);
    if (flushed == NATS_OK) flushed = f;
  }
  if (replies) {
    natsSubscription_Unsubscribe(replies);
    natsSubscription_Destroy(replies);
  }
  if (fast) {
    natsConnection_Close(fast);
    natsConnection_Destroy(fast);
  }
  natsConnection_Close(link.main);
  natsConnection_Destroy(link.main);
  link.main = nullptr;
  {
    LinkRegistry& r = linkRegistry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.links.erase(link.serial);
  }
  if (flushed == NATS_OK) return KOVQV_OK;
  try {
    setLastErrorDetail("what was sent last may not have reached the bus daemon at " + link.daemon +
                       ": its final flush failed (" + natsStatus_GetText(flushed) + ")");
  } catch (...) {
    clearLastErrorDetail();  // the link is closed all the same; the status still tells
  }
  return KOVQV_DAEMON_UNREACHABLE;
}

kovqv_status natsListen(NatsLink& link, const std::shared_ptr<Event>& ev, void** out) {
  std::shared_lock<std::shared_mutex> r(link.connMu);
  if (link.closed) return KOVQV_CLOSED;
  auto* ctx = new ListenContext{ev, link.prefix.size()};
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_Subscribe(&sub, link.main, (link.prefix + ev->subject).c_str(), onListenerMsg, ctx);
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, deleteListenContext, ctx);
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(sub, 1 << 20, 1 << 28);
  // Once the daemon has the subscription, a reply to a request sent next cannot
  // overtake it.
  if (s == NATS_OK) s = natsConnection_FlushTimeout(link.main, kFlushMs);
  if (s != NATS_OK) {
    if (sub) {
      natsSubscription_Unsubscribe(sub);
      natsSubscription_Destroy(sub);
    } else {
      delete ctx;
    }
    return fromNats(s);
  }
  *out = sub;
  return KOVQV_OK;
}

void releaseSubscriptions(const std::vector<void*>& subs) {
  for (void* p : subs) {
    auto* sub = static_cast<natsSubscription*>(p);
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
  }
}

kovqv_status natsSend(NatsLink& link, NatsScratch& scratch, const char* subject, const kovqvMsg* msg,
                      const char* replySubject) {
  std::vector<uint8_t>& frame = scratch.frame;
  std::string& wire = scratch.wire;
  kovqv_status st = encodeFrame(msg, replySubject, frame);
  if (st != KOVQV_OK) return st;
  std::shared_lock<std::shared_mutex> r(link.connMu);
  if (link.closed) return KOVQV_CLOSED;
  if ((st = checkSize(link, frame)) != KOVQV_OK) return st;
  // Senders mostly repeat their subject; the prefixed form is then already there.
  size_t n = std::strlen(subject), p = link.prefix.size();
  if (scratch.wireLink != link.serial || wire.size() != p + n || std::memcmp(wire.data() + p, subject, n) != 0) {
    wire.assign(link.prefix).append(subject, n);
    scratch.wireLink = link.serial;
  }
  // Requests and replies are latency-bound; everything else is throughput-bound.
  if ((replySubject && *replySubject) || isInboxSubject(subject))
    return publishFast(link, wire, replySubject && *replySubject ? link.prefix + replySubject : std::string(), frame);
  natsStatus s = natsConnection_Publish(link.main, wire.c_str(), frame.data(), static_cast<int>(frame.size()));
  link.dirty.store(true, std::memory_order_relaxed);
  return s == NATS_OK ? KOVQV_OK : publishStatus(link, s);
}

kovqv_status natsRequest(NatsLink& link, const char* subject, const kovqvMsg* msg, kovqvMsg** reply,
                         double seconds) {
  auto slot = std::make_shared<RequestSlot>();
  uint64_t token;
  std::string inbox;
  {
    std::shared_lock<std::shared_mutex> r(link.connMu);
    if (link.closed) return KOVQV_CLOSED;
    {
      std::lock_guard<std::mutex> lk(link.mu);
      // Looked at under link.mu, where a lost connection abandons the waiting requests
      // after marking the link down: a request is either refused here or abandoned.
      if (link.down.load()) {
        // The reply could not come back before the link does; waiting would only hang.
        setLastErrorDetail("the link to the bus daemon at " + link.daemon + " is down; it is being reconnected");
        return KOVQV_CLOSED;
      }
      kovqv_status st = ensureFast(link);
      if (st != KOVQV_OK) return st;
      token = ++link.nextToken;
      inbox = link.inboxBase + std::to_string(token);
      link.slots[token] = slot;
    }
    std::vector<uint8_t> frame;
    kovqv_status st = encodeFrame(msg, inbox.c_str(), frame);
    if (st == KOVQV_OK) st = checkSize(link, frame);
    if (st == KOVQV_OK) st = publishFast(link, link.prefix + subject, link.prefix + inbox, frame);
    if (st != KOVQV_OK) {
      std::lock_guard<std::mutex> lk(link.mu);
      link.slots.erase(token);
      return st;
    }
  }
  std::unique_lock<std::mutex> lk(link.mu);
  auto ready = [&] { return slot->done || slot->abandoned; };
  if (seconds < 0) {
    slot->cv.wait(lk, ready);
  } else {
    auto limit = std::chrono::duration<double>(std::min(seconds, 1e7));
    slot->cv.wait_for(lk, limit, ready);
  }
  link.slots.erase(token);
  if (slot->done) {
    *reply = slot->reply;
    return KOVQV_OK;
  }
  return slot->abandoned ? kovqv_status{KOVQV_CLOSED} : kovqv_status{KOVQV_TIMEOUT};
}

#else  // built without the network client

struct NatsLink {};

kovqv_status natsOpenLink(const DaemonAddress&, const std::string&, std::shared_ptr<NatsLink>&) {
  setLastErrorDetail("this build of the bus library has no network transport; use the daemon \"inproc\"");
  return KOVQV_DAEMON_UNREACHABLE;
}
kovqv_status closeLink(NatsLink&) { return KOVQV_OK; }
void setLinkTransport(NatsLink&, uint32_t) {}
kovqv_status natsListen(NatsLink&, const std::shared_ptr<Event>&, void**) { return KOVQV_CLOSED; }
void releaseSubscriptions(const std::vector<void*>&) {}
kovqv_status natsSend(NatsLink&, NatsScratch&, const char*, const kovqvMsg*, const char*) { return KOVQV_CLOSED; }
kovqv_status natsRequest(NatsLink&, const char*, const kovqvMsg*, kovqvMsg**, double) { return KOVQV_CLOSED; }

#endif

}  // namespace kovqv_internal
