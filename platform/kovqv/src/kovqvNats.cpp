#include "kovqvNats.h"

#include "kovqvAdvisory.h"
#include "kovqvDaemon.h"
#include "kovqvFrame.h"
#include "kovqvMsgImpl.h"
#include "kovqvRuntime.h"
#include "kovqvSecure.h"
#include "kovqvSubject.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// Turns a network frame on `subject` (the prefix removed) into a bus message, built in
// `reuse` when given (which it takes), or counts it dropped. `known`: the subject is one
// the layer made itself (a requesting thread's own inbox), so it is not checked again.
kovqvMsg* decodeNetworkFrame(std::string_view subject, const uint8_t* data, size_t size, kovqvMsg* reuse = nullptr,
                             bool known = false) {
  kovqvMsg* km = nullptr;
  std::string reply;
  if (!known && !isValidSubject(subject, false)) {
    freeMsg(reuse);  // it may be a copy the library keeps (markKeptCopy)
    gDropped.fetch_add(1);
    return nullptr;
  }
  if (decodeFrame(data, size, &km, reply, reuse) != KOVQV_OK || !km) {
    gDropped.fetch_add(1);
    return nullptr;
  }
  try {
    // Both checked already: as subjects, and the reply by the frame reader.
    km->sendSubject.assign(subject);
    km->hasSendSubject = true;
    if (!reply.empty()) {
      km->replySubject = std::move(reply);
      km->hasReplySubject = true;
    }
  } catch (const std::bad_alloc&) {
    kovqvMsg_Destroy(km);
    gDropped.fetch_add(1);
    return nullptr;
  }
  return km;
}

// Messages a network delivery thread decoded come back to it once delivered, and its
// next frames are decoded into them.
struct DecodeSpares {
  std::vector<kovqvMsg*> msgs;
  ~DecodeSpares() {
    for (kovqvMsg* m : msgs) freeMsg(m);
  }
};

}  // namespace

void deliverNetworkFrame(const std::shared_ptr<Event>& ev, std::string_view subject, const uint8_t* data,
                         size_t size, bool alone) {
  // The server's ">" also covers inboxes, and a peer may send on the subjects of the
  // layer's own advisories: the layer's matching decides.
  if (isAdvisorySubject(subject) || !subjectMatches(ev->subject, subject)) return;
  thread_local DecodeSpares spares;
  if (spares.msgs.empty()) takeOwnReturned(spares.msgs);
  kovqvMsg* reuse = nullptr;
  if (!spares.msgs.empty()) {
    reuse = spares.msgs.back();
    spares.msgs.pop_back();
  }
  kovqvMsg* km = decodeNetworkFrame(subject, data, size, reuse);
  if (!km) {
    noteBadFrame(ev->transport);
    return;
  }
  ReturnBin* origin = ownReturnBin();
  Runtime& rt = runtime();
  Queue& q = *ev->queue;
  bool admitted = false;
  if (!alone && q.grouped.load(std::memory_order_relaxed) == 0) {
    // More waits behind it, so it is not run here: handed to the queue under the queue's
    // own lock, as a local sender does, and the runtime's lock only to wake a dispatcher.
    if (ev->dead || ev->orphan) {
      kovqvMsg_Destroy(km);
      return;
    }
    if (admitPending(*ev, q, size)) {
      admitted = true;
      thread_local std::vector<std::shared_ptr<Queue>> wake;
      HandOver h = HandOver::Refused;
      try {
        wake.reserve(1);
        h = handOver(q, ev, km, origin, size, wake);
      } catch (const std::bad_alloc&) {
        // Left for the way under mu below.
        h = HandOver::UnderMu;
      }
      if (h == HandOver::Queued) {
        if (!wake.empty()) {
          {
            std::unique_lock<std::mutex> lk(rt.mu, std::defer_lock);
            lockBriefly(lk);
          }
          for (auto& w : wake) wakeOne(*w);
          wake.clear();
        }
        return;
      }
      if (h == HandOver::Refused) {
        unpendLocked(*ev, size);
        kovqvMsg_Destroy(km);
        return;
      }
    }
  }
  {
    std::unique_lock<std::mutex> lk(rt.mu);
    if (!admitted && runBorrowedLocked(lk, ev, km, origin, alone)) return;
    if (rt.open && !ev->dead && !ev->orphan && (admitted || admitLocked(ev, size))) {
      postLocked(q, Item{ev, km, origin, size});
      return;
    }
    if (admitted) unpendLocked(*ev, size);
  }
  kovqvMsg_Destroy(km);
}

#if KOVQV_WITH_NATS

namespace {

constexpr int64_t kFlushMs = 2000;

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
// Links that began to close, since the process started: a requesting thread looks for
// inboxes to drop only when it changed.
std::atomic<uint64_t> gLinkCloses{0};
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

