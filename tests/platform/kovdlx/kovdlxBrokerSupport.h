// A connection to a broker inside the process, with one session of each kind, and
// owners for the handles tests make, so a failing assertion leaks nothing.
#ifndef KOVDLX_BROKER_SUPPORT_H
#define KOVDLX_BROKER_SUPPORT_H

#include "kovdlx.h"
#include "kovdlxTestSupport.h"

#include <gtest/gtest.h>

#include <string>

// Like the other owners below, it converts to the raw handle so that it can be passed straight to
// the C functions. It can't be copied, because two owners would close one handle twice.
struct OwnedConnection {
  __kovdlxConnection* handle = nullptr;
  explicit OwnedConnection(const std::string& url, bool start = true) {
    __kovdlxConnectionFactory* factory = kovdlxConnectionFactory_Create();
    EXPECT_NE(nullptr, factory);
    EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetServerURL(factory, url.c_str()));
    // Fatal assertions can't be used in a constructor, so a failure is only recorded here. The
    // handle is null until a connection is made, and close() passes over a null one.
    EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_CreateConnection(factory, &handle, "user", "secret"));
    // The factory goes as soon as the connection is made; the connection is used long after it.
    kovdlxConnectionFactory_Destroy(factory);
    if (start) {
      EXPECT_EQ(KOVDLX_OK, kovdlxConnection_Start(handle));
    }
  }
  OwnedConnection(const OwnedConnection&) = delete;
  OwnedConnection& operator=(const OwnedConnection&) = delete;
  ~OwnedConnection() { close(); }
  void close() {
    if (handle != nullptr) {
      EXPECT_EQ(KOVDLX_OK, kovdlxConnection_Close(handle));
    }
    // Clearing the handle lets a test close early without the destructor closing it again.
    handle = nullptr;
  }
  operator __kovdlxConnection*() const { return handle; }
};

struct OwnedSession {
  __kovdlxSession* handle = nullptr;
  // Any kind other than KOVDLX_QUEUE makes a topic session, and neither is transacted.
  OwnedSession(__kovdlxConnection* c, kovdlxDestinationType kind, kovdlxAcknowledgeMode mode = KOVDLX_AUTO_ACKNOWLEDGE) {
    EXPECT_EQ(KOVDLX_OK, kind == KOVDLX_QUEUE ? kovdlxQueueConnection_CreateQueueSession(c, &handle, KOVDLX_FALSE, mode)
                                              : kovdlxTopicConnection_CreateTopicSession(c, &handle, KOVDLX_FALSE, mode));
  }
  OwnedSession(const OwnedSession&) = delete;
  OwnedSession& operator=(const OwnedSession&) = delete;
  ~OwnedSession() { close(); }
  void close() {
    if (handle != nullptr) {
      EXPECT_EQ(KOVDLX_OK, kovdlxSession_Close(handle));
    }
    handle = nullptr;
  }
  operator __kovdlxSession*() const { return handle; }
};

struct OwnedProducer {
  __kovdlxMsgProducer* handle = nullptr;
  // Without d the producer has no destination of its own, and each send has to name one.
  OwnedProducer(__kovdlxSession* s, kovdlxDestinationType kind, __kovdlxDestination* d = nullptr) {
    EXPECT_EQ(KOVDLX_OK, kind == KOVDLX_QUEUE ? kovdlxQueueSession_CreateSender(s, &handle, d)
                                              : kovdlxTopicSession_CreatePublisher(s, &handle, d));
  }
  OwnedProducer(const OwnedProducer&) = delete;
  OwnedProducer& operator=(const OwnedProducer&) = delete;
  ~OwnedProducer() {
    if (handle != nullptr) kovdlxMsgProducer_Close(handle);
  }
  operator __kovdlxMsgProducer*() const { return handle; }
};

struct OwnedConsumer {
  __kovdlxMsgConsumer* handle = nullptr;
  OwnedConsumer() = default;
  // Takes over a handle that someone else created; the caller must not close it as well.
  explicit OwnedConsumer(__kovdlxMsgConsumer* adopted) : handle(adopted) {}
  OwnedConsumer(const OwnedConsumer&) = delete;
  OwnedConsumer& operator=(const OwnedConsumer&) = delete;
  ~OwnedConsumer() { close(); }
  void close() {
    if (handle != nullptr) {
      EXPECT_EQ(KOVDLX_OK, kovdlxMsgConsumer_Close(handle));
    }
    handle = nullptr;
  }
  operator __kovdlxMsgConsumer*() const { return handle; }
};

// The caller owns the result, normally by wrapping it in an OwnedConsumer. If creation fails, the
// failure is recorded and the test goes on with whatever c holds.
inline __kovdlxMsgConsumer* receiver(__kovdlxSession* s, __kovdlxDestination* q, const char* selector = nullptr) {
  __kovdlxMsgConsumer* c = nullptr;
  EXPECT_EQ(KOVDLX_OK, kovdlxQueueSession_CreateReceiver(s, &c, q, selector));
  return c;
}

inline __kovdlxMsgConsumer* subscriber(__kovdlxSession* s, __kovdlxDestination* t, const char* selector = nullptr) {
  __kovdlxMsgConsumer* c = nullptr;
  // No-local is always off here, so tests that need it on call the C function themselves.
  EXPECT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateSubscriber(s, &c, t, selector, KOVDLX_FALSE));
  return c;
}

// Sends a text message with the given text (and priority, time-to-live).
inline kovdlx_status sendText(__kovdlxMsgProducer* p, __kovdlxDestination* d, const char* text, int priority = 4,
                              long long ttl = 0) {
  // The message is destroyed on return, usually before anyone has received it, so what is
  // delivered can't depend on this handle.
  OwnedMsg m;
  kovdlxTextMsg_SetText(m, text);
  kovdlxDestinationType type{};
  kovdlxDestination_GetType(d, &type);
  // The destination's type picks the call, so the producer must be of the same kind: a queue
  // sender used to publish is refused with KOVDLX_INVALID_HANDLE.
  return type == KOVDLX_QUEUE ? kovdlxQueueSender_SendToQueueEx(p, d, m, 1, priority, ttl)
                              : kovdlxTopicPublisher_PublishToTopicEx(p, d, m, 1, priority, ttl);
}

// The text of the next message waiting for the consumer, "<none>" when none is, and
// "<status N>" when the receive fails.
inline std::string nextText(__kovdlxMsgConsumer* c) {
  __kovdlxMsg* m = nullptr;
  const kovdlx_status s = kovdlxMsgConsumer_ReceiveNoWait(c, &m);
  if (s == KOVDLX_TIMEOUT) return "<none>";
  if (s != KOVDLX_OK) return "<status " + std::to_string(s) + ">";
  // The text is copied into the result before owned destroys the message. The message is never
  // acknowledged here, so in a session with individual acknowledgement it can still go back to the
  // queue.
  OwnedMsg owned(m);
  return textOf(m);
}

#endif  // KOVDLX_BROKER_SUPPORT_H
