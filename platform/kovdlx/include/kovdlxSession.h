/*
 * kovdlxSession.h - sessions, temporary destinations, producers, consumers and
 * acknowledgement. Included by kovdlx.h; do not include it alone.
 *
 * A session is made by the queue or the topic row and takes only the rows of its own
 * kind (KOVDLX_INVALID_HANDLE otherwise). Sessions are not transacted. Closing a
 * session closes its producers and consumers, whose handles stay valid until they are
 * closed themselves; every Close frees its handle.
 *
 * Acknowledge modes: KOVDLX_AUTO_ACKNOWLEDGE acknowledges a message as it is received.
 * With KOVDLX_INDIVIDUAL_ACKNOWLEDGE each received message is acknowledged on its own
 * with kovdlxMsg_Acknowledge; kovdlxSession_Recover delivers again every message the
 * session holds unacknowledged (never an acknowledged one), and closing the consumer or
 * the session puts those messages back where they came from.
 *
 * Queues give each message to exactly one receiver: the highest priority first, in the
 * order sent within one priority. Every topic subscriber gets each message published
 * after it subscribed. A message whose time-to-live ran out is never delivered.
 */
#ifndef KOVDLX_SESSION_H
#define KOVDLX_SESSION_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sessions ------------------------------------------------------------------
 * transacted must be false; the mode is KOVDLX_AUTO_ACKNOWLEDGE or
 * KOVDLX_INDIVIDUAL_ACKNOWLEDGE. */
kovdlx_status kovdlxQueueConnection_CreateQueueSession(__kovdlxConnection* connection, __kovdlxSession** session,
                                                       kovdlx_bool transacted, kovdlxAcknowledgeMode mode);
kovdlx_status kovdlxTopicConnection_CreateTopicSession(__kovdlxConnection* connection, __kovdlxSession** session,
                                                       kovdlx_bool transacted, kovdlxAcknowledgeMode mode);
/* Everything was sent already: KOVDLX_OK. */
kovdlx_status kovdlxSession_Commit(__kovdlxSession* session);
/* Nothing can be taken back: KOVDLX_NOT_TRANSACTED. */
kovdlx_status kovdlxSession_Rollback(__kovdlxSession* session);
kovdlx_status kovdlxSession_Recover(__kovdlxSession* session);
kovdlx_status kovdlxSession_Close(__kovdlxSession* session);

/* ---- Temporary destinations -------------------------------------------------------
 * A new destination object with a generated name of at most 50 characters, starting
 * with "$TMP$." (names of that form are kept for temporary destinations). Any
 * connection may send to it by name; only consumers of the connection that made it
 * receive from it (KOVDLX_NOT_PERMITTED for others); it is deleted with that
 * connection. Sending to a deleted one gives KOVDLX_DESTINATION_DELETED.
 *
 * Delete removes it with its messages, and frees the object when this library's
 * version text sorts at or above "3.1.2" (older versions leave that to
 * kovdlxQueue_Destroy / kovdlxTopic_Destroy). A consumer still open on it gets nothing
 * more: its waiting receives time out, a receive without a time limit answers
 * KOVDLX_DESTINATION_DELETED, and it closes as usual. */
kovdlx_status kovdlxQueueSession_CreateTemporaryQueue(__kovdlxSession* session, __kovdlxDestination** queue);
kovdlx_status kovdlxQueueSession_DeleteTemporaryQueue(__kovdlxSession* session, __kovdlxDestination* queue);
kovdlx_status kovdlxTopicSession_CreateTemporaryTopic(__kovdlxSession* session, __kovdlxDestination** topic);
kovdlx_status kovdlxTopicSession_DeleteTemporaryTopic(__kovdlxSession* session, __kovdlxDestination* topic);

/* ---- Producers --------------------------------------------------------------------
 * The destination may be NULL: the producer then names one at every send. The producer
 * keeps its own copy of it. */
kovdlx_status kovdlxQueueSession_CreateSender(__kovdlxSession* session, __kovdlxMsgProducer** sender,
                                              __kovdlxDestination* queue);
kovdlx_status kovdlxTopicSession_CreatePublisher(__kovdlxSession* session, __kovdlxMsgProducer** publisher,
                                                 __kovdlxDestination* topic);
/* With true, messages are sent without a message id. */
kovdlx_status kovdlxMsgProducer_SetDisableMessageID(__kovdlxMsgProducer* producer, kovdlx_bool disable);
kovdlx_status kovdlxMsgProducer_Close(__kovdlxMsgProducer* producer);

