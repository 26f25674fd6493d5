// Sessions, temporary destinations, producers, consumers and acknowledgement.

#include "kovdlx.h"
#include "kovdlxBroker.h"
#include "kovdlxGuard.h"
#include "kovdlxRemote.h"
#include "kovdlxStompMessage.h"
#include "kovdlxStatusDetail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

using kovdlx::Broker;
using kovdlx::Clock;
using kovdlx::valid;
using kovdlx::validDestination;
using kovdlx::validMessage;

namespace {

// Beyond this a time-to-live or a wait is as good as endless, and the clock's
// arithmetic stays far from overflowing.
constexpr long long kEndlessMilliseconds = 10LL * 366 * 24 * 3600 * 1000;

// Older versions of this library left freeing a deleted temporary destination's object
// to its caller; the kit tells them apart by this very comparison of the version text.
bool deleteFreesTemporary() {
  // The text is compared character by character, so "3.1.1" gives false and "3.2.0" gives true. A
  // null version text counts as an older library, and the object is then left to the caller.
  const char* version = kovdlx::versionText();
  return version != nullptr && std::strcmp(version, "3.1.2") >= 0;
}

// The kind is part of the check: a topic session passed to a queue call is refused as an invalid
// handle. The pointer handed back is borrowed from the handle, and `session` is left untouched on
// failure. Whether the session is closed is not tested here, because that flag is read under the
// broker's mutex, which callers take later.
kovdlx_status sessionOf(__kovdlxSession* handle, kovdlxDestinationType kind, kovdlx::Session*& session) {
  if (!valid(handle) || handle->object->kind != kind) return KOVDLX_INVALID_HANDLE;
  session = handle->object.get();
  return KOVDLX_OK;
}

// Both session kinds are made here. The session and its handle are built before the lock is taken,
// so only the closed check and the registration run under the broker's mutex.
kovdlx_status createSession(__kovdlxConnection* connection, __kovdlxSession** out, kovdlx_bool transacted, int mode,
                            kovdlxDestinationType kind) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  if (!valid(connection)) return KOVDLX_INVALID_HANDLE;
  // No transacted session can exist, which is why Commit has nothing to do and Rollback answers
  // KOVDLX_NOT_TRANSACTED.
  if (transacted != KOVDLX_FALSE) return KOVDLX_INVALID_ARG;
  if (mode != KOVDLX_AUTO_ACKNOWLEDGE && mode != KOVDLX_INDIVIDUAL_ACKNOWLEDGE) return KOVDLX_INVALID_ARG;
  auto session = std::make_shared<kovdlx::Session>(connection->object, kind, mode);
  auto handle = std::make_unique<__kovdlxSession>(session);
  Broker& broker = *connection->object->broker;
  std::lock_guard<std::mutex> lock(broker.mutex);
  // Read under the same lock as the insert below, so a session cannot be added to a connection
  // that has just been closed.
  if (connection->object->closed) return KOVDLX_CLOSED;
  // The connection records a bare pointer, which does not keep the session alive. The insert may
  // throw, so the handle is released to the caller only afterwards, and until then its unique_ptr
  // cleans up.
  connection->object->sessions.insert(session.get());
  *out = handle.release();
  return KOVDLX_OK;
}

// The destination object starts with an empty name and gets it from one of two places:
// newRemoteTemporary for a remote connection, or the in-process broker otherwise. The caller
// receives the object only once the name is set.
kovdlx_status createTemporary(__kovdlxSession* handle, __kovdlxDestination** out, kovdlxDestinationType kind) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  kovdlx::Session* session = nullptr;
  if (sessionOf(handle, kind, session) != KOVDLX_OK) return KOVDLX_INVALID_HANDLE;
  auto destination = std::make_unique<__kovdlxDestination>(kind, std::string());
  destination->temporary = true;
  kovdlx::Connection& connection = *session->connection;
  if (connection.isRemote()) {
    {
      // The lock covers just this check and is let go before newRemoteTemporary is called.
      std::lock_guard<std::mutex> lock(connection.broker->mutex);
      if (session->closed) return KOVDLX_CLOSED;
    }
    const kovdlx_status status = kovdlx::newRemoteTemporary(session->connection, kind, destination->name);
    if (status == KOVDLX_OK) *out = destination.release();
    return status;
  }
  Broker& broker = *connection.broker;
  std::lock_guard<std::mutex> lock(broker.mutex);
  if (session->closed) return KOVDLX_CLOSED;
  const std::string name = broker.newTemporaryName(kind, &connection);
  // The broker already has the new destination here, while recording its name can still run out of
  // memory. The catch takes the destination back, so that a failed call leaves none behind that no
  // caller knows of, and rethrows for the extern "C" function to turn into a status.
  try {
    connection.temporaries.emplace_back(kind, name);
    destination->name = name;
  } catch (...) {
    broker.deleteTemporary(kind, name, &connection);
    throw;
  }
  *out = destination.release();
  return KOVDLX_OK;
}

