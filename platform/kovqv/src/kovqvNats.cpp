#include "kovqvNats.h"

#include "kovqvDaemon.h"
#include "kovqvFrame.h"
#include "kovqvRuntime.h"
#include "kovqvSubject.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>

#if KOVQV_WITH_NATS
#include <nats/nats.h>
#endif

namespace kovqv_internal {

namespace {
std::atomic<uint64_t> gDropped{0};
}

uint64_t droppedFrameCount() { return gDropped.load(); }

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

// Turns a network message into a bus message, or counts it dropped.
kovqvMsg* decodeIncoming(natsMsg* m, size_t prefixLength, std::string& subject) {
  const char* wire = natsMsg_GetSubject(m);
  size_t len = wire ? std::strlen(wire) : 0;
  if (len <= prefixLength) return nullptr;
  subject.assign(wire + prefixLength, len - prefixLength);
  kovqvMsg* km = nullptr;
  std::string reply;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(m));
  int size = natsMsg_GetDataLength(m);
  if (!isValidSubject(subject, false) || size < 0 ||
      decodeFrame(data, static_cast<size_t>(size), &km, reply) != KOVQV_OK || !km) {
    gDropped.fetch_add(1);
    return nullptr;
  }
  if (kovqvMsg_SetSendSubject(km, subject.c_str()) != KOVQV_OK ||
      (!reply.empty() && kovqvMsg_SetReplySubject(km, reply.c_str()) != KOVQV_OK)) {
    kovqvMsg_Destroy(km);
    gDropped.fetch_add(1);
    return nullptr;
  }
  return km;
}

void onListenerMsg(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto* ctx = static_cast<ListenContext*>(closure);
  std::shared_ptr<Event> ev = ctx->event.lock();
  std::string subject;
  kovqvMsg* km = nullptr;
  if (ev) {
    const char* wire = natsMsg_GetSubject(m);
    // The server's ">" also covers inboxes; the layer's own matching decides.
    if (wire && std::strlen(wire) > ctx->prefixLength &&
        subjectMatches(ev->subject, wire + ctx->prefixLength))
      km = decodeIncoming(m, ctx->prefixLength, subject);
  }
  natsMsg_Destroy(m);
  if (!km) return;
  Runtime& rt = runtime();
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (rt.open && !ev->dead && !ev->orphan) {
      postLocked(*ev->queue, Item{ev, km});
      return;
    }
  }
  kovqvMsg_Destroy(km);
}

void onReplyMsg(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto* ctx = static_cast<ReplyContext*>(closure);
  std::shared_ptr<NatsLink> link = ctx->link.lock();
  if (!link) {
    natsMsg_Destroy(m);
    return;
  }
  std::string subject;
  kovqvMsg* km = decodeIncoming(m, link->prefix.size(), subject);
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

natsStatus connectTo(const std::string& url, bool sendAsap, natsConnection** nc) {
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s == NATS_OK) s = natsOptions_SetURL(opts, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, 2000);
  if (s == NATS_OK && sendAsap) s = natsOptions_SetSendAsap(opts, true);
  if (s == NATS_OK) s = natsConnection_Connect(nc, opts);
  natsOptions_Destroy(opts);
  return s;
}

// Under link.mu and a shared connMu.
kovqv_status ensureFast(NatsLink& link) {
  if (link.fast) return KOVQV_OK;
  natsConnection* nc = nullptr;
  natsStatus s = connectTo(link.url, true, &nc);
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
    if (s != NATS_OK) return fromNats(s);
  }
  natsStatus s = reply.empty()
                     ? natsConnection_Publish(nc, subject.c_str(), frame.data(), static_cast<int>(frame.size()))
                     : natsConnection_PublishRequest(nc, subject.c_str(), reply.c_str(), frame.data(),
                                                     static_cast<int>(frame.size()));
  return fromNats(s);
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
  natsStatus s = connectTo(link->url, false, &link->main);
  std::string why;
  if (s != NATS_OK && addr.local && !isListening(addr.host, addr.port, 500)) {
    if (startLocalDaemon(addr, why))
      s = connectTo(link->url, false, &link->main);
  }
  if (s == NATS_OK) link->maxPayload = natsConnection_GetMaxPayload(link->main);
  if (s != NATS_OK) {
    std::string port = std::to_string(addr.port);
    std::string detail = "cannot reach the bus daemon at " + addr.text() + " (" + natsStatus_GetText(s) + ")";
    if (!why.empty()) detail += "; " + why;
    detail += addr.local ? "; start one with \"nats-server -a 127.0.0.1 -p " + port +
                               "\", name a reachable daemon with -daemon, or use the daemon \"inproc\""
                         : "; check that a bus daemon (nats-server) runs there and is reachable, or name "
                           "another with -daemon";
    setLastErrorDetail(detail);
    return KOVQV_DAEMON_UNREACHABLE;
  }
  out = link;
  return KOVQV_OK;
}

void closeLink(NatsLink& link) {
  std::unique_lock<std::shared_mutex> w(link.connMu);
  if (link.closed) return;
  link.closed = true;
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
  // What was sent must reach the daemon before the connections go.
  natsConnection_FlushTimeout(link.main, kFlushMs);
  if (fast) natsConnection_FlushTimeout(fast, kFlushMs);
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
  return fromNats(s);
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
void closeLink(NatsLink&) {}
kovqv_status natsListen(NatsLink&, const std::shared_ptr<Event>&, void**) { return KOVQV_CLOSED; }
void releaseSubscriptions(const std::vector<void*>&) {}
kovqv_status natsSend(NatsLink&, NatsScratch&, const char*, const kovqvMsg*, const char*) { return KOVQV_CLOSED; }
kovqv_status natsRequest(NatsLink&, const char*, const kovqvMsg*, kovqvMsg**, double) { return KOVQV_CLOSED; }

#endif

}  // namespace kovqv_internal