  // Readers use the connections; closeLink alone may free them. Subscribing takes
  // connMu shared; a request counts itself in `using_` instead (one atomic add and one
  // subtract, where the shared lock cost several), and a plain send passes the send
  // gate, which costs it no shared write at all. closeLink sets kLinkClosed and closes
  // the gate, and waits for those inside to leave before it touches a connection.
  std::shared_mutex connMu;
  std::atomic<uint64_t> using_{0};
  std::atomic<bool> sendsClosed{false};  // the send gate's flag
  natsConnection* main = nullptr;
  int64_t maxPayload = 0;  // the server's limit, read once at connect
  bool closed = false;  // under connMu
  // Set by every buffered publish. A request or reply sent while it is set goes out
  // behind those plain messages on the buffered connection, so it never overtakes them.
  std::atomic<bool> dirty{false};
  // Counts losses of either connection; a request that saw it change while it waited
  // ends with KOVQV_CLOSED, as its reply cannot come over the lost connection.
  std::atomic<uint64_t> lost{0};

  std::mutex mu;  // guards what follows
  natsConnection* fast = nullptr;
  std::weak_ptr<NatsLink> self;
  // `fast` once made, for a prompt send, which then takes no lock: it is set under mu
  // and cleared only by closeLink, after the threads counted in using_ or passing the
  // send gate (those that read it) have left.
  std::atomic<natsConnection*> fastMade{nullptr};

  // Plain sends held by the layer from the loss of the main connection until a settle
  // time after it is back, so that peers reconnecting in the same window have
  // subscribed again before they are flushed. The network client's own buffer would
  // flush them the moment it reconnects. Set while anything is held or holding;
  // read by every plain send.
  std::atomic<bool> holding{false};
  enum class Hold { Up, Down, Settling };
  std::mutex holdMu;  // guards what follows
  std::condition_variable holdCv;
  Hold hold = Hold::Up;
  std::chrono::steady_clock::time_point flushAt{};  // Settling: when the held go out
  struct Held {
    std::string subject;
    std::string bytes;
  };
  std::deque<Held> held;
  size_t heldBytes = 0;
  uint64_t sentWhileDown = 0;  // for the reconnection's advisory
  bool settlerStop = false;
  std::thread settler;  // started at the first loss; closeLink ends it

  // Requesting threads' inboxes given up while closeLink was under way; it frees them
  // once its connections are closed. Afterwards a thread frees its own.
  std::mutex inboxMu;  // guards what follows
  bool inboxesFreed = false;
  std::vector<natsSubscription*> leftInboxes;

  ~NatsLink() { stopSettler(); }
  void stopSettler() {
    {
      std::lock_guard<std::mutex> lk(holdMu);
      settlerStop = true;
    }
    holdCv.notify_all();
    if (settler.joinable()) settler.join();
  }
};

constexpr uint64_t kLinkClosed = uint64_t{1} << 63;

namespace {

// Client messages a thread is done with, freed a batch at a time: freeing one wakes the
// client's collector thread, which a batch wakes once, and which neither a requester
// returning its answer nor a listener's reply under way should wait for. A thread holds
// at most a batch (kMost messages, about kBytes) until its next message or its end.
class SpentMsgs {
 public:
  SpentMsgs() = default;
  SpentMsgs(const SpentMsgs&) = delete;
  SpentMsgs& operator=(const SpentMsgs&) = delete;
  ~SpentMsgs() { drop(); }

  // Frees the batch first when it is full; a large message goes at once.
  void keep(natsMsg* m) {
    int size = natsMsg_GetDataLength(m);
    if (size < 0 || size > kLargest) {
      natsMsg_Destroy(m);
      return;
    }
    dropIfFull();
    msgs_[count_++] = m;
    bytes_ += size;
  }
  void dropIfFull() {
    if (count_ == kMost || bytes_ >= kBytes) drop();
  }