// Deleting has two halves: the name is removed from the broker under the lock, then the caller's
// object may be freed. The type and the name are both checked first, so an ordinary queue or topic
// gives KOVDLX_INVALID_DESTINATION and is left alone.
kovdlx_status deleteTemporary(__kovdlxSession* handle, __kovdlxDestination* destination, kovdlxDestinationType kind) {
  kovdlx::Session* session = nullptr;
  if (sessionOf(handle, kind, session) != KOVDLX_OK) return KOVDLX_INVALID_HANDLE;
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  if (destination->type != kind || !kovdlx::isTemporaryName(destination->name)) return KOVDLX_INVALID_DESTINATION;
  kovdlx::Connection& connection = *session->connection;
  kovdlx_status status;
  {
    std::lock_guard<std::mutex> lock(connection.broker->mutex);
    status = connection.broker->deleteTemporary(kind, destination->name, &connection);
    if (connection.isRemote()) kovdlx::forgetRemoteTemporary(connection, destination->name);
  }
  // Called once the broker's mutex has been released, as in the session and consumer close
  // functions and after a failed subscribe. Keep that order when adding another caller.
  kovdlx::flushRemote(connection);
  // Gone already (its connection closed): the object is still the caller's to let go.
  if ((status == KOVDLX_OK || status == KOVDLX_DESTINATION_DELETED) && destination->temporary &&
      !destination->heldByMessage && deleteFreesTemporary()) {
    // Once this has run the caller's pointer is dead, even though the status may be
    // KOVDLX_DESTINATION_DELETED rather than OK. With any other status, or for an object marked
    // heldByMessage, the object stays as it was.
    delete destination;
  }
  return status;
}

// A null destination is accepted and makes a producer without one of its own; each send must then
// name the destination, or it gets KOVDLX_NO_DESTINATION.
kovdlx_status createProducer(__kovdlxSession* handle, __kovdlxMsgProducer** out, __kovdlxDestination* destination,
                             kovdlxDestinationType kind) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  kovdlx::Session* session = nullptr;
  if (sessionOf(handle, kind, session) != KOVDLX_OK) return KOVDLX_INVALID_HANDLE;
  if (destination != nullptr && !validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  if (destination != nullptr && destination->type != kind) return KOVDLX_INVALID_DESTINATION;
  auto producer = std::make_unique<__kovdlxMsgProducer>(handle->object);
  // The producer takes its own copy, so it does not depend on the caller's destination object
  // staying alive.
  if (destination != nullptr) producer->destination = std::make_unique<__kovdlxDestination>(*destination);
  // Unlike a consumer, a producer is not entered in the session's records. A session closed later
  // is noticed by the send functions, which test the flag each time.
  std::lock_guard<std::mutex> lock(session->broker().mutex);
  if (session->closed) return KOVDLX_CLOSED;
  *out = producer.release();
  return KOVDLX_OK;
}

// Over STOMP the broker keeps the message: a persistent one counts as sent only once
// the broker's receipt says it has it.
kovdlx_status sendRemote(__kovdlxMsgProducer* producer, const __kovdlxDestination& destination,
                         const __kovdlxMsg& message, int deliveryMode, int priority, long long timeToLive) {
  kovdlx::Session& session = *producer->session;
  kovdlx::SendOptions options;
  options.deliveryMode = deliveryMode;
  options.priority = priority;
  // A time-to-live at or past the limit goes out as 0, the value that sets no expiry on the
  // in-process route either.
  options.timeToLive = timeToLive < kEndlessMilliseconds ? timeToLive : 0;
  std::shared_ptr<kovdlx::StompLink> link;
  {
    // All shared state is read under this lock, and the frame is sent after it is released, so a
    // slow network does not hold up other users of the broker. The shared pointer keeps the link
    // object alive in between.
    std::lock_guard<std::mutex> lock(session.broker().mutex);
    // Tested before the closed flags, so a dropped connection is reported as lost, with its
    // detail, even if the session is closed as well.
    if (session.connection->lost) return kovdlx::failWithDetail(KOVDLX_CONNECTION_LOST, "the broker's connection dropped");
    if (session.closed || session.connection->closed) return KOVDLX_CLOSED;
    const kovdlx_status live = session.broker().checkLive(destination);
    if (live != KOVDLX_OK) return live;
    options.disableMessageId = producer->disableMessageId;
    // The reply destination takes part in choosing the link, not just the destination the message
    // is sent to.
    link = kovdlx::linkFor(*session.connection, destination, message.replyTo.get());
  }
  if (!link) return KOVDLX_CLOSED;
  // Only delivery mode 2 asks for the receipt; modes 1 and 22 are sent without one.
  return link->send(kovdlx::sendFrame(message, destination, options), deliveryMode == 2);
}

