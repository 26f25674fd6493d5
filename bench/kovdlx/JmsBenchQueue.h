// A queue of the JMS client library on a connection of its own, for the benchmarks: a
// sender, a receiver when asked for, and a text message to send.
#ifndef BENCH_KOVDLX_JMSBENCHQUEUE_H
#define BENCH_KOVDLX_JMSBENCHQUEUE_H

#include "kovdlx.h"

#include <string>

// Opens the whole chain from connection to message in the constructor and releases it in the
// destructor, so a benchmark holds one as a local or a member. The constructor reports no error:
// callers test connected() before they touch the other handles.
struct JmsBenchQueue {
  __kovdlxConnection* connection = nullptr;
  __kovdlxSession* session = nullptr;
  __kovdlxDestination* queue = nullptr;
  __kovdlxMsgProducer* sender = nullptr;
  __kovdlxMsgConsumer* receiver = nullptr;  // null without `receive`
  __kovdlxMsg* message = nullptr;

  JmsBenchQueue(const std::string& url, const char* name, const char* selector, std::size_t bytes,
                bool receive = true) {
    __kovdlxConnectionFactory* factory = kovdlxConnectionFactory_Create();
    kovdlxConnectionFactory_SetServerURL(factory, url.c_str());
    kovdlxConnectionFactory_CreateConnection(factory, &connection, nullptr, nullptr);
    kovdlxConnectionFactory_Destroy(factory);
    // Leaves every other handle null; the destructor tests the same field and then releases
    // nothing.
    if (connection == nullptr) return;
    kovdlxConnection_Start(connection);
    kovdlxQueueConnection_CreateQueueSession(connection, &session, KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE);
    kovdlxQueue_Create(&queue, name);
    // Bound to no destination, so each send names its own, and a responder can answer to any
    // reply-to queue through this one sender.
    kovdlxQueueSession_CreateSender(session, &sender, nullptr);
    // A requester passes false, or its own receiver would compete with the responder for the
    // requests.
    if (receive) kovdlxQueueSession_CreateReceiver(session, &receiver, queue, selector);
    kovdlxTextMsg_Create(&message);
    kovdlxTextMsg_SetText(message, std::string(bytes, 'x').c_str());
  }
  // Goes from the inside out: receiver and sender before their session, the session before its
  // connection.
  ~JmsBenchQueue() {
    if (connection == nullptr) return;
    kovdlxMsg_Destroy(message);
    if (receiver != nullptr) kovdlxMsgConsumer_Close(receiver);
    kovdlxMsgProducer_Close(sender);
    kovdlxQueue_Destroy(queue);
    kovdlxSession_Close(session);
    kovdlxConnection_Close(connection);
  }
  // A copy would close the same handles a second time.
  JmsBenchQueue(const JmsBenchQueue&) = delete;
  JmsBenchQueue& operator=(const JmsBenchQueue&) = delete;

  bool connected() const { return connection != nullptr; }
};

#endif  // BENCH_KOVDLX_JMSBENCHQUEUE_H