 private:
  static constexpr int kMost = 16;
  static constexpr int kLargest = 8 << 10;
  static constexpr int kBytes = 32 << 10;
  void drop() {
    for (int i = 0; i < count_; ++i) natsMsg_Destroy(msgs_[i]);
    count_ = 0;
    bytes_ = 0;
  }
  natsMsg* msgs_[kMost] = {};
  int count_ = 0;
  int bytes_ = 0;
};

SpentMsgs& spentMsgs() {
  thread_local SpentMsgs spent;
  return spent;
}

struct ListenContext {
  std::weak_ptr<Event> event;
  size_t prefixLength;
  int64_t dropsSeen = 0;  // the subscription's drops already counted; its delivery thread's
};

void deleteListenContext(void* c) { delete static_cast<ListenContext*>(c); }

void onListenerMsg(natsConnection*, natsSubscription* sub, natsMsg* m, void* closure) {
  auto* ctx = static_cast<ListenContext*>(closure);
  std::shared_ptr<Event> ev = ctx->event.lock();
  const char* wire = natsMsg_GetSubject(m);
  size_t len = wire ? std::strlen(wire) : 0;
  int size = natsMsg_GetDataLength(m);
  int waiting = 1;
  int64_t drops = 0;
  if (natsSubscription_GetStats(sub, &waiting, nullptr, nullptr, nullptr, nullptr, &drops) != NATS_OK) {
    waiting = 1;
    drops = 0;
  }
  if (drops > ctx->dropsSeen) {
    // Dropped by the client while a callback held its delivery thread: counted and
    // told as the layer's own drops are.
    if (ev) {
      Runtime& rt = runtime();
      std::lock_guard<std::mutex> lk(rt.mu);
      if (rt.open && !ev->dead && !ev->orphan) countDroppedLocked(ev, static_cast<uint64_t>(drops - ctx->dropsSeen));
    }
    ctx->dropsSeen = drops;
  }
  if (ev && len > ctx->prefixLength && size >= 0)
    deliverNetworkFrame(ev, std::string_view(wire + ctx->prefixLength, len - ctx->prefixLength),
                        reinterpret_cast<const uint8_t*>(natsMsg_GetData(m)), static_cast<size_t>(size),
                        waiting == 0);
  spentMsgs().keep(m);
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
int64_t reconnectSettleMs() { return setting("KOVQV_RECONNECT_SETTLE_MS", 2000, 0); }
int reconnectBufferBytes() {
  return static_cast<int>(std::min<int64_t>(setting("KOVQV_RECONNECT_BUFFER", 8 << 20, 1024), INT32_MAX));
}

void abandonRequests(NatsLink& link) { link.lost.fetch_add(1); }

void advise(NatsLink& link, const char* advisory, uint64_t count) {
  uint32_t t = link.transport.load();
  if (!t || link.closing.load()) return;
  AdvisoryReport r;
  r.transport = t;
  r.advisory = advisory;
  r.daemon = link.daemon;
  r.count = count;
  deliverReport(r);
}

// Publishes what was held, in order, while the main connection is up; under holdMu.
// False when the link went down again meanwhile: the rest stays held.
bool flushHeldLocked(NatsLink& link) {
  while (!link.held.empty()) {
    if (link.hold == NatsLink::Hold::Down || natsConnection_IsReconnecting(link.main)) return false;
    NatsLink::Held& h = link.held.front();
    natsStatus s = natsConnection_Publish(link.main, h.subject.c_str(), h.bytes.data(), static_cast<int>(h.bytes.size()));
    if (s != NATS_OK && natsConnection_IsReconnecting(link.main)) return false;
    link.heldBytes -= h.bytes.size();
    link.held.pop_front();
  }
  link.dirty = true;  // a request goes behind them
  return true;
}

// The link's settler thread: once the main connection has been back for the settle
// time, flushes what was held and tells the reconnection, with the number of messages
// sent while the link was down. At the link's close it waits out a settle under way
// and flushes, so that what was sent goes out; what the close finds still down stays
// held and makes the close fail.
void settle(NatsLink& link) {
  std::unique_lock<std::mutex> lk(link.holdMu);
  while (true) {
    link.holdCv.wait(lk, [&] { return link.settlerStop || link.hold == NatsLink::Hold::Settling; });
    if (link.hold == NatsLink::Hold::Settling) {
      // A loss during the settle starts it again; a close waits it out.
      link.holdCv.wait_until(lk, link.flushAt, [&] { return link.hold != NatsLink::Hold::Settling; });
      if (link.hold != NatsLink::Hold::Settling) continue;
      if (!flushHeldLocked(link)) continue;
      link.hold = NatsLink::Hold::Up;
      link.holding = false;
      link.holdCv.notify_all();  // flushes waiting for the held to go out
      const uint64_t sent = link.sentWhileDown;
      link.sentWhileDown = 0;
      lk.unlock();
      advise(link, kAdvisoryReconnected, sent);
      lk.lock();
      continue;
    }
    return;  // stopped while up or down
  }
}

// The main connection's: advisories, and the requests waiting on the link end.
void onMainDisconnected(natsConnection*, void* closure) {
  std::shared_ptr<NatsLink> link = linkOf(closure);
  if (!link || link->closing.load()) return;
  link->down = true;
  {
    std::lock_guard<std::mutex> lk(link->holdMu);
    link->hold = NatsLink::Hold::Down;
    link->holding = true;
    if (!link->settler.joinable() && !link->settlerStop) {
      NatsLink* l = link.get();
      link->settler = std::thread([l] { settle(*l); });
    }
  }
  link->holdCv.notify_all();
  abandonRequests(*link);
  advise(*link, kAdvisoryDisconnected, 0);
}

void onMainReconnected(natsConnection*, void* closure) {
  std::shared_ptr<NatsLink> link = linkOf(closure);
  if (!link || link->closing.load()) return;
  link->down = false;
  {
    std::lock_guard<std::mutex> lk(link->holdMu);
    link->hold = NatsLink::Hold::Settling;
    link->flushAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(reconnectSettleMs());
  }
  link->holdCv.notify_all();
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

// Under link.mu, by a thread counted in link.using_ or passing the link's send gate.
kovqv_status ensureFast(NatsLink& link) {
  if (link.fast) return KOVQV_OK;
  natsConnection* nc = nullptr;
  natsStatus s = connectTo(link, true, &nc);
  if (s != NATS_OK) return fromNats(s);
  link.fast = nc;
  link.fastMade.store(nc, std::memory_order_release);
  return KOVQV_OK;
}

// Counts a thread in as a user of the link's connections for its lifetime; false when
// the link is closed (or closing).
class LinkUse {
 public:
  explicit LinkUse(NatsLink& link) : link_(link), ok_((link.using_.fetch_add(1) & kLinkClosed) == 0) {}
  ~LinkUse() { link_.using_.fetch_sub(1); }
  LinkUse(const LinkUse&) = delete;
  LinkUse& operator=(const LinkUse&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  NatsLink& link_;
  bool ok_;
};

// Sends a request or reply, which waits on nobody's buffer: on the send-asap
// connection, or, while plain messages are pending on the buffered one, behind them
// there. The buffered connection is then written at once; the daemon's confirmation
// of that write is awaited only after the message went out, so the round trip runs
// alongside the request's own rather than before it. By a thread counted in using_ or
// passing the send gate.
kovqv_status publishPrompt(NatsLink& link, const char* subject, const char* reply, const uint8_t* data, size_t size) {
  natsConnection* nc;
  // Read first: most prompt sends find it clear, and then leave its line shared.
  bool behind = link.dirty.load(std::memory_order_relaxed) && link.dirty.exchange(false);
  if (behind) {
    nc = link.main;
  } else if ((nc = link.fastMade.load(std::memory_order_acquire)) == nullptr) {
    std::lock_guard<std::mutex> lk(link.mu);
    kovqv_status st = ensureFast(link);
    if (st != KOVQV_OK) return st;
    nc = link.fast;
  }
  natsStatus s = reply ? natsConnection_PublishRequest(nc, subject, reply, data, static_cast<int>(size))
                       : natsConnection_Publish(nc, subject, data, static_cast<int>(size));
  if (s != NATS_OK) return publishStatus(link, s);
  if (!behind) return KOVQV_OK;
  s = natsConnection_FlushTimeout(nc, kFlushMs);
  if (s != NATS_OK) {
    link.dirty = true;  // still unconfirmed
    setLastErrorDetail(std::string("the link to the bus daemon at ") + link.daemon +
                       " failed while a request or reply and the messages sent before it were flushed (" +
                       natsStatus_GetText(s) + ")");
    return KOVQV_CLOSED;
  }
  return KOVQV_OK;
}

kovqv_status checkSize(NatsLink& link, size_t size) {
  int64_t max = link.maxPayload;
  if (max > 0 && static_cast<int64_t>(size) > max) return KOVQV_PAYLOAD_TOO_LARGE;
  if (size > static_cast<size_t>(INT32_MAX)) return KOVQV_PAYLOAD_TOO_LARGE;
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
    // The client's status says only that no server answered; a connection of our own
    // tells refused from unknown host from time-out.
    std::string cause = connectionFailureCause(addr.host, addr.port, 2000);
    if (cause.empty()) {
      cause = std::string("a server accepts connections there, but the bus handshake failed: ") + natsStatus_GetText(s);
    }
    std::string detail = "cannot reach the bus daemon at " + addr.text() + ": " + cause;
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
  // Senders inside leave within one publish; later ones see the mark and refuse.
  link.using_.fetch_or(kLinkClosed);
  closeSendGate(&link, link.sendsClosed);
  while ((link.using_.load() & ~kLinkClosed) != 0) std::this_thread::yield();
  // Counted once nobody is inside: a requester that made its thread's inbox on this
  // link meanwhile sees the count after that, and drops the inbox on its next request.
  gLinkCloses.fetch_add(1);
  // What a settle under way holds goes out first; what the link still holds while down
  // is unsent, and the close says so.
  link.stopSettler();
  size_t unsent = 0;
  {
    std::lock_guard<std::mutex> lk(link.holdMu);
    unsent = link.held.size();
  }
  natsConnection* fast;
  {
    std::lock_guard<std::mutex> lk(link.mu);
    fast = link.fast;
    link.fast = nullptr;
    link.fastMade.store(nullptr, std::memory_order_relaxed);
  }
  // What was sent must reach the daemon before the connections go, and a caller
  // must hear when it did not.
  natsStatus flushed = natsConnection_FlushTimeout(link.main, kFlushMs);
  if (fast) {
    natsStatus f = natsConnection_FlushTimeout(fast, kFlushMs);
    if (flushed == NATS_OK) flushed = f;
  }
  if (fast) {
    natsConnection_Close(fast);
    natsConnection_Destroy(fast);
  }
  natsConnection_Close(link.main);
  natsConnection_Destroy(link.main);
  link.main = nullptr;
  // Their readers have ended with the connections: nothing can be handed these now.
  std::vector<natsSubscription*> left;
  {
    std::lock_guard<std::mutex> lk(link.inboxMu);
    link.inboxesFreed = true;
    left.swap(link.leftInboxes);
  }
  for (natsSubscription* sub : left) natsSubscription_Destroy(sub);
  {
    LinkRegistry& r = linkRegistry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.links.erase(link.serial);
  }
  if (flushed == NATS_OK && unsent == 0) return KOVQV_OK;
  try {
    if (unsent != 0) {
      setLastErrorDetail("what was sent last did not reach the bus daemon at " + link.daemon +
                         ": its final flush found the link down, with " + std::to_string(unsent) +
                         (unsent == 1 ? " message" : " messages") + " sent meanwhile");
    } else {
      setLastErrorDetail("what was sent last may not have reached the bus daemon at " + link.daemon +
                         ": its final flush failed (" + natsStatus_GetText(flushed) + ")");
    }
  } catch (...) {
    clearLastErrorDetail();  // the link is closed all the same; the status still tells
  }
  return KOVQV_DAEMON_UNREACHABLE;
}

kovqv_status natsFlush(NatsLink& link, double seconds) {
  const auto until = deadlineFor(seconds);
  {
    // What the layer holds across an outage is not with the network client yet: it goes
    // out once the settle after the reconnection is over, and the flush waits for that.
    // With nothing held there is nothing to wait for.
    std::unique_lock<std::mutex> lk(link.holdMu);
    if (!link.holdCv.wait_until(lk, until, [&] {
          return link.hold == NatsLink::Hold::Up || link.held.empty() || link.settlerStop;
        })) {
      setLastErrorDetail("the link to the bus daemon at " + link.daemon + " still holds " +
                         std::to_string(link.held.size()) + (link.held.size() == 1 ? " message" : " messages") +
                         (link.hold == NatsLink::Hold::Down ? " while it is down" : " for its settle time"));
      return KOVQV_TIMEOUT;
    }
  }
  std::shared_lock<std::shared_mutex> r(link.connMu);
  if (link.closed) return KOVQV_CLOSED;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  const int64_t ms = std::max<int64_t>(1, left.count());
  const natsStatus s = natsConnection_FlushTimeout(link.main, ms);
  if (s == NATS_OK) return KOVQV_OK;
  setLastErrorDetail(std::string("the bus daemon at ") + link.daemon + " did not confirm what was sent (" +
                     natsStatus_GetText(s) + ")");
  return s == NATS_TIMEOUT ? kovqv_status{KOVQV_TIMEOUT} : kovqv_status{KOVQV_CLOSED};
}

namespace {

// A listener's subscription and the link it is on. The network client's reader finds a
// message's subscription and locks it in two steps; a subscription freed in between is
// used after it is gone (the client aborts, or worse). So a release unsubscribes first
// and frees only once a flush is through: the reader answers the flush after every
// message it had begun.
struct ListenSub {
  natsSubscription* sub = nullptr;
  std::shared_ptr<NatsLink> link;
};

// Waits for the daemon's answer on the link's main connection, if it is still open.
void settleReader(NatsLink& link) {
  std::shared_lock<std::shared_mutex> r(link.connMu);
  if (link.closed) return;  // closed: its reader has ended
  natsConnection_FlushTimeout(link.main, kFlushMs);
}

}  // namespace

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
  try {
    *out = new ListenSub{sub, link.self.lock()};
  } catch (...) {
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    throw;
  }
  return KOVQV_OK;
}

void releaseSubscriptions(const std::vector<void*>& subs) {
  if (subs.empty()) return;
  for (void* p : subs) natsSubscription_Unsubscribe(static_cast<ListenSub*>(p)->sub);
  std::vector<NatsLink*> settled;
  for (void* p : subs) {
    NatsLink* link = static_cast<ListenSub*>(p)->link.get();
    if (!link || std::find(settled.begin(), settled.end(), link) != settled.end()) continue;
    settled.push_back(link);
    settleReader(*link);
  }
  for (void* p : subs) {
    auto* s = static_cast<ListenSub*>(p);
    natsSubscription_Destroy(s->sub);
    delete s;
  }
}

void* natsClientSubscription(void* sub) { return sub ? static_cast<ListenSub*>(sub)->sub : nullptr; }

void natsSetPendingLimits(void* sub, uint64_t maxMessages, uint64_t maxBytes) {
  natsSubscription_SetPendingLimits(static_cast<ListenSub*>(sub)->sub,
                                    static_cast<int>(std::min<uint64_t>(maxMessages, INT32_MAX)),
                                    static_cast<int>(std::min<uint64_t>(maxBytes, INT32_MAX)));
}

namespace {

// A plain send while the link holds them: kept in order behind those held before, up to
// the send buffer's bound; once the settler has flushed them, sent at once.
kovqv_status holdSend(NatsLink& link, const std::string& wire, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lk(link.holdMu);
  if (link.hold == NatsLink::Hold::Up) {
    if (!natsConnection_IsReconnecting(link.main)) {
      natsStatus s = natsConnection_Publish(link.main, wire.c_str(), data, static_cast<int>(size));
      link.dirty = true;
      return s == NATS_OK ? KOVQV_OK : publishStatus(link, s);
    }
    // Lost a moment ago: the callback that says so is on its way.
    link.hold = NatsLink::Hold::Down;
    link.holding = true;
  }
  if (link.heldBytes + size > static_cast<size_t>(reconnectBufferBytes())) {
    setLastErrorDetail("the link to the bus daemon at " + link.daemon +
                       " is down and its send buffer is full (KOVQV_RECONNECT_BUFFER, " +
                       std::to_string(reconnectBufferBytes()) + " bytes); the message was not sent");
    return KOVQV_LIMIT_REACHED;
  }
  link.held.push_back(NatsLink::Held{wire, std::string(reinterpret_cast<const char*>(data), size)});
  link.heldBytes += size;
  if (link.hold == NatsLink::Hold::Down) ++link.sentWhileDown;
  return KOVQV_OK;
}

}  // namespace

kovqv_status natsSend(NatsLink& link, NatsScratch& scratch, const NatsSubject& subject, const kovqvMsg* msg,
                      const char* replySubject, size_t replyLength, const CmMeta* cm) {
  FrameBuffer& frame = scratch.frame;
  std::string& wire = scratch.wire;
  kovqv_status st = encodeFrame(msg, replySubject, replyLength, frame, cm);
  if (st != KOVQV_OK) return st;
  // The sender learns that its sends go out as bytes (see kovqvMsg_SpliceTaken).
  if (msg->splice != nullptr) msg->splice->taken = true;
  SendPass pass(scratch.slot, &link, link.sendsClosed);
  if (!pass) return KOVQV_CLOSED;
  if ((st = checkSize(link, frame.size)) != KOVQV_OK) return st;
  // Senders mostly repeat their subject; the prefixed form is then already there.
  if (subject.key == 0 || scratch.wireKey != subject.key || scratch.wireLink != link.serial) {
    wire.assign(link.prefix).append(subject.text);
    scratch.wireLink = link.serial;
    scratch.wireKey = subject.key;
  }
  // Requests and replies are latency-bound; everything else is throughput-bound.
  if (replySubject || subject.inbox)
    return publishPrompt(link, wire.c_str(), replySubject ? (link.prefix + replySubject).c_str() : nullptr,
                         frame.bytes.get(), frame.size);
  // While the main connection is lost, and until the settle after it is back, the
  // layer holds plain sends. A send in the instant between the client's finding the
  // connection lost and its callback telling the layer goes to the client's own buffer,
  // which it sends at once when it reconnects, like one that was on its way when the
  // daemon went: plain sends are at most once across an outage. Asking the client's
  // state here would cost every send a lock.
  if (link.holding.load(std::memory_order_acquire)) return holdSend(link, wire, frame.bytes.get(), frame.size);
  natsStatus s = natsConnection_Publish(link.main, wire.c_str(), frame.bytes.get(), static_cast<int>(frame.size));
  // Written only when it changes: requests read it from other threads.
  if (!link.dirty.load(std::memory_order_relaxed)) link.dirty.store(true, std::memory_order_relaxed);
  return s == NATS_OK ? KOVQV_OK : publishStatus(link, s);
}

namespace {

// A requesting thread's own inbox on a link: a synchronous subscription on the
// send-asap connection, which the thread waits on itself. Each request adds its own
// last token, so a late reply to an earlier request is told apart and dropped.
struct ThreadInbox {
  uint64_t serial = 0;
  std::weak_ptr<NatsLink> link;
  natsSubscription* sub = nullptr;
  std::string base;      // "_INBOX.<random>." without the prefix
  std::string wireBase;  // the same with the prefix
  uint64_t next = 0;
};

// Frees a thread's inbox. The network client's reader may be handing the subscription
// a late reply at this moment (it finds a message's subscription and locks it in two
// steps), so while the link is open the inbox is unsubscribed and freed only once a
// flush of its connection is through, as a listener's is. Once the link is closed its
// connections and their readers are gone and the close ended the subscription: freeing
// it is all that is left, which the subscription's own hold on its connection allows.
// A link is freed only after its close. During a close the inbox is left to it: the
// thread may be ending inside that close (a callback's delivery thread that made a
// request), and must not wait for it.
void releaseInbox(ThreadInbox& in) {
  natsSubscription* sub = in.sub;
  in.sub = nullptr;
  if (!sub) return;
  std::shared_ptr<NatsLink> link = in.link.lock();
  if (!link) {
    natsSubscription_Destroy(sub);
    return;
  }
  // Only closeLink holds connMu exclusively, and it marks the link closing at once.
  while (!link->connMu.try_lock_shared()) {
    if (!link->closing.load()) {
      std::this_thread::yield();
      continue;
    }
    std::unique_lock<std::mutex> lk(link->inboxMu);
    if (!link->inboxesFreed) {
      try {
        link->leftInboxes.push_back(sub);
        return;
      } catch (...) {
        // No room to leave it: wait for the close instead.
      }
    }
    lk.unlock();
    link->connMu.lock_shared();
    break;
  }
  std::shared_lock<std::shared_mutex> r(link->connMu, std::adopt_lock);
  if (!link->closed) {
    natsConnection* nc;
    {
      std::lock_guard<std::mutex> lk(link->mu);
      nc = link->fast;  // the inbox's: only a close clears it
    }
    natsSubscription_Unsubscribe(sub);
    if (nc) natsConnection_FlushTimeout(nc, kFlushMs);
  }
  natsSubscription_Destroy(sub);
}

struct ThreadInboxes {
  std::vector<ThreadInbox> all;
  uint64_t closesSeen = 0;  // gLinkCloses when the thread last looked
  ~ThreadInboxes() {
    for (ThreadInbox& i : all) releaseInbox(i);
  }
  // Those of links closed (or closing) since go now. Not by a thread counted in a link's
  // using_: a close waits for those. A link marks itself closing before it counts its
  // close, so a count seen here shows that link closing.
  void dropClosed() {
    const uint64_t closes = gLinkCloses.load();
    if (closes == closesSeen) return;
    closesSeen = closes;
    for (size_t i = 0; i < all.size();) {
      std::shared_ptr<NatsLink> l = all[i].link.lock();
      if (!l || l->closing.load()) {
        releaseInbox(all[i]);
        all.erase(all.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
};

ThreadInboxes& threadInboxes() {
  thread_local ThreadInboxes inboxes;
  return inboxes;
}

// The thread's inbox on `link`, made on first use. By a thread counted in using_.
kovqv_status threadInbox(NatsLink& link, ThreadInbox** out) {
  auto& all = threadInboxes().all;
  for (ThreadInbox& i : all)
    if (i.serial == link.serial) {
      *out = &i;
      return KOVQV_OK;
    }
  natsConnection* nc;
  {
    std::lock_guard<std::mutex> lk(link.mu);
    kovqv_status st = ensureFast(link);
    if (st != KOVQV_OK) return st;
    nc = link.fast;
  }
  ThreadInbox in;
  in.serial = link.serial;
  in.link = link.self;
  in.base = std::string(kInboxPrefix) + randomHex() + ".";
  in.wireBase = link.prefix + in.base;
  natsStatus s = natsConnection_SubscribeSync(&in.sub, nc, (link.prefix + in.base + "*").c_str());
  // A request may go out on the other connection: the daemon must know of the inbox
  // before any request does.
  if (s == NATS_OK) s = natsConnection_FlushTimeout(nc, kFlushMs);
  if (s == NATS_OK) {
    try {
      all.push_back(std::move(in));
    } catch (...) {
      natsSubscription_Destroy(in.sub);
      throw;
    }
    *out = &all.back();
    return KOVQV_OK;
  }
  if (in.sub) natsSubscription_Destroy(in.sub);
  return fromNats(s);
}

// How long a waiting request sleeps at most before it looks whether its link was lost.
constexpr int64_t kRequestLookMs = 50;

// A requesting thread's buffers, kept from one request to the next: a request then
// allocates only its reply.
struct RequestScratch {
  FrameBuffer frame;
  std::string wire;       // the request's subject with the prefix
  std::string inbox;      // the request's own inbox, without the prefix
  std::string reply;      // the same with the prefix, which its reply comes on
};

RequestScratch& requestScratch() {
  thread_local RequestScratch scratch;
  return scratch;
}

}  // namespace

kovqv_status natsRequest(NatsLink& link, std::string_view subject, const kovqvMsg* msg, kovqvMsg** reply,
                         double seconds) {
  auto start = std::chrono::steady_clock::now();
  ThreadInbox* in = nullptr;
  RequestScratch& scratch = requestScratch();
  uint64_t lost;
  natsSubscription* sub;
  threadInboxes().dropClosed();
  {
    LinkUse use(link);
    if (!use) return KOVQV_CLOSED;
    // Read before `down`: a loss after this point ends the wait below.
    lost = link.lost.load();
    if (link.down.load()) {
      // The reply could not come back before the link does; waiting would only hang.
      setLastErrorDetail("the link to the bus daemon at " + link.daemon + " is down; it is being reconnected");
      return KOVQV_CLOSED;
    }
    kovqv_status st = threadInbox(link, &in);
    if (st != KOVQV_OK) return st;
    sub = in->sub;
    char count[24];
    const std::to_chars_result n = std::to_chars(count, count + sizeof count, ++in->next);
    scratch.inbox.assign(in->base).append(count, n.ptr);
    scratch.reply.assign(in->wireBase).append(count, n.ptr);
    FrameBuffer& frame = scratch.frame;
    st = encodeFrame(msg, scratch.inbox.c_str(), scratch.inbox.size(), frame);
    if (st == KOVQV_OK) st = checkSize(link, frame.size);
    if (st == KOVQV_OK) {
      scratch.wire.assign(link.prefix).append(subject);
      st = publishPrompt(link, scratch.wire.c_str(), scratch.reply.c_str(), frame.bytes.get(), frame.size);
    }
    spentMsgs().dropIfFull();  // while the request is under way
    if (st != KOVQV_OK) return st;
  }
  // The subscription stays the thread's while it waits, without counting the thread as
  // a user: closing the link closes the connection, which ends the wait.
  const std::string& expected = scratch.reply;
  auto limit = std::chrono::duration<double>(std::min(seconds, 1e7));
  while (true) {
    int64_t look = kRequestLookMs;
    if (seconds >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      limit - (std::chrono::steady_clock::now() - start))
                      .count();
      if (left <= 0) return KOVQV_TIMEOUT;
      look = std::min<int64_t>(look, left);
    }
    natsMsg* m = nullptr;
    natsStatus s = natsSubscription_NextMsg(&m, sub, look);
    if (s == NATS_TIMEOUT) {
      if (link.lost.load() != lost || link.closing.load()) return KOVQV_CLOSED;
      continue;
    }
    // The daemon's word that nobody listens yet: a responder may still come within the
    // time, which the request waits as a request to the bus does.
    if (s == NATS_NO_RESPONDERS) continue;
    if (s != NATS_OK) return KOVQV_CLOSED;
    const char* wire = natsMsg_GetSubject(m);
    if (!wire || expected != wire) {
      natsMsg_Destroy(m);  // late reply to an earlier request
      continue;
    }
    int size = natsMsg_GetDataLength(m);
    // On the thread's own inbox, which it made: a subject that needs no second check.
    kovqvMsg* km = size >= 0 ? decodeNetworkFrame(std::string_view(expected).substr(link.prefix.size()),
                                                  reinterpret_cast<const uint8_t*>(natsMsg_GetData(m)),
                                                  static_cast<size_t>(size), nullptr, true)
                             : nullptr;
    spentMsgs().keep(m);
    if (!km) {
      noteBadFrame(link.transport.load());
      continue;
    }
    *reply = km;
    return KOVQV_OK;
  }
}

#else  // built without the network client

struct NatsLink {};

kovqv_status natsOpenLink(const DaemonAddress&, const std::string&, std::shared_ptr<NatsLink>&) {
  setLastErrorDetail("this build of the bus library has no network transport; use the daemon \"inproc\"");
  return KOVQV_DAEMON_UNREACHABLE;
}
kovqv_status closeLink(NatsLink&) { return KOVQV_OK; }
kovqv_status natsFlush(NatsLink&, double) { return KOVQV_CLOSED; }
void setLinkTransport(NatsLink&, uint32_t) {}
kovqv_status natsListen(NatsLink&, const std::shared_ptr<Event>&, void**) { return KOVQV_CLOSED; }
void releaseSubscriptions(const std::vector<void*>&) {}
void* natsClientSubscription(void*) { return nullptr; }
void natsSetPendingLimits(void*, uint64_t, uint64_t) {}
kovqv_status natsSend(NatsLink&, NatsScratch&, const NatsSubject&, const kovqvMsg*, const char*, size_t,
                      const CmMeta*) {
  return KOVQV_CLOSED;
}
kovqv_status natsRequest(NatsLink&, std::string_view, const kovqvMsg*, kovqvMsg**, double) { return KOVQV_CLOSED; }

#endif

}  // namespace kovqv_internal