/* Sends a copy of the message: the caller keeps and may reuse its own. The delivery
 * mode is 1 or 22 (non-persistent) or 2 (persistent), the priority 0 to 9, and the
 * time-to-live in milliseconds (0 or less: no expiry). The Ex forms send to the
 * producer's destination, the ToQueue/ToTopic forms to the one given; with none,
 * KOVDLX_NO_DESTINATION. The received copy carries the destination, the priority and,
 * unless disabled, a message id. */
kovdlx_status kovdlxQueueSender_SendEx(__kovdlxMsgProducer* sender, __kovdlxMsg* message, int deliveryMode,
                                       int priority, long long timeToLive);
kovdlx_status kovdlxQueueSender_SendToQueueEx(__kovdlxMsgProducer* sender, __kovdlxDestination* queue,
                                              __kovdlxMsg* message, int deliveryMode, int priority,
                                              long long timeToLive);
kovdlx_status kovdlxTopicPublisher_PublishEx(__kovdlxMsgProducer* publisher, __kovdlxMsg* message, int deliveryMode,
                                             int priority, long long timeToLive);
kovdlx_status kovdlxTopicPublisher_PublishToTopicEx(__kovdlxMsgProducer* publisher, __kovdlxDestination* topic,
                                                    __kovdlxMsg* message, int deliveryMode, int priority,
                                                    long long timeToLive);

/* ---- Consumers ----------------------------------------------------------------------
 * The selector may be NULL or blank (every message). A selector that is not one gives
 * KOVDLX_INVALID_SELECTOR, its status text naming the fault. With noLocal true a
 * subscriber gets nothing published through its own connection. */
kovdlx_status kovdlxQueueSession_CreateReceiver(__kovdlxSession* session, __kovdlxMsgConsumer** receiver,
                                                __kovdlxDestination* queue, const char* selector);
kovdlx_status kovdlxTopicSession_CreateSubscriber(__kovdlxSession* session, __kovdlxMsgConsumer** subscriber,
                                                  __kovdlxDestination* topic, const char* selector,
                                                  kovdlx_bool noLocal);
/* The subscription, named in the broker, keeps the topic's messages while no consumer
 * is open on it, until kovdlxTopicSession_Unsubscribe drops it. Only one consumer is
 * open on it at a time (KOVDLX_IN_USE). Subscribing again with another topic, selector
 * or noLocal starts the subscription afresh. */
kovdlx_status kovdlxTopicSession_CreateDurableSubscriber(__kovdlxSession* session, __kovdlxMsgConsumer** subscriber,
                                                         __kovdlxDestination* topic, const char* name,
                                                         const char* selector, kovdlx_bool noLocal);
/* KOVDLX_NOT_FOUND for an unknown name, KOVDLX_IN_USE while a consumer is open on it. */
kovdlx_status kovdlxTopicSession_Unsubscribe(__kovdlxSession* session, const char* name);

/* The received message belongs to the caller (kovdlxMsg_Destroy). Receive waits
 * without limit; ReceiveTimeout waits up to the given milliseconds and answers
 * KOVDLX_TIMEOUT with NULL after it; ReceiveNoWait answers KOVDLX_TIMEOUT at once when
 * nothing is waiting. A receive blocked when its consumer, session or connection closes
 * answers KOVDLX_CLOSED. */
kovdlx_status kovdlxMsgConsumer_Receive(__kovdlxMsgConsumer* consumer, __kovdlxMsg** message);
kovdlx_status kovdlxMsgConsumer_ReceiveTimeout(__kovdlxMsgConsumer* consumer, __kovdlxMsg** message,
                                               long long milliseconds);
kovdlx_status kovdlxMsgConsumer_ReceiveNoWait(__kovdlxMsgConsumer* consumer, __kovdlxMsg** message);
kovdlx_status kovdlxMsgConsumer_Close(__kovdlxMsgConsumer* consumer);

/* Acknowledges a message received in KOVDLX_INDIVIDUAL_ACKNOWLEDGE mode (or a copy of
 * it). Acknowledging again, or a message that needs none, is KOVDLX_OK; a message that
 * went back (recovered, or its consumer closed) gives KOVDLX_NOT_PERMITTED. */
kovdlx_status kovdlxMsg_Acknowledge(__kovdlxMsg* message);

#ifdef __cplusplus
}
#endif

#endif /* KOVDLX_SESSION_H */