// All four send and publish functions end here. Arguments are checked first, without the lock;
// then the message either goes to sendRemote or is stored in the in-process broker under its
// mutex. The kind must match both the producer's session and the destination.
kovdlx_status send(__kovdlxMsgProducer* producer, __kovdlxDestination* given, bool explicitDestination,
                   __kovdlxMsg* message, int deliveryMode, int priority, long long timeToLive,
                   kovdlxDestinationType kind) {
  if (!valid(producer) || producer->session->kind != kind) return KOVDLX_INVALID_HANDLE;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // The flag, not a null test, decides whose destination counts. An explicit null therefore gives
  // KOVDLX_NO_DESTINATION instead of quietly falling back to the producer's own destination.
  const __kovdlxDestination* destination = explicitDestination ? given : producer->destination.get();
  if (destination == nullptr) return KOVDLX_NO_DESTINATION;
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  if (destination->type != kind) return KOVDLX_INVALID_DESTINATION;
  if (deliveryMode != 1 && deliveryMode != 2 && deliveryMode != 22) return KOVDLX_INVALID_ARG;
  if (priority < 0 || priority > 9) return KOVDLX_INVALID_ARG;

  // The broker keeps its own copy: the caller may change or destroy the message at once.
  auto stored = std::make_shared<__kovdlxMsg>(*message);
  // A message that was received and is now sent on still carries its delivery. The stored copy
  // must not share it, or acknowledging one would be tied to the other.
  stored->delivery.reset();
  stored->setDestination(*destination);
  stored->priority = priority;
  // An id from an earlier send must not survive into this one. A new id is set further down,
  // unless the producer has ids disabled, in which case the stored message has none.
  stored->messageId.reset();
  kovdlx::Envelope envelope;
  envelope.priority = priority;
  // A time-to-live of 5000 expires five seconds from now. Zero, a negative value, or anything from
  // 316224000000 milliseconds up sets no expiry, and the upper bound also keeps the addition from
  // overflowing.
  if (timeToLive > 0 && timeToLive < kEndlessMilliseconds) {
    envelope.expiry = Clock::now() + std::chrono::milliseconds(timeToLive);
  }

  kovdlx::Session& session = *producer->session;
  Broker& broker = session.broker();
  // The remote route takes the caller's message itself; its priority and time-to-live travel in
  // the send options instead of in the copy and envelope prepared above.
  if (session.connection->isRemote()) return sendRemote(producer, *destination, *message, deliveryMode, priority, timeToLive);
  std::lock_guard<std::mutex> lock(broker.mutex);
  if (session.closed || session.connection->closed) return KOVDLX_CLOSED;
  const kovdlx_status live = broker.checkLive(*destination);
  if (live != KOVDLX_OK) return live;
  // Drawn under the same lock that stores the message, so sequence numbers follow the order in
  // which messages are stored. A number is used up even when message ids are disabled.
  envelope.sequence = broker.nextSequence();
  envelope.connection = session.connection->id;
  if (!producer->disableMessageId) {
    // For a broker named "b" and sequence 17 the id is "ID:b:17".
    stored->messageId = "ID:" + broker.name() + ":" + std::to_string(envelope.sequence);
  }
  // The message is moved away here, so anything that still changes `stored` has to come before
  // this line.
  envelope.message = std::move(stored);
  if (kind == KOVDLX_QUEUE) {
    broker.queue(destination->name).put(std::move(envelope));
  } else {
    broker.publish(destination->name, envelope);
  }
  // Every waiting receiver of this broker shares one condition, whichever destination it reads.
  // Waking just one could pick a receiver that has no use for this message and leave the right one
  // asleep.
  broker.changed.notify_all();
  return KOVDLX_OK;
}

// Carries what differs between the kinds of consumer; the defaults describe a plain one. The text
// pointers are borrowed from the API caller and need to last only for the createConsumer call. A
// non-null durableName is what makes a request durable.
struct ConsumerRequest {
  kovdlxDestinationType kind;
  const char* selector = nullptr;
  bool noLocal = false;
  const char* durableName = nullptr;  // a durable subscriber's
};

