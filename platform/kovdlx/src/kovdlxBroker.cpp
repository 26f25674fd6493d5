/*
 * Keeps messages in ordered stores, copies published ones to subscriptions, and takes connections,
 * sessions and consumers down again. A received message travels as a map node inside a Delivery,
 * and giveBack returns it to its store under its old key. Apart from the registry's own lock
 * nothing is locked here, so callers must already hold the broker's mutex. Closing runs from
 * connection to session to consumer, and each child removes itself from its parent's set. Stores
 * and subscriptions are reached by plain pointer, so they must be left before they are destroyed.
 */
#include "kovdlxBroker.h"

#include "kovdlxSSLParams.h"

#include <algorithm>

namespace kovdlx {

bool isTemporaryName(const std::string& name) { return name.compare(0, 6, kTemporaryPrefix) == 0; }

// ---- Store ----------------------------------------------------------------------------

void Store::put(Envelope envelope) {
  // Priority 9 gives a key starting with 0 and priority 4 one starting with 5, so the map's first
  // entry is the most urgent. emplace ignores a key already present, so sequences must not repeat
  // within a priority.
  const Key key = keyOf(envelope);
  messages_.emplace(key, std::move(envelope));
}

Store::Node Store::nodeOf(const Envelope& envelope) {
  // The throwaway map makes the allocation happen here; the extracted node can later join a store
  // without one.
  std::map<Key, Envelope> one;
  one.emplace(keyOf(envelope), envelope);
  return one.extract(one.begin());
}

// The result points into the map and holds only until that message is taken or erased. Expired
// messages behind the match stay until a later call reaches them.
const Envelope* Store::peek(const Selector* selector, Clock::time_point now) {
  for (auto it = messages_.begin(); it != messages_.end();) {
    if (it->second.expired(now)) {
      it = messages_.erase(it);
      continue;
    }
    if (selector == nullptr || selector->matches(*it->second.message)) return &it->second;
    ++it;
  }
  return nullptr;
}

// ---- Broker ---------------------------------------------------------------------------

std::shared_ptr<Broker> Broker::named(const std::string& name) {
  static std::mutex registryMutex;
  static std::unordered_map<std::string, std::shared_ptr<Broker>> registry;
  std::lock_guard<std::mutex> lock(registryMutex);
  std::shared_ptr<Broker>& broker = registry[name];
  if (!broker) {
    try {
      broker = std::make_shared<Broker>(name);
    } catch (...) {
      // The lookup above already inserted a null entry, which must not outlive a failed
      // construction.
      registry.erase(name);
      throw;
    }
  }
  return broker;
}

std::string Broker::newTemporaryName(kovdlxDestinationType type, Connection* owner) {
  // "$TMP$." + "Q." + a 64-bit counter stays well within the 50 characters the kit
  // keeps for a destination name.
  std::string name(kTemporaryPrefix);
  name += type == KOVDLX_QUEUE ? "Q." : "T.";
  // Both kinds share the counter: a queue made first is "$TMP$.Q.1", a topic made next
  // "$TMP$.T.2". The caller must also list the name in the owner's temporaries, since
  // Connection::close deletes only what is listed there.
  name += std::to_string(++temporaries_);
  temporaryDestinations_.emplace(name, Temporary{type, owner});
  if (type == KOVDLX_QUEUE) {
    try {
      queues_[name];
    } catch (...) {
      temporaryDestinations_.erase(name);
      throw;
    }
  }
  return name;
}

Store* Broker::temporaryQueue(const std::string& name) {
  if (temporaryDestinations_.count(name) == 0) return nullptr;
  auto it = queues_.find(name);
  return it != queues_.end() ? &it->second : nullptr;
}

kovdlx_status Broker::checkLive(const __kovdlxDestination& destination) const {
  if (!isTemporaryName(destination.name)) return KOVDLX_OK;
  auto it = temporaryDestinations_.find(destination.name);
  // A live name of the other type counts as deleted too.
  return it != temporaryDestinations_.end() && it->second.type == destination.type ? KOVDLX_OK
                                                                                  : KOVDLX_DESTINATION_DELETED;
}

kovdlx_status Broker::checkConsumer(const __kovdlxDestination& destination, const Connection* connection) const {
  const kovdlx_status live = checkLive(destination);
  if (live != KOVDLX_OK || !isTemporaryName(destination.name)) return live;
  return temporaryDestinations_.at(destination.name).owner == connection ? KOVDLX_OK : KOVDLX_NOT_PERMITTED;
}

void Broker::publish(const std::string& topic, const Envelope& envelope) {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return;
  // Everything that allocates comes first, so a failure leaves no subscriber served.
  std::vector<std::pair<Store*, Store::Node>> deliveries;
  deliveries.reserve(it->second.size());
  for (Subscription* s : it->second) {
    if (s->noLocal && s->connection == envelope.connection) continue;
    if (s->selector && !s->selector->matches(*envelope.message)) continue;
    deliveries.emplace_back(&s->store, Store::nodeOf(envelope));
  }
  // Inserting ready-made nodes allocates nothing, so this loop cannot stop halfway.
  for (auto& d : deliveries) d.first->putBack(std::move(d.second));
}

void Broker::unsubscribe(Subscription* subscription) {
  auto it = topics_.find(subscription->topic);
  if (it == topics_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), subscription), list.end());
  if (list.empty()) topics_.erase(it);
}

