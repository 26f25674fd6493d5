// The carrier between one security context and the security service: finds the service
// with a probe on a subject, learns the service's own inbox from the probe's answer, and
// then sends each request point to point to that inbox and waits for one reply, with a
// time-out and one re-probe when the service does not answer.
//
// Synchronous mode blocks the requesting thread in the bus's send-request call.
// Asynchronous mode returns 32 at once and reports the outcome through the receiver's
// hooks, on the dispatcher thread the session starts on the bus's default queue. One
// request is outstanding at a time (11 otherwise); every exchange reports one outcome.
//
// Statuses: 0 found / reply received, 1 failure, 10 no answer, 11 busy, 32 pending.
#ifndef KOVSEC_KOVSECREQUESTREPLYSESSION_H
#define KOVSEC_KOVSECREQUESTREPLYSESSION_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MQvMsgOwner.h"
#include "kovsec/kovSecBaseObject.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class MReferencedTransport;

// What a session reports to. status is the outcome of the last probe or request; the
// hooks run once it is set (on the dispatcher thread in asynchronous mode).
class kovSecDSRRSAsyncCallback {
 public:
  kovSecDSRRSAsyncCallback() : status(0) {}
  virtual ~kovSecDSRRSAsyncCallback() {}

  virtual void onInit() {}   // a probe has ended
  virtual void onReply() {}  // a request has ended

  std::atomic<kovSecStatus> status;
};

class kovSecRequestReplySession : public kovSecDSRRSAsyncCallback {
 public:
  // Starts the dispatcher and sends the first probe; the active receiver's status then
  // tells its result: 0 found, 1 failure (no answer to a synchronous probe included), 32
  // pending. The transport holder is given up at the end when `ownsTransport` is set.
  kovSecRequestReplySession(kovSecDSRRSAsyncCallback* receiver, int timeoutMs, const char* subject,
                            MReferencedTransport* transport, unsigned char synchronous, unsigned char ownsTransport);
  // Stops the dispatcher (waiting for a hook that is running), then withdraws a pending
  // listener and timer: no hook reaches the session or its receiver afterwards.
  ~kovSecRequestReplySession() override;

  // The caller keeps its message; a copy addressed to the service inbox is sent.
  kovSecStatus send(const kovqvMsg* request);
  kovSecStatus sendProbeMessage();
  // A non-empty inbox text becomes the service inbox (0); an empty one is refused (1).
  kovSecStatus onData(const char* inbox);
  // The ends of an asynchronous exchange, from the callbacks of its listener and timer;
  // only the first outcome of an exchange is handled.
  void replyMessageHere(unsigned int event, kovqvMsg* reply);
  void replyMessageTimedOut(unsigned int event);
  // Withdraws the listener and timer of the exchange in flight.
  void clearAsync();
  // What the first probe gave (0, 1 or 32), as the constructor saw it.
  kovSecStatus getFirstProbeStatus() const { return firstProbe; }

  // The copy of the last reply; read right after the request it answers.
  const kovqvMsg* getReply() const { return reply.get(); }
  kovSecStatus getStatus() const { return receiver->status; }
  int getTimeout() const { return timeoutMs; }
  // The time-out as the bus takes it.
  double getTimeoutSeconds() const { return timeoutMs / 1000.0; }
  MBasicString getServiceInbox() const;
  int getReprobeCounter() const;
  bool isSynchronous() const { return synchronous != 0; }

  static char* allocateBufferFor(const char* text);

  static void messageCallback(unsigned int event, kovqvMsg* message, void* closure);
  static void timerCallback(unsigned int event, kovqvMsg* message, void* closure);
  static void completeCallback(unsigned int event, void* closure);

 private:
  kovSecRequestReplySession(const kovSecRequestReplySession&) = delete;
  kovSecRequestReplySession& operator=(const kovSecRequestReplySession&) = delete;

  enum Exchange { None, Probe, RequestExchange };

  unsigned int transportHandle() const;
  kovSecStatus synchronousProbe();
  kovSecStatus synchronousSend(const kovqvMsg* request);
  // Claims the outstanding slot with a copy addressed to the service inbox.
  kovSecStatus claim(const kovqvMsg* request);
  kovqvMsg* takeOutstanding();
  // Listener, timer and send of one asynchronous exchange; lock held.
  kovSecStatus startExchange(Exchange kind);
  // `running`: the event whose callback is running on this thread, if any.
  void withdrawChannel(unsigned int running);
  // Lock held: the outstanding request ends with this status.
  void finishRequest(kovSecStatus outcome);

  MQvMsgOwner reply;
  kovSecDSRRSAsyncCallback* receiver;
  std::atomic<kovqvMsg*> outstanding;
  int timeoutMs;
  MBasicString serviceInbox;
  MReferencedTransport* transport;
  unsigned char synchronous;
  MBasicString subject;
  int reprobeCounter;
  unsigned int listener;
  unsigned int timer;
  unsigned char ownsTransport;
  unsigned int queue;
  unsigned int dispatcher;

  // Guards the service inbox, the counter and the asynchronous channel (exchange,
  // listener, timer). Never held while a hook runs.
  mutable std::mutex lock;
  Exchange exchange;
  // Withdrawn events whose callbacks may still be running on another thread.
  std::mutex completionLock;
  std::condition_variable completed;
  int pendingCompletions;
  kovSecStatus firstProbe;
};

// Hands messages to a session's send.
class kovSecRequestReplySender {
 public:
  explicit kovSecRequestReplySender(kovSecRequestReplySession* session) : session(session) {}
  kovSecStatus send(const kovqvMsg* message) { return session != nullptr ? session->send(message) : 1; }

 private:
  kovSecRequestReplySession* session;
};

#endif