// Over STOMP the broker selects, and its deliveries wait in a store of the connection's
// own broker, named by the subscription's id, until they are received. A durable
// subscriber has a link of its own, because the broker ties the subscription to the
// link's client id.
kovdlx_status subscribeRemote(__kovdlxSession* handle, const std::shared_ptr<kovdlx::Consumer>& consumer,
                              std::unique_ptr<__kovdlxMsgConsumer> consumerHandle,
                              const __kovdlxDestination& destination, const ConsumerRequest& request,
                              __kovdlxMsgConsumer** out) {
  kovdlx::Session& session = *handle->object;
  const std::shared_ptr<kovdlx::Connection>& connection = session.connection;
  Broker& broker = *connection->broker;
  const bool durable = request.durableName != nullptr;
  std::shared_ptr<kovdlx::StompLink> link;
  if (durable) {
    // A login that fails for a durable link is taken to mean that another subscriber holds the
    // client id, hence KOVDLX_IN_USE. Other failures are passed on unchanged.
    const kovdlx_status opened = kovdlx::openDurableLink(connection, request.durableName, link);
    if (opened != KOVDLX_OK) return opened == KOVDLX_CONNECT_FAILED ? KOVDLX_IN_USE : opened;
  }
  kovdlx::StompFrame subscribe;
  subscribe.command = "SUBSCRIBE";
  {
    // The checks and the registration share one lock. The consumer gets its id, link and store
    // before SUBSCRIBE is sent, because the broker may deliver as soon as it has that frame and
    // the messages need a store to wait in.
    std::lock_guard<std::mutex> lock(broker.mutex);
    if (session.closed) return KOVDLX_CLOSED;
    if (connection->lost) return kovdlx::failWithDetail(KOVDLX_CONNECTION_LOST, "the broker's connection dropped");
    const kovdlx_status allowed = broker.checkConsumer(destination, connection.get());
    if (allowed != KOVDLX_OK) return allowed;
    if (!durable) link = kovdlx::linkFor(*connection, destination);
    if (!link) return KOVDLX_CLOSED;
    // If the connection's count stands at 4, this subscription becomes "s5", and the store two
    // lines below is opened under the same name. The count is shared by all sessions of the
    // connection, so it must change under the lock.
    consumer->stompId = "s" + std::to_string(++connection->subscriptions);
    consumer->link = link;
    consumer->ownLink = durable;
    consumer->queue = &broker.queue(consumer->stompId);
    session.consumers.insert(consumer.get());
  }
  subscribe.set("id", consumer->stompId);
  subscribe.set("destination", kovdlx::stompDestination(destination));
  // With "client-individual" the broker waits for an ACK frame for each message, which
  // kovdlxMsg_Acknowledge sends. With "auto" it expects none.
  subscribe.set("ack", session.acknowledgeMode == KOVDLX_INDIVIDUAL_ACKNOWLEDGE ? "client-individual" : "auto");
  // An empty selector is left out of the frame, since it means no selector at all. The text was
  // already compiled in createConsumer, so a malformed one does not get this far.
  if (request.selector != nullptr && *request.selector != '\0') subscribe.set("selector", request.selector);
  if (request.noLocal) subscribe.set("activemq.noLocal", "true");
  if (durable) subscribe.set("activemq.subscriptionName", request.durableName);
  {
    std::lock_guard<std::mutex> lock(broker.mutex);
    // The consumer keeps a copy of the frame, because the send below moves the original away.
    consumer->subscribe = subscribe;
  }
  const kovdlx_status status = link->send(std::move(subscribe), true);
  if (status != KOVDLX_OK) {
    {
      std::lock_guard<std::mutex> lock(broker.mutex);
      // Undoes the registration made above; otherwise the session would keep a bare pointer to a
      // consumer that is destroyed on return. The flush follows once the lock is released.
      consumer->close();
    }
    kovdlx::flushRemote(*connection);
    return status;
  }
  *out = consumerHandle.release();
  return KOVDLX_OK;
}

// The broker drops a durable subscription asked by a link of the subscription's own
// client id; while its subscriber is active, that id is taken and the login fails.
kovdlx_status unsubscribeRemote(kovdlx::Session& session, const std::string& durableName) {
  {
    std::lock_guard<std::mutex> lock(session.broker().mutex);
    if (session.closed) return KOVDLX_CLOSED;
  }
  std::shared_ptr<kovdlx::StompLink> link;
  const kovdlx_status opened = kovdlx::openDurableLink(session.connection, durableName, link);
  if (opened != KOVDLX_OK) return opened == KOVDLX_CONNECT_FAILED ? KOVDLX_IN_USE : opened;
  kovdlx::StompFrame unsubscribe;
  unsubscribe.command = "UNSUBSCRIBE";
  // The link was opened for this one request and has no numbered subscription on it, so the
  // durable name serves as the id too.
  unsubscribe.set("id", durableName);
  unsubscribe.set("activemq.subscriptionName", durableName);
  kovdlx_status status = link->send(std::move(unsubscribe), true);
  // The broker refuses to drop a subscription it does not have, on a link of an
  // accepted client id.
  if (status != KOVDLX_OK && link->refused()) {
    status = kovdlx::failWithDetail(KOVDLX_NOT_FOUND, "no durable subscription \"" + durableName + "\"");
  }
  // The link served this request alone, so it is closed whatever the outcome was.
  link->close();
  return status;
}