Subscription* Broker::durable(const std::string& name) {
  auto it = durables_.find(name);
  return it != durables_.end() ? it->second.get() : nullptr;
}

Subscription& Broker::addDurable(std::unique_ptr<Subscription> subscription) {
  Subscription& made = *subscription;
  auto& slot = durables_[made.durableName];
  // The name must be free by now: overwriting an entry would destroy a Subscription that topics_
  // still points to.
  slot = std::move(subscription);
  try {
    subscribe(&made);
  } catch (...) {
    durables_.erase(made.durableName);
    throw;
  }
  return made;
}

void Broker::dropDurable(const std::string& name) {
  auto it = durables_.find(name);
  if (it == durables_.end()) return;
  // This comes first because topics_ holds a plain pointer to what the erase destroys.
  unsubscribe(it->second.get());
  durables_.erase(it);
}

kovdlx_status Broker::deleteTemporary(kovdlxDestinationType type, const std::string& name, Connection* owner) {
  auto it = temporaryDestinations_.find(name);
  if (it == temporaryDestinations_.end() || it->second.type != type) return KOVDLX_DESTINATION_DELETED;
  if (it->second.owner != owner) return KOVDLX_NOT_PERMITTED;
  // Only the owner's consumers can be on it.
  for (Session* session : owner->sessions) {
    for (Consumer* consumer : session->consumers) {
      if (consumer->destination.type == type && consumer->destination.name == name) {
        consumer->detach();
      }
    }
  }
  temporaryDestinations_.erase(it);
  // The consumers were detached above while this store still existed, so their unacknowledged
  // messages went back into it and now vanish with it.
  if (type == KOVDLX_QUEUE) queues_.erase(name);
  auto& list = owner->temporaries;
  list.erase(std::remove(list.begin(), list.end(), std::make_pair(type, name)), list.end());
  changed.notify_all();
  return KOVDLX_OK;
}

// ---- Connections, sessions, consumers ------------------------------------------------------

Connection::~Connection() {
  if (reconnector.joinable()) {
    // The reconnecting thread may itself have let go of the last reference.
    if (reconnector.get_id() == std::this_thread::get_id()) reconnector.detach();
    else reconnector.join();
  }
  if (ssl != nullptr) releaseSSL(ssl);
}

void Connection::close() {
  if (closed) return;
  closed = true;
  // Closing a session removes it from the set.
  while (!sessions.empty()) (*sessions.begin())->close();
  while (!temporaries.empty()) {
    // A copy, because deleteTemporary erases this very entry from the list while still using the
    // name.
    const auto last = temporaries.back();
    // On success the entry is already gone; on failure it is dropped here, or the loop would never
    // end.
    if (broker->deleteTemporary(last.first, last.second, this) != KOVDLX_OK) temporaries.pop_back();
  }
  broker->changed.notify_all();
}

void Session::close() {
  if (closed) return;
  closed = true;
  while (!consumers.empty()) (*consumers.begin())->close();
  giveBack(nullptr);
  connection->sessions.erase(this);
  broker().changed.notify_all();
}

void Session::giveBack(const Consumer* only) {
  for (auto it = unacknowledged.begin(); it != unacknowledged.end();) {
    Delivery& d = **it;
    if (only != nullptr && d.consumer != only) {
      ++it;
      continue;
    }
    // Without a store, as after a detach, the message is not put back, but the delivery is still
    // marked Returned.
    if (Store* store = d.consumer->store()) store->putBack(std::move(d.node));
    d.state = Delivery::State::Returned;
    d.consumer = nullptr;
    d.session = nullptr;
    it = unacknowledged.erase(it);
  }
  broker().changed.notify_all();
}

void Consumer::close() {
  if (closed) return;
  // Must run before the subscription is let go, while store() still finds where the messages
  // belong.
  session->giveBack(this);
  closed = true;
  if (subscription != nullptr) {
    if (ownSubscription) {
      session->broker().unsubscribe(subscription);
      ownSubscription.reset();
    } else {
      subscription->consumer = nullptr;  // a durable subscription keeps what comes
    }
    subscription = nullptr;
  }
  leaveStomp();
  session->consumers.erase(this);
  session->broker().changed.notify_all();
}

void Consumer::leaveStomp() {
  // Cleared first, since dropQueue destroys the store it may point to.
  queue = nullptr;
  if (stompId.empty()) return;
  session->broker().dropQueue(stompId);
  // Only queued here, to be sent once the lock is released. Clearing stompId afterwards makes a
  // second call harmless.
  session->connection->unsubscribes.push_back(Connection::Leaving{link, stompId, ownLink});
  stompId.clear();
}

void Consumer::detach() {
  session->giveBack(this);
  // closed stays false, so the consumer's own close still runs later and removes it from the
  // session.
  detached = true;
  if (ownSubscription) {
    session->broker().unsubscribe(subscription);
    ownSubscription.reset();
  }
  subscription = nullptr;
  leaveStomp();
}

}  // namespace kovdlx
