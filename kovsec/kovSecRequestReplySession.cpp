/*
 * Runs the probe and request exchanges of a session over the bus, either blocking in the caller or
 * driven by events. A blocking call sends, waits and settles its outcome on the caller's stack. An
 * asynchronous one goes through startExchange, which opens a listener and a timer, and whichever
 * fires first withdraws both and decides what follows. The request copy stays in the outstanding
 * slot until its outcome is known, so a re-probe can send it again. The session lock covers the
 * channel and is released before a hook runs, while a second lock counts withdrawn events that the
 * destructor must wait for.
 */
#include "kovsec/kovSecRequestReplySession.h"

#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/MReferencedTransport.h"
#include "kovqv.h"

#include <cstring>

namespace {

// The event whose callback this thread is running, so that a session destroyed from its
// own hook does not wait for the callback it is inside.
thread_local unsigned int runningEvent = 0;

// Restores the earlier value on exit rather than 0, so a callback nested in another on the same
// thread leaves the outer event marked as running.
struct RunningEvent {
  explicit RunningEvent(unsigned int event) : previous(runningEvent) { runningEvent = event; }
  ~RunningEvent() { runningEvent = previous; }
  unsigned int previous;
};

// The message that asks for the service's inbox.
MQvMsgOwner newProbe(const MBasicString& subject) {
  MQvMsgOwner probe;
  // Each failure gives an empty owner, which synchronousProbe tests directly and startExchange
  // sees as a null message.
  if (createQvMsg(probe) != KOVQV_OK) return MQvMsgOwner();
  if (kovqvMsg_AddI32Ex(probe.get(), "type", 1, 0) != KOVQV_OK ||
      kovqvMsg_SetSendSubject(probe.get(), subject.c_str()) != KOVQV_OK) {
    return MQvMsgOwner();
  }
  return probe;
}

// Folds a null message, a failed read and an absent subject into an empty text, so callers need to
// test only the first character. They copy the text while the message still exists.
const char* replySubjectOf(const kovqvMsg* message) {
  const char* inbox = nullptr;
  if (message == nullptr || kovqvMsg_GetReplySubject(message, &inbox) != KOVQV_OK || inbox == nullptr) return "";
  return inbox;
}

}  // namespace

kovSecRequestReplySession::kovSecRequestReplySession(kovSecDSRRSAsyncCallback* asyncReceiver, int timeout,
                                                     const char* probeSubject, MReferencedTransport* holder,
                                                     unsigned char isSynchronous, unsigned char owns)
    : receiver(isSynchronous != 0 || asyncReceiver == nullptr ? this : asyncReceiver),
      outstanding(nullptr),
      timeoutMs(timeout),
      transport(holder),
      synchronous(isSynchronous),
      subject(probeSubject != nullptr ? probeSubject : ""),
      reprobeCounter(0),
      listener(0),
      timer(0),
      ownsTransport(owns),
      queue(KOVQV_DEFAULT_QUEUE),
      dispatcher(0),
      exchange(None),
      pendingCompletions(0),
      firstProbe(1) {
  // Paired with the unlock that ends the destructor; both test the same two members, which do not
  // change in between.
  if (transport != nullptr && ownsTransport != 0) transport->lock();
  kovqvDispatcher started = 0;
  // In asynchronous mode the replies are decoded and the hooks run on the dispatcher,
  // beside the application's threads.
  MFixedMemoryPool::lockSharedPools();
  if (kovqvDispatcher_CreateEx(&started, queue, -1.0) != KOVQV_OK) {
    // The constructor reports failure by status and not by exception. The dispatcher handle stays
    // 0, which makes later probes and sends return 1.
    receiver->status = 1;
    return;
  }
  dispatcher = started;
  firstProbe = sendProbeMessage();
  // A synchronous probe only returns its result, so it is stored here; an asynchronous one sets
  // the receiver's status itself.
  if (synchronous != 0) receiver->status = firstProbe;
}