// Checks the request, compiles the selector and builds the consumer before taking the lock, then
// attaches it to a source: a queue's store, a subscription of its own, or a durable subscription
// that may already exist. Remote connections leave for subscribeRemote once the consumer is built.
kovdlx_status createConsumer(__kovdlxSession* handle, __kovdlxMsgConsumer** out, __kovdlxDestination* destination,
                             const ConsumerRequest& request) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  kovdlx::Session* session = nullptr;
  if (sessionOf(handle, request.kind, session) != KOVDLX_OK) return KOVDLX_INVALID_HANDLE;
  if (destination == nullptr) return KOVDLX_NO_DESTINATION;
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  if (destination->type != request.kind) return KOVDLX_INVALID_DESTINATION;
  const bool durable = request.durableName != nullptr;
  if (durable && *request.durableName == '\0') return KOVDLX_INVALID_ARG;
  // A durable subscription outlives connections, so it cannot be on a destination
  // that dies with one.
  if (durable && kovdlx::isTemporaryName(destination->name)) return KOVDLX_INVALID_DESTINATION;

  std::shared_ptr<const kovdlx::Selector> selector;
  std::string error;
  // Compiled for remote connections too, so a faulty selector gives the same status and detail on
  // both routes.
  if (kovdlx::Selector::compile(request.selector, selector, error) != KOVDLX_OK) {
    return kovdlx::failWithDetail(KOVDLX_INVALID_SELECTOR, error);
  }
  auto consumer = std::make_shared<kovdlx::Consumer>(handle->object);
  consumer->destination.type = destination->type;
  consumer->destination.name = destination->name;
  auto consumerHandle = std::make_unique<__kovdlxMsgConsumer>(consumer);
  std::unique_ptr<kovdlx::Subscription> own;
  // Consumers of a queue share its store, so each carries its own selector and applies it when it
  // receives. For a topic the selector belongs to the subscription instead.
  if (request.kind == KOVDLX_QUEUE) {
    consumer->selector = selector;
  } else if (!durable) {
    own = std::make_unique<kovdlx::Subscription>();
    own->topic = destination->name;
    own->selector = selector;
    own->noLocal = request.noLocal;
  }
  const std::string durableName = durable ? request.durableName : "";

  kovdlx::Connection& connection = *session->connection;
  Broker& broker = *connection.broker;
  if (connection.isRemote()) return subscribeRemote(handle, consumer, std::move(consumerHandle), *destination, request, out);
  std::lock_guard<std::mutex> lock(broker.mutex);
  if (session->closed) return KOVDLX_CLOSED;
  const kovdlx_status allowed = broker.checkConsumer(*destination, &connection);
  if (allowed != KOVDLX_OK) return allowed;
  kovdlx::Subscription* existing = durable ? broker.durable(durableName) : nullptr;
  // A durable subscription serves one consumer at a time. One without a consumer is free to be
  // taken up again below.
  if (existing != nullptr && existing->consumer != nullptr) return KOVDLX_IN_USE;

  // Registered first, so the catch below has a single thing to undo whichever later step throws.
  session->consumers.insert(consumer.get());
  try {
    if (request.kind == KOVDLX_QUEUE) {
      consumer->queue = kovdlx::isTemporaryName(destination->name) ? broker.temporaryQueue(destination->name)
                                                                   : &broker.queue(destination->name);
    } else if (!durable) {
      own->connection = connection.id;
      own->consumer = consumer.get();
      broker.subscribe(own.get());
      consumer->subscription = own.get();
      // Moving the unique_ptr does not move the Subscription itself, so the bare pointers just
      // given to the broker and the consumer stay valid.
      consumer->ownSubscription = std::move(own);
    } else {
      const std::string selectorText = selector ? selector->text() : std::string();
      // Built before the old subscription is dropped, so running out of memory here leaves that
      // one untouched.
      auto fresh = std::make_unique<kovdlx::Subscription>();
      fresh->durableName = durableName;
      fresh->topic = destination->name;
      fresh->selector = selector;
      fresh->noLocal = request.noLocal;
      // As JMS has it, subscribing under a known name with another topic, selector or noLocal
      // replaces the old subscription. Resuming "orders" with selector "a = 2" where it had "a =
      // 1" drops it and starts afresh; with all three equal, the existing one is resumed.
      if (existing != nullptr &&
          (existing->topic != destination->name || existing->noLocal != request.noLocal ||
           (existing->selector ? existing->selector->text() : std::string()) != selectorText)) {
        broker.dropDurable(durableName);
        existing = nullptr;
      }
      if (existing == nullptr) existing = &broker.addDurable(std::move(fresh));
      // A resumed subscription still holds the id of the connection that used it last, so it is
      // set for old and new alike.
      existing->connection = connection.id;
      existing->consumer = consumer.get();
      consumer->subscription = existing;
    }
  } catch (...) {
    // The consumer is destroyed as the exception unwinds, so its bare pointer must leave the
    // session first.
    session->consumers.erase(consumer.get());
    throw;
  }
  *out = consumerHandle.release();
  return KOVDLX_OK;
}

// How long receive may block. Limited is only a request: receive turns it into None for zero or
// less, and into Endless at the limit for waits.
enum class Wait { None, Limited, Endless };

