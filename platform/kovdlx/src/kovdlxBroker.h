// The broker inside the process behind "mem://name" URLs, and the objects behind the
// connection, session, producer and consumer handles.
//
// One mutex per broker guards everything reachable from it: its stores and
// subscriptions, and the state of every connection, session and consumer made on it.
// Receives wait on the broker's condition variable, which every change that could give
// a waiting receive a message, or end its wait, notifies.
//
// Ownership: a handle owns a shared reference to its object; an object owns a shared
// reference to its parent (consumer -> session -> connection -> broker); a parent
// knows its open children by plain pointer, each removed when the child closes. So a
// child's handle stays valid after its parent closed, until the child's own Close.
#ifndef KOVDLX_BROKER_H
#define KOVDLX_BROKER_H

#include "kovdlx.h"
#include "kovdlxDestinationImpl.h"
#include "kovdlxMessage.h"
#include "kovdlxSelector.h"
#include "kovdlxStompLink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

namespace kovdlx {

using Clock = std::chrono::steady_clock;


struct Consumer;
struct Session;
struct Connection;

// A message as the broker keeps it: one shared copy for every queue or subscriber.
struct Envelope {
  std::shared_ptr<const __kovdlxMsg> message;
  int priority = 4;
  std::uint64_t sequence = 0;
  std::optional<Clock::time_point> expiry;
  std::uint64_t connection = 0;  // the sending connection, for subscribers that refuse local messages
  std::string ackId;             // a STOMP broker's id for acknowledging it; empty when none is needed

  bool expired(Clock::time_point now) const { return expiry && *expiry <= now; }
};

// Messages by priority, then in the order sent; a message put back returns to its place.
class Store {
 public:
  void put(Envelope envelope);
  // The first message the selector (null: any) matches, left in place; expired ones
  // are dropped on the way.
  const Envelope* peek(const Selector* selector, Clock::time_point now);
  using Key = std::pair<int, std::uint64_t>;  // (9 - priority, sequence)
  using Node = std::map<Key, Envelope>::node_type;
  // Takes out a message peek handed out; putting it back allocates nothing, so a
  // message given back is never lost to a failed allocation.
  Node take(const Envelope& envelope) { return messages_.extract(keyOf(envelope)); }
  void putBack(Node&& node) { messages_.insert(std::move(node)); }
  // A message ready to be put into any store without allocating.
  static Node nodeOf(const Envelope& envelope);
  void clear() { messages_.clear(); }

 private:
  static Key keyOf(const Envelope& e) { return Key(9 - e.priority, e.sequence); }
  std::map<Key, Envelope> messages_;
};

// What one topic consumer (or a durable subscription without one) receives.
struct Subscription {
  std::string topic;
  std::shared_ptr<const Selector> selector;
  bool noLocal = false;
  std::uint64_t connection = 0;
  std::string durableName;       // empty for an ordinary subscriber
  Consumer* consumer = nullptr;  // the open consumer, if any
  Store store;
};

// A received message waiting for its acknowledgement.
struct Delivery {
  enum class State { Pending, Acknowledged, Returned };
  State state = State::Pending;
  Store::Node node;  // the message, ready to go back to its store
  Consumer* consumer = nullptr;  // valid while Pending
  Session* session = nullptr;    // valid while Pending
  std::shared_ptr<class Broker> broker;
  // A STOMP broker's message: acknowledged there too, over the link it came by.
  std::string ackId;
  std::shared_ptr<StompLink> link;
};

class Broker {
 public:
  // The broker of that name, made at its first use; brokers live as long as the process.
  static std::shared_ptr<Broker> named(const std::string& name);

  explicit Broker(std::string name) : name_(std::move(name)) {}

  std::mutex mutex;
  std::condition_variable changed;

  // ---- all below under `mutex` ----
  const std::string& name() const { return name_; }
  std::uint64_t nextSequence() { return ++sequence_; }
  std::uint64_t nextConnectionId() { return ++connections_; }
  std::string newTemporaryName(kovdlxDestinationType type, Connection* owner);