kovSecRequestReplySession::~kovSecRequestReplySession() {
  // The dispatcher first: once it is gone, no hook of this session is running on it.
  if (dispatcher != 0) kovqvDispatcher_Destroy(dispatcher);
  clearAsync();
  // Another thread dispatching the default queue may still be inside one of the
  // withdrawn callbacks.
  {
    // The session lock must not be held during this wait: a late callback needs it to find that
    // its event was withdrawn, and only then can it return and be counted off.
    std::unique_lock<std::mutex> hold(completionLock);
    completed.wait(hold, [this] { return pendingCompletions == 0; });
  }
  kovqvMsg_Destroy(outstanding.exchange(nullptr));
  if (transport != nullptr && ownsTransport != 0) transport->unlock();
}

unsigned int kovSecRequestReplySession::transportHandle() const {
  return transport != nullptr ? transport->getTransport() : 0;
}

MBasicString kovSecRequestReplySession::getServiceInbox() const {
  std::lock_guard<std::mutex> hold(lock);
  return serviceInbox;
}

int kovSecRequestReplySession::getReprobeCounter() const {
  std::lock_guard<std::mutex> hold(lock);
  return reprobeCounter;
}

char* kovSecRequestReplySession::allocateBufferFor(const char* text) {
  // Null is treated as empty text, so the result is a terminated string in either case; "abc"
  // takes 4 bytes. The caller frees it with delete[].
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  char* copy = new char[length + 1];
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

kovSecStatus kovSecRequestReplySession::onData(const char* inbox) {
  if (inbox == nullptr || *inbox == '\0') return 1;
  std::lock_guard<std::mutex> hold(lock);
  serviceInbox = inbox;
  return 0;
}

kovSecStatus kovSecRequestReplySession::sendProbeMessage() {
  if (dispatcher == 0 || transportHandle() == 0) return 1;
  if (synchronous != 0) return synchronousProbe();
  std::lock_guard<std::mutex> hold(lock);
  // A probe and a request share one listener and one timer, so a second exchange is refused and
  // the receiver's status stays as it was.
  if (exchange != None) return 11;
  // Set before the exchange starts, so that its outcome cannot be overwritten.
  receiver->status = 32;
  const kovSecStatus started = startExchange(Probe);
  if (started != 32) receiver->status = started;
  return started;
}

kovSecStatus kovSecRequestReplySession::synchronousProbe() {
  const MQvMsgOwner probe = newProbe(subject);
  if (!probe) return 1;
  kovqvMsg* answer = nullptr;
  const kovqv_status bus = kovqvTransport_SendRequest(transportHandle(), probe.get(), &answer, getTimeoutSeconds());
  // Adopted before the status is tested, so the answer has an owner on both paths and outlives the
  // reading of its reply subject.
  const MQvMsgOwner owned = MQvMsgOwner::adopt(answer);
  if (bus != KOVQV_OK) return 1;
  return onData(replySubjectOf(owned.get()));
}

kovSecStatus kovSecRequestReplySession::claim(const kovqvMsg* request) {
  MQvMsgOwner copy;
  if (copyQvMsg(request, copy) != KOVQV_OK) return 1;
  // An asynchronous send already holds the session lock, which is not recursive, so the inbox is
  // read directly there; a synchronous send does not hold it and goes through the locking getter.
  const MBasicString inbox = synchronous != 0 ? getServiceInbox() : serviceInbox;
  // Before any probe succeeded there is nowhere to send to.
  if (inbox.length() == 0 || kovqvMsg_SetSendSubject(copy.get(), inbox.c_str()) != KOVQV_OK) return 1;
  kovqvMsg* expected = nullptr;
  // The exchange is atomic because synchronous senders do not hold the session lock: of two that
  // passed the check in send, one gets the slot and the other gets 11, its copy freed by the
  // owner. On success the slot takes over ownership, hence the release.
  if (!outstanding.compare_exchange_strong(expected, copy.get())) return 11;
  copy.release();
  return 0;
}

kovSecStatus kovSecRequestReplySession::send(const kovqvMsg* request) {
  if (request == nullptr || dispatcher == 0 || transportHandle() == 0) return 1;
  if (outstanding.load() != nullptr) return 11;
  if (synchronous != 0) return synchronousSend(request);
  std::lock_guard<std::mutex> hold(lock);
  // The slot is empty during the first probe, so this test is what refuses a request sent before
  // that probe has ended.
  if (exchange != None) return 11;
  const kovSecStatus claimed = claim(request);
  if (claimed != 0) return claimed;
  receiver->status = 32;
  const kovSecStatus started = startExchange(RequestExchange);
  if (started != 32) {
    kovqvMsg_Destroy(outstanding.exchange(nullptr));
    receiver->status = started;
  }
  return started;
}

kovSecStatus kovSecRequestReplySession::synchronousSend(const kovqvMsg* request) {
  const kovSecStatus claimed = claim(request);
  if (claimed != 0) return claimed;
  status = 0;
  kovqvMsg* answer = nullptr;
  const kovqv_status bus =
      kovqvTransport_SendRequest(transportHandle(), outstanding.load(), &answer, getTimeoutSeconds());
  MQvMsgOwner owned = MQvMsgOwner::adopt(answer);
  if (bus == KOVQV_OK && owned) {
    reply = std::move(owned);
    status = 0;
    kovqvMsg_Destroy(outstanding.exchange(nullptr));
    onReply();
    return status;
  }
  bool reprobe = false;
  // Only a time-out leads to a re-probe; other bus errors end the request with 1. The counter is
  // raised before the nested call below, so if that call times out as well it sees 1 and returns
  // 10 instead of recursing further.
  if (bus == KOVQV_TIMEOUT) {
    status = 10;
    std::lock_guard<std::mutex> hold(lock);
    if (reprobeCounter == 0) {
      reprobeCounter = 1;
      reprobe = true;
    }
  } else {
    status = 1;
  }
  if (reprobe) {
    // The service may have come back on another inbox: one probe, one resend, whose own
    // time-out is not probed again.
    if (synchronousProbe() == 0) {
      // The slot must be emptied first, or claim in the nested call would return 11. The nested
      // call copies the caller's request again and addresses it to the inbox just learned.
      kovqvMsg_Destroy(outstanding.exchange(nullptr));
      status = synchronousSend(request);
    }
    std::lock_guard<std::mutex> hold(lock);
    reprobeCounter = 0;
  }
  kovqvMsg_Destroy(outstanding.exchange(nullptr));
  return status;
}

kovSecStatus kovSecRequestReplySession::startExchange(Exchange kind) {
  const kovqvTransport bus = transportHandle();
  char inbox[257];
  if (kovqvTransport_CreateInbox(bus, inbox, sizeof inbox) != KOVQV_OK) return 1;
  kovqvEvent replies = 0;
  // The listener exists before the message is sent, so a quick answer finds it waiting.
  if (kovqvEvent_CreateListener(&replies, queue, messageCallback, bus, inbox, this) != KOVQV_OK) return 1;
  kovqvEvent clock = 0;
  if (kovqvEvent_CreateTimer(&clock, queue, timerCallback, getTimeoutSeconds(), this) != KOVQV_OK) {
    kovqvEvent_DestroyEx(replies, nullptr);
    return 1;
  }
  // The caller's lock keeps an early callback waiting until these fields are set; otherwise its
  // event would match neither and the outcome would be dropped.
  listener = replies;
  timer = clock;
  exchange = kind;
  MQvMsgOwner probe;
  kovqvMsg* message = nullptr;
  if (kind == Probe) {
    probe = newProbe(subject);
    message = probe.get();
  } else {
    // Borrowed from the slot, which keeps it for a possible resend, whereas a probe is freed when
    // this method returns.
    message = outstanding.load();
  }
  if (message == nullptr || kovqvMsg_SetReplySubject(message, inbox) != KOVQV_OK ||
      kovqvTransport_Send(bus, message) != KOVQV_OK) {
    withdrawChannel(0);
    return 1;
  }
  return 32;
}

void kovSecRequestReplySession::withdrawChannel(unsigned int running) {
  for (unsigned int* event : {&listener, &timer}) {
    if (*event == 0) continue;
    // The field is cleared so that a callback already waiting for the lock no longer matches and
    // returns without effect.
    const unsigned int withdrawn = *event;
    *event = 0;
    if (withdrawn == running) {
      // Inside its own callback: nothing is left to wait for once it returns.
      kovqvEvent_DestroyEx(withdrawn, nullptr);
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(completionLock);
      // Counted before the destroy call, since the completion may run at once on another thread.
      // If the destroy fails, the completion is called by hand to keep the count balanced.
      ++pendingCompletions;
    }
    if (kovqvEvent_DestroyEx(withdrawn, completeCallback) != KOVQV_OK) completeCallback(withdrawn, this);
  }
  exchange = None;
}

void kovSecRequestReplySession::clearAsync() {
  std::lock_guard<std::mutex> hold(lock);
  withdrawChannel(runningEvent);
}

void kovSecRequestReplySession::finishRequest(kovSecStatus outcome) {
  // The slot is emptied before the hook runs, so onReply can send the next request without getting
  // 11.
  kovqvMsg_Destroy(outstanding.exchange(nullptr));
  reprobeCounter = 0;
  receiver->status = outcome;
}

void kovSecRequestReplySession::replyMessageHere(unsigned int event, kovqvMsg* message) {
  std::unique_lock<std::mutex> hold(lock);
  if (event == 0 || event != listener) return;  // an outcome of this exchange was handled already
  const Exchange ended = exchange;
  withdrawChannel(event);
  if (ended == Probe) {
    const char* inbox = replySubjectOf(message);
    const bool named = *inbox != '\0';
    if (named) serviceInbox = inbox;
    kovqvMsg* request = outstanding.load();
    if (request != nullptr) {
      // The re-probe of a request that timed out: the request goes again, to the inbox
      // the answer names.
      if (named && kovqvMsg_SetSendSubject(request, inbox) == KOVQV_OK && startExchange(RequestExchange) == 32) return;
      // With an inbox named, the resend itself failed, which gives 1; without one, the request
      // keeps its time-out result, 10.
      finishRequest(named ? 1 : 10);
      hold.unlock();
      receiver->onReply();
      return;
    }
    reprobeCounter = 0;
    receiver->status = named ? 0 : 1;
    hold.unlock();
    receiver->onInit();
    return;
  }
  MQvMsgOwner copy;
  const bool kept = copyQvMsg(message, copy) == KOVQV_OK;
  if (kept) reply = std::move(copy);
  finishRequest(kept ? 0 : 1);
  hold.unlock();
  // The hook comes last because it may destroy the session; no member is touched after it.
  receiver->onReply();
}

void kovSecRequestReplySession::replyMessageTimedOut(unsigned int event) {
  std::unique_lock<std::mutex> hold(lock);
  if (event == 0 || event != timer) return;
  withdrawChannel(event);
  const bool forRequest = outstanding.load() != nullptr;
  kovSecStatus outcome = 10;
  // One re-probe is allowed per request or probe. A request that times out at count 0 raises it to
  // 1 and probes; if the probe or the resent request then times out, the count is 1 and the
  // outcome is 10. With a 5000 ms time-out, an unanswered first probe thus reports after about 10
  // seconds.
  if (reprobeCounter <= 0) {
    ++reprobeCounter;
    const kovSecStatus probed = startExchange(Probe);
    if (probed == 32) return;  // its answer or time-out ends this exchange
    if (!forRequest) outcome = probed;
  }
  if (forRequest) {
    finishRequest(outcome);
  } else {
    reprobeCounter = 0;
    receiver->status = outcome;
  }
  hold.unlock();
  if (forRequest) {
    receiver->onReply();
  } else {
    receiver->onInit();
  }
}

void kovSecRequestReplySession::messageCallback(unsigned int event, kovqvMsg* message, void* closure) {
  if (closure == nullptr) return;
  const RunningEvent running(event);
  static_cast<kovSecRequestReplySession*>(closure)->replyMessageHere(event, message);
}

void kovSecRequestReplySession::timerCallback(unsigned int event, kovqvMsg*, void* closure) {
  if (closure == nullptr) return;
  const RunningEvent running(event);
  static_cast<kovSecRequestReplySession*>(closure)->replyMessageTimedOut(event);
}

void kovSecRequestReplySession::completeCallback(unsigned int, void* closure) {
  kovSecRequestReplySession* session = static_cast<kovSecRequestReplySession*>(closure);
  std::lock_guard<std::mutex> hold(session->completionLock);
  --session->pendingCompletions;
  // Notified with the lock held, so the waiting destructor cannot go on to destroy the condition
  // variable during this call.
  session->completed.notify_all();
}