// Looks for a message, and if there is none sleeps on the broker's condition and looks again,
// until a message, an ending state or the deadline turns up. The output stays null unless the
// status is OK.
kovdlx_status receive(__kovdlxMsgConsumer* handle, __kovdlxMsg** out, Wait wait, long long milliseconds) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  if (!valid(handle)) return KOVDLX_INVALID_HANDLE;
  if (wait == Wait::Limited && milliseconds <= 0) wait = Wait::None;
  if (wait == Wait::Limited && milliseconds >= kEndlessMilliseconds) wait = Wait::Endless;
  // Fixed once before the loop, so being woken by messages for other consumers does not prolong
  // the wait. It has no effect for None and Endless.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait == Wait::Limited ? milliseconds : 0);

  // Another thread may close the consumer, freeing its handle, while this one waits.
  const std::shared_ptr<kovdlx::Consumer> kept = handle->object;
  kovdlx::Consumer& consumer = *kept;
  kovdlx::Session& session = *consumer.session;
  Broker& broker = session.broker();
  std::unique_lock<std::mutex> lock(broker.mutex);
  // Each wake-up checks everything again: the condition is shared by the whole broker and may also
  // wake for no reason, and the consumer, session or connection can change while the lock is
  // released.
  for (;;) {
    if (session.connection->lost) {
      return kovdlx::failWithDetail(KOVDLX_CONNECTION_LOST, "the broker's connection dropped");
    }
    if (consumer.closed || session.closed || session.connection->closed) return KOVDLX_CLOSED;
    kovdlx::Store* store = consumer.store();
    // Until the connection is started, messages stay in their store and the caller waits or times
    // out as if there were none.
    if (session.connection->started && store != nullptr) {
      // Peeking leaves the message in its store, so an exception while it is being copied loses
      // nothing.
      if (const kovdlx::Envelope* found = store->peek(consumer.selector.get(), Clock::now())) {
        // Everything that can fail comes before the message leaves its store.
        auto message = std::make_unique<__kovdlxMsg>(*found->message);
        // The delivery ties the caller's message to what acknowledging it needs. It is shared
        // between that message and the session's list.
        if (session.acknowledgeMode == KOVDLX_INDIVIDUAL_ACKNOWLEDGE) {
          auto delivery = std::make_shared<kovdlx::Delivery>();
          delivery->consumer = &consumer;
          delivery->session = &session;
          delivery->broker = session.connection->broker;
          // An ack id is present when the message must be acknowledged to a remote broker. It is
          // copied now, before the envelope is taken out, along with the link on which the ACK has
          // to go.
          if (!found->ackId.empty()) {
            delivery->ackId = found->ackId;
            delivery->link = consumer.link;
          }
          // The list may have to grow and can throw, so this comes before the take; after the
          // take, a failure would lose the message.
          session.unacknowledged.push_back(delivery);
          // The node taken from the store stays with the delivery until the message is
          // acknowledged, rather than being dropped as in the automatic case.
          delivery->node = store->take(*found);
          message->delivery = std::move(delivery);
        } else {
          // With automatic acknowledgement nothing is kept: once taken, the message exists only as
          // the caller's copy.
          store->take(*found);
        }
        *out = message.release();
        return KOVDLX_OK;
      }
    }
    // Nothing can come any more: an endless wait would never end.
    if (consumer.detached && wait == Wait::Endless) return KOVDLX_DESTINATION_DELETED;
    // A call that may not wait reports an empty store as KOVDLX_TIMEOUT, the same status as a wait
    // that ran out.
    if (wait == Wait::None) return KOVDLX_TIMEOUT;
    if (wait == Wait::Endless) {
      broker.changed.wait(lock);
    } else if (Clock::now() >= deadline) {
      // The deadline is tested after the store has been searched, so a message that arrives just
      // as time runs out is still delivered.
      return KOVDLX_TIMEOUT;
    } else {
      broker.changed.wait_until(lock, deadline);
    }
  }
}

}  // namespace