  // The queue store of that name, made at its first use.
  Store& queue(const std::string& name) { return queues_[name]; }
  void dropQueue(const std::string& name) { queues_.erase(name); }
  Store* existingQueue(const std::string& name) {
    auto it = queues_.find(name);
    return it != queues_.end() ? &it->second : nullptr;
  }
  // The store of a live temporary queue, or null.
  Store* temporaryQueue(const std::string& name);

  // KOVDLX_OK, or KOVDLX_DESTINATION_DELETED for a temporary destination that is gone.
  kovdlx_status checkLive(const __kovdlxDestination& destination) const;
  // KOVDLX_OK when `connection` may consume from the destination.
  kovdlx_status checkConsumer(const __kovdlxDestination& destination, const Connection* connection) const;

  // Every subscriber of the topic gets the message, or (memory running out) none does.
  void publish(const std::string& topic, const Envelope& envelope);
  void subscribe(Subscription* subscription) { topics_[subscription->topic].push_back(subscription); }
  void unsubscribe(Subscription* subscription);

  Subscription* durable(const std::string& name);
  // Registers a durable subscription, made in full beforehand, and subscribes it to
  // its topic; on failure nothing stays registered.
  Subscription& addDurable(std::unique_ptr<Subscription> subscription);
  void dropDurable(const std::string& name);

  // Removes a temporary destination of `owner` with its messages; its consumers get
  // nothing more. KOVDLX_DESTINATION_DELETED when it is gone already.
  kovdlx_status deleteTemporary(kovdlxDestinationType type, const std::string& name, Connection* owner);

 private:
  struct Temporary {
    kovdlxDestinationType type;
    Connection* owner;
  };

  std::string name_;
  std::uint64_t sequence_ = 0;
  std::uint64_t connections_ = 0;
  std::uint64_t temporaries_ = 0;
  std::unordered_map<std::string, Store> queues_;
  std::unordered_map<std::string, std::vector<Subscription*>> topics_;
  std::unordered_map<std::string, std::unique_ptr<Subscription>> durables_;
  std::unordered_map<std::string, Temporary> temporaryDestinations_;
};

// Names starting with this belong to temporary destinations.
constexpr const char* kTemporaryPrefix = "$TMP$.";
bool isTemporaryName(const std::string& name);

struct Connection {
  Connection(std::shared_ptr<Broker> b, std::uint64_t i) : broker(std::move(b)), id(i) {}
  ~Connection();

  std::shared_ptr<Broker> broker;
  const std::uint64_t id;
  __kovdlxSSLParams* ssl = nullptr;  // one of the set's holders, released when the connection closes
  // Under the broker's mutex:
  bool started = false;
  bool closed = false;
  std::set<Session*> sessions;
  std::vector<std::pair<kovdlxDestinationType, std::string>> temporaries;

  // "tcp://" and "ssl://" connections: `broker` is then this connection's own, holding
  // what the STOMP broker delivered until it is received. Null for "mem://".
  StompLinkOptions remote;
  int reconnectCount = 0;         // attempts after a drop
  int reconnectDelay = 0;         // milliseconds before each
  bool isRemote() const { return !remote.endpoint.host.empty(); }
  // Under the broker's mutex:
  std::shared_ptr<StompLink> link;  // replaced when a reconnection succeeds
  std::thread reconnector;
  std::uint64_t subscriptions = 0;
  bool lost = false;  // the STOMP broker's connection dropped: closed, or reconnecting
  struct Leaving {
    std::shared_ptr<StompLink> link;
    std::string id;
    bool closeLink;  // a durable subscriber's own link: closing it deactivates the subscription
  };
  std::vector<Leaving> unsubscribes;  // to send once the lock is let go
  // The STOMP broker keeps a temporary destination as long as the link that made it,
  // whatever the client deletes. So temporaries are made on links of their own, a batch
  // to a link, and a link closes once its whole batch is deleted: requests without end
  // leave no pile of them in the broker, and no name is ever used twice.
  struct TemporaryLink {
    std::shared_ptr<StompLink> link;
    int made = 0;
    int live = 0;
    bool keep = false;  // the connection's own link (after a reconnection): never closed for them
  };
  std::shared_ptr<TemporaryLink> temporaryLink;  // where new ones go; null once its batch is made
  std::unordered_map<std::string, std::shared_ptr<TemporaryLink>> temporaryLinks;  // of each live one

  // Closes the sessions and deletes the temporary destinations. Under the broker's mutex.
  void close();
};

struct Session {
  Session(std::shared_ptr<Connection> c, kovdlxDestinationType k, int mode)
      : connection(std::move(c)), kind(k), acknowledgeMode(mode) {}

  std::shared_ptr<Connection> connection;
  const kovdlxDestinationType kind;
  const int acknowledgeMode;
  // Under the broker's mutex:
  bool closed = false;
  std::set<Consumer*> consumers;
  std::list<std::shared_ptr<Delivery>> unacknowledged;

  Broker& broker() const { return *connection->broker; }
  // Closes the consumers. Under the broker's mutex.
  void close();
  // Puts the unacknowledged messages (of one consumer, or all) back. Under the broker's mutex.
  void giveBack(const Consumer* only);
};

struct Consumer {
  explicit Consumer(std::shared_ptr<Session> s) : session(std::move(s)) {}

  std::shared_ptr<Session> session;
  __kovdlxDestination destination{KOVDLX_QUEUE, std::string()};
  std::shared_ptr<const Selector> selector;  // applied on receipt (queues)
  // Under the broker's mutex:
  bool closed = false;
  bool detached = false;                          // its temporary destination was deleted
  Store* queue = nullptr;                         // a queue receiver's store
  Subscription* subscription = nullptr;           // a subscriber's subscription
  std::unique_ptr<Subscription> ownSubscription;  // an ordinary subscriber's
  // Over STOMP: the subscription's id, its store in the connection's own broker, and
  // the link it came by (a durable subscriber's is its own).
  std::string stompId;
  std::shared_ptr<StompLink> link;
  bool ownLink = false;
  StompFrame subscribe;  // made again on a new link after a reconnection

  Store* store() const { return queue != nullptr ? queue : (subscription != nullptr ? &subscription->store : nullptr); }
  // Gives back its unacknowledged messages and leaves its destination. Under the broker's mutex.
  void close();
  // Stops receiving from a deleted temporary destination. Under the broker's mutex.
  void detach();
  // Drops what the STOMP broker delivered and leaves its subscription there. Under the broker's mutex.
  void leaveStomp();
};

}  // namespace kovdlx

namespace kovdlx {

// A handle owns one shared reference to its object and is told apart from other kinds
// of handle by its magic number.
template <class Object, std::uint32_t Magic>
struct Handle {
  static constexpr std::uint32_t kMagic = Magic;
  explicit Handle(std::shared_ptr<Object> o) : object(std::move(o)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { magic = 0; }
  std::uint32_t magic = kMagic;
  std::shared_ptr<Object> object;
};

}  // namespace kovdlx

struct __kovdlxConnection : kovdlx::Handle<kovdlx::Connection, 0x4b434f4e> {  // "KCON"
  using Handle::Handle;
};

struct __kovdlxSession : kovdlx::Handle<kovdlx::Session, 0x4b534553> {  // "KSES"
  using Handle::Handle;
};

struct __kovdlxMsgConsumer : kovdlx::Handle<kovdlx::Consumer, 0x4b435352> {  // "KCSR"
  using Handle::Handle;
};

struct __kovdlxMsgProducer {
  static constexpr std::uint32_t kMagic = 0x4b505244;  // "KPRD"
  explicit __kovdlxMsgProducer(std::shared_ptr<kovdlx::Session> s) : session(std::move(s)) {}
  ~__kovdlxMsgProducer() { magic = 0; }
  std::uint32_t magic = kMagic;
  std::shared_ptr<kovdlx::Session> session;
  std::unique_ptr<__kovdlxDestination> destination;
  bool disableMessageId = false;  // under the broker's mutex
};

namespace kovdlx {

template <class Handle>
bool valid(const Handle* h) {
  return h != nullptr && h->magic == Handle::kMagic;
}

}  // namespace kovdlx

#endif  // KOVDLX_BROKER_H