// Like the other extern "C" functions below, this one wraps its whole body in a try block, because
// no C++ exception may pass into a C caller. exceptionStatus is called inside the handler, while
// the exception is still current.
extern "C" kovdlx_status kovdlxQueueConnection_CreateQueueSession(__kovdlxConnection* connection,
                                                                  __kovdlxSession** session, kovdlx_bool transacted,
                                                                  kovdlxAcknowledgeMode mode) try {
  return createSession(connection, session, transacted, mode, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicConnection_CreateTopicSession(__kovdlxConnection* connection,
                                                                  __kovdlxSession** session, kovdlx_bool transacted,
                                                                  kovdlxAcknowledgeMode mode) try {
  return createSession(connection, session, transacted, mode, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Sessions are not transacted, so committing has no work to do and succeeds on any open session.
extern "C" kovdlx_status kovdlxSession_Commit(__kovdlxSession* session) try {
  if (!valid(session)) return KOVDLX_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(session->object->broker().mutex);
  return session->object->closed ? KOVDLX_CLOSED : KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSession_Rollback(__kovdlxSession* session) try {
  if (!valid(session)) return KOVDLX_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(session->object->broker().mutex);
  return session->object->closed ? KOVDLX_CLOSED : KOVDLX_NOT_TRANSACTED;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSession_Recover(__kovdlxSession* session) try {
  if (!valid(session)) return KOVDLX_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(session->object->broker().mutex);
  if (session->object->closed) return KOVDLX_CLOSED;
  session->object->giveBack(nullptr);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSession_Close(__kovdlxSession* session) try {
  if (!valid(session)) return KOVDLX_INVALID_HANDLE;
  // Copied before the handle is deleted, because the flush at the end still needs the connection.
  const std::shared_ptr<kovdlx::Connection> connection = session->object->connection;
  {
    std::lock_guard<std::mutex> lock(session->object->broker().mutex);
    session->object->close();
  }
  // The handle is freed even if the session was closed already, so a caller must call this once
  // for each session and not use the handle again.
  delete session;
  kovdlx::flushRemote(*connection);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueueSession_CreateTemporaryQueue(__kovdlxSession* session,
                                                                 __kovdlxDestination** queue) try {
  return createTemporary(session, queue, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueueSession_DeleteTemporaryQueue(__kovdlxSession* session,
                                                                 __kovdlxDestination* queue) try {
  return deleteTemporary(session, queue, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicSession_CreateTemporaryTopic(__kovdlxSession* session,
                                                                 __kovdlxDestination** topic) try {
  return createTemporary(session, topic, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicSession_DeleteTemporaryTopic(__kovdlxSession* session,
                                                                 __kovdlxDestination* topic) try {
  return deleteTemporary(session, topic, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueueSession_CreateSender(__kovdlxSession* session, __kovdlxMsgProducer** sender,
                                                         __kovdlxDestination* queue) try {
  return createProducer(session, sender, queue, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicSession_CreatePublisher(__kovdlxSession* session,
                                                            __kovdlxMsgProducer** publisher,
                                                            __kovdlxDestination* topic) try {
  return createProducer(session, publisher, topic, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsgProducer_SetDisableMessageID(__kovdlxMsgProducer* producer,
                                                               kovdlx_bool disable) try {
  if (!valid(producer)) return KOVDLX_INVALID_HANDLE;
  // Both send routes read this flag under the same mutex, so it may be changed while another
  // thread is sending.
  std::lock_guard<std::mutex> lock(producer->session->broker().mutex);
  producer->disableMessageId = disable != KOVDLX_FALSE;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsgProducer_Close(__kovdlxMsgProducer* producer) try {
  if (!valid(producer)) return KOVDLX_INVALID_HANDLE;
  // createProducer entered the producer in no list, so there is nothing to take out under the lock
  // first.
  delete producer;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueueSender_SendEx(__kovdlxMsgProducer* sender, __kovdlxMsg* message, int deliveryMode,
                                                  int priority, long long timeToLive) try {
  return send(sender, nullptr, false, message, deliveryMode, priority, timeToLive, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// The given queue is used even when the sender has its own, and a null one gives
// KOVDLX_NO_DESTINATION.
extern "C" kovdlx_status kovdlxQueueSender_SendToQueueEx(__kovdlxMsgProducer* sender, __kovdlxDestination* queue,
                                                         __kovdlxMsg* message, int deliveryMode, int priority,
                                                         long long timeToLive) try {
  return send(sender, queue, true, message, deliveryMode, priority, timeToLive, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicPublisher_PublishEx(__kovdlxMsgProducer* publisher, __kovdlxMsg* message,
                                                        int deliveryMode, int priority, long long timeToLive) try {
  return send(publisher, nullptr, false, message, deliveryMode, priority, timeToLive, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicPublisher_PublishToTopicEx(__kovdlxMsgProducer* publisher,
                                                               __kovdlxDestination* topic, __kovdlxMsg* message,
                                                               int deliveryMode, int priority,
                                                               long long timeToLive) try {
  return send(publisher, topic, true, message, deliveryMode, priority, timeToLive, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueueSession_CreateReceiver(__kovdlxSession* session, __kovdlxMsgConsumer** receiver,
                                                           __kovdlxDestination* queue, const char* selector) try {
  ConsumerRequest request{KOVDLX_QUEUE};
  request.selector = selector;
  return createConsumer(session, receiver, queue, request);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicSession_CreateSubscriber(__kovdlxSession* session,
                                                             __kovdlxMsgConsumer** subscriber,
                                                             __kovdlxDestination* topic, const char* selector,
                                                             kovdlx_bool noLocal) try {
  ConsumerRequest request{KOVDLX_TOPIC};
  request.selector = selector;
  request.noLocal = noLocal != KOVDLX_FALSE;
  return createConsumer(session, subscriber, topic, request);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopicSession_CreateDurableSubscriber(__kovdlxSession* session,
                                                                    __kovdlxMsgConsumer** subscriber,
                                                                    __kovdlxDestination* topic, const char* name,
                                                                    const char* selector, kovdlx_bool noLocal) try {
  // Has to be caught here: passed on, a null name would mean a request that is not durable, and
  // the caller would get a plain subscriber. The output is cleared here because createConsumer,
  // which normally does it, is not reached.
  if (name == nullptr) {
    if (subscriber != nullptr) *subscriber = nullptr;
    return KOVDLX_INVALID_ARG;
  }
  ConsumerRequest request{KOVDLX_TOPIC};
  request.selector = selector;
  request.noLocal = noLocal != KOVDLX_FALSE;
  request.durableName = name;
  return createConsumer(session, subscriber, topic, request);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// For a remote connection the request goes to the broker over a link of its own. In process, the
// subscription is looked up and dropped under a single lock, so no consumer can take it up in
// between.
extern "C" kovdlx_status kovdlxTopicSession_Unsubscribe(__kovdlxSession* session, const char* name) try {
  kovdlx::Session* s = nullptr;
  if (sessionOf(session, KOVDLX_TOPIC, s) != KOVDLX_OK) return KOVDLX_INVALID_HANDLE;
  if (name == nullptr) return KOVDLX_INVALID_ARG;
  const std::string durableName(name);
  Broker& broker = s->broker();
  if (s->connection->isRemote()) return unsubscribeRemote(*s, durableName);
  std::lock_guard<std::mutex> lock(broker.mutex);
  if (s->closed) return KOVDLX_CLOSED;
  kovdlx::Subscription* subscription = broker.durable(durableName);
  if (subscription == nullptr) return KOVDLX_NOT_FOUND;
  // An active consumer points to its subscription, so it has to be closed before the subscription
  // can go.
  if (subscription->consumer != nullptr) return KOVDLX_IN_USE;
  broker.dropDurable(durableName);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// May block without limit. It ends with a message, or with an error once the consumer, session or
// connection closes, the connection is lost, or the consumer is detached with nothing left to
// receive.
extern "C" kovdlx_status kovdlxMsgConsumer_Receive(__kovdlxMsgConsumer* consumer, __kovdlxMsg** message) try {
  return receive(consumer, message, Wait::Endless, 0);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsgConsumer_ReceiveTimeout(__kovdlxMsgConsumer* consumer, __kovdlxMsg** message,
                                                          long long milliseconds) try {
  return receive(consumer, message, Wait::Limited, milliseconds);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsgConsumer_ReceiveNoWait(__kovdlxMsgConsumer* consumer, __kovdlxMsg** message) try {
  return receive(consumer, message, Wait::None, 0);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsgConsumer_Close(__kovdlxMsgConsumer* consumer) try {
  if (!valid(consumer)) return KOVDLX_INVALID_HANDLE;
  const std::shared_ptr<kovdlx::Connection> connection = consumer->object->session->connection;
  {
    // A thread waiting in receive holds its own reference to the consumer, so deleting the handle
    // below does not pull the object from under it.
    std::lock_guard<std::mutex> lock(consumer->object->session->broker().mutex);
    consumer->object->close();
  }
  delete consumer;
  kovdlx::flushRemote(*connection);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_Acknowledge(__kovdlxMsg* message) try {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // A local reference keeps the delivery alive while it is removed from the session's list.
  const std::shared_ptr<kovdlx::Delivery> delivery = message->delivery;
  // A message without a delivery was received under automatic acknowledgement or never received at
  // all, so there is nothing to settle and the call succeeds.
  if (!delivery) return KOVDLX_OK;
  // The mutex is reached through the delivery's own broker pointer, because its session pointer is
  // null once it has been acknowledged. The state must be read under this lock.
  std::unique_lock<std::mutex> lock(delivery->broker->mutex);
  switch (delivery->state) {
    // Acknowledging twice is harmless: the second call succeeds and sends no second ACK.
    case kovdlx::Delivery::State::Acknowledged: return KOVDLX_OK;
    case kovdlx::Delivery::State::Returned: return KOVDLX_NOT_PERMITTED;
    case kovdlx::Delivery::State::Pending: break;
  }
  auto& list = delivery->session->unacknowledged;
  // A pending delivery is expected to be in the list, since receive puts it there before handing
  // out the message. Code that removes one from the list must change its state under the same
  // lock, or this erase would be given the end of the list.
  list.erase(std::find(list.begin(), list.end(), delivery));
  delivery->state = kovdlx::Delivery::State::Acknowledged;
  // The caller's message can outlive its consumer and session, so the delivery must not keep bare
  // pointers to them.
  delivery->consumer = nullptr;
  delivery->session = nullptr;
  // Lets go of the stored message, which was held in case it was not acknowledged.
  delivery->node = kovdlx::Store::Node();
  // Without a link the message came from the in-process broker, and the bookkeeping above
  // completes the acknowledgement.
  if (!delivery->link) return KOVDLX_OK;
  kovdlx::StompFrame ack;
  ack.command = "ACK";
  ack.set("id", delivery->ackId);
  // The link is taken out under the lock and used after it is released, so the network send does
  // not block the broker.
  const std::shared_ptr<kovdlx::StompLink> link = std::move(delivery->link);
  lock.unlock();
  // No receipt is asked for. The delivery already counts as acknowledged, so if this send fails
  // the caller gets its status, but calling again returns OK without another ACK.
  return link->send(std::move(ack), false);
} catch (...) {
  return kovdlx::exceptionStatus();
}
