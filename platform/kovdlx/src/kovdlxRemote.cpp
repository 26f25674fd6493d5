// Connections to a STOMP broker.

#include "kovdlxRemote.h"

#include "kovdlxStatusDetail.h"
#include "kovdlxStompMessage.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kovdlx {

namespace {

// Every MESSAGE goes to the store of the subscription it names; one for a consumer
// that closed meanwhile is dropped (the broker gives an unacknowledged one to another).
StompLink::MessageHandler storeInto(std::shared_ptr<Broker> broker) {
  // The handler holds the broker by shared pointer, so the stores exist for as long as a link may
  // still deliver. It takes the broker's lock itself, so it must not be run by a thread that
  // already holds it.
  return [broker](StompFrame&& frame) {
    const std::string* subscription = frame.header("subscription");
    if (subscription == nullptr) return;
    std::unique_ptr<__kovdlxMsg> message = messageFromFrame(frame);
    if (!message) return;
    Envelope envelope;
    envelope.priority = message->priority;
    if (const std::string* ack = frame.header("ack")) envelope.ackId = *ack;
    // The header gives wall-clock milliseconds since the epoch, while an envelope expires at a
    // Clock time, so the remaining time is carried over: a header 5000 ms ahead becomes
    // Clock::now() plus 5 s, and one already past gives a time in the past. A missing, malformed,
    // zero or negative header leaves the envelope's default.
    if (const std::string* expires = frame.header("expires")) {
      long long at = 0;
      if (parseInteger(*expires, at) && at > 0) {
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        envelope.expiry = Clock::now() + std::chrono::milliseconds(at - now);
      }
    }
    envelope.message = std::move(message);
    // The frame is converted before this point, so the lock covers only the lookup and the
    // insertion.
    std::lock_guard<std::mutex> lock(broker->mutex);
    // The subscription id doubles as the name of the consumer's store in this broker.
    Store* store = broker->existingQueue(*subscription);
    if (store == nullptr) return;
    // Taken under the same lock as the put, so numbers are handed out in the order in which
    // messages enter the stores.
    envelope.sequence = broker->nextSequence();
    store->put(std::move(envelope));
    broker->changed.notify_all();
  };
}

void reconnectLoop(std::weak_ptr<Connection> weak);

// A dropped link fails what is in progress on its connection (a blocked receive wakes)
// and, given attempts, reconnects; without, or once they are used up, it closes the
// connection.
StompLink::DropHandler onDrop(std::weak_ptr<Connection> weak) {
  // The connection owns the link and the link keeps this handler, so a shared pointer here would
  // form a cycle that keeps both alive.
  return [weak](const std::string&) {
    std::shared_ptr<Connection> connection = weak.lock();
    if (!connection) return;
    std::thread finished;
    {
      std::lock_guard<std::mutex> lock(connection->broker->mutex);
      // `lost` stays set until a reconnection ends, so further drops in that time do not start a
      // second reconnect thread.
      if (connection->closed || connection->lost) return;
      connection->lost = true;
      connection->broker->changed.notify_all();
      if (connection->reconnectCount <= 0) {
        connection->close();
        return;
      }
      // A thread left from an earlier reconnection is moved out first, because assigning to a
      // joinable std::thread ends the process. It is joined after the lock is released, as it may
      // still need that lock to finish.
      finished = std::move(connection->reconnector);
      connection->reconnector = std::thread(reconnectLoop, weak);
    }
    if (finished.joinable()) finished.join();
  };
}

// Opens a new link and subscribes every open consumer again; what the old link had
// delivered and nobody received goes, as the broker delivers it again.
bool reconnectOnce(const std::shared_ptr<Connection>& connection, const std::weak_ptr<Connection>& weak) {
  std::unique_ptr<StompLink> opened;
  // Opening happens without the lock, and a failure returns before anything in the connection has
  // changed, so the loop can simply try again.
  if (StompLink::open(connection->remote, storeInto(connection->broker), onDrop(weak), opened) != KOVDLX_OK) {
    return false;
  }
  std::shared_ptr<StompLink> link = std::move(opened);
  std::vector<std::pair<std::shared_ptr<StompLink>, StompFrame>> subscribes;
  std::vector<std::shared_ptr<StompLink>> replaced;
  {
    std::lock_guard<std::mutex> lock(connection->broker->mutex);
    // The connection was closed while the link was being opened: the new link joins those closed
    // at the end, and returning true ends the loop.
    if (connection->closed) {
      replaced.push_back(link);
    } else {
      replaced.push_back(connection->link);
      connection->link = link;
      // The broker dropped the temporaries with the old links; those made again now are
      // the new link's until the connection closes.
      if (connection->temporaryLink) replaced.push_back(connection->temporaryLink->link);
      connection->temporaryLink.reset();
      // All surviving temporaries now share one batch on the connection's main link. `keep` marks
      // it, so that neither forgetRemoteTemporary nor closeRemote closes that link on the batch's
      // account.
      if (!connection->temporaryLinks.empty()) {
        auto kept = std::make_shared<Connection::TemporaryLink>();
        kept->link = link;
        kept->keep = true;
        for (auto& t : connection->temporaryLinks) {
          // A batch kept by an earlier reconnection uses the connection's old link, which is
          // already in `replaced`.
          if (!t.second->keep) replaced.push_back(t.second->link);
          t.second = kept;
        }
      }
      for (Session* session : connection->sessions) {
        for (Consumer* consumer : session->consumers) {
          if (consumer->stompId.empty()) continue;
          if (Store* store = consumer->queue) store->clear();
          // The subscribe frame is copied, as the consumer needs its own for the next
          // reconnection. A consumer with its own link is listed under the old link, which
          // identifies it further down.
          if (!consumer->ownLink) {
            consumer->link = link;
            subscribes.emplace_back(link, consumer->subscribe);
          } else {
            subscribes.emplace_back(consumer->link, consumer->subscribe);  // its own link, renewed below
          }
        }
      }
    }
  }
  for (auto& s : subscribes) {
    // Frames are sent without the lock. Only those for the new link may be moved from; the durable
    // ones are still read in the next loop.
    if (s.first == link) s.first->send(std::move(s.second), false);
  }
  // Durable subscribers get links of their own again.
  for (auto& s : subscribes) {
    if (s.first == link) continue;
    const std::string* name = s.second.header("activemq.subscriptionName");
    std::shared_ptr<StompLink> own;
    if (name == nullptr || openDurableLink(connection, *name, own) != KOVDLX_OK) continue;
    own->send(s.second, false);
    // The lock was released in between, so consumers may have come or gone. The owner is therefore
    // looked up again by its old link instead of through a remembered pointer.
    std::lock_guard<std::mutex> lock(connection->broker->mutex);
    for (Session* session : connection->sessions) {
      for (Consumer* consumer : session->consumers) {
        if (consumer->link == s.first) {
          replaced.push_back(consumer->link);
          consumer->link = own;
        }
      }
    }
  }
  {
    // Cleared only after the subscriptions have been sent. Until then newRemoteTemporary refuses
    // with KOVDLX_CONNECTION_LOST, and onDrop starts no other thread.
    std::lock_guard<std::mutex> lock(connection->broker->mutex);
    connection->lost = false;
    connection->broker->changed.notify_all();
  }
  // The old links are closed without the broker's lock, since their handlers take it.
  for (auto& old : replaced) {
    if (old) old->close();
  }
  return true;
}

void reconnectLoop(std::weak_ptr<Connection> weak) {
  // Holds the connection only within a round, so that between rounds it can go away and end the
  // loop. With a reconnectCount of 3, attempts 0, 1 and 2 are made, and the round with attempt 3
  // closes the connection.
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<Connection> connection = weak.lock();
    if (!connection) return;
    {
      std::unique_lock<std::mutex> lock(connection->broker->mutex);
      if (attempt == connection->reconnectCount) {
        connection->close();
        return;
      }
      // The delay comes before every attempt, the first included. Other notifications on `changed`
      // do not shorten it; only closing the connection does.
      connection->broker->changed.wait_for(lock, std::chrono::milliseconds(connection->reconnectDelay),
                                           [&] { return connection->closed; });
      if (connection->closed) return;
    }
    if (reconnectOnce(connection, weak)) return;
  }
}

}  // namespace

// Only parses the URL; nothing is connected.
bool isStompUrl(const std::string& url) {
  StompEndpoint endpoint;
  return parseStompUrl(url, endpoint);
}

// Builds a broker and a connection for this URL alone, then opens the link with handlers bound to
// both. `out` is set only on success; after a failure the new objects are simply dropped. The
// options are kept in the connection, because reconnectOnce and openDurableLink open later links
// from them.
kovdlx_status openRemote(const std::string& url, const char* user, const char* password, __kovdlxSSLParams* ssl,
                         const char* sslPassword, int reconnectCount, int reconnectDelay, std::shared_ptr<Connection>& out) {
  StompLinkOptions options;
  if (!parseStompUrl(url, options.endpoint)) return failWithDetail(KOVDLX_INVALID_URL, "\"" + url + "\"");
  if (user != nullptr) options.login = user;
  if (password != nullptr) options.passcode = password;
  options.ssl = ssl;
  if (sslPassword != nullptr) options.keyPassword = sslPassword;
  auto broker = std::make_shared<Broker>(url);
  auto connection = std::make_shared<Connection>(broker, 1);
  connection->remote = options;
  connection->reconnectCount = reconnectCount;
  connection->reconnectDelay = reconnectDelay;
  std::unique_ptr<StompLink> link;
  const kovdlx_status status = StompLink::open(options, storeInto(broker), onDrop(connection), link);
  if (status != KOVDLX_OK) return status;
  connection->link = std::move(link);
  out = std::move(connection);
  return KOVDLX_OK;
}

kovdlx_status openDurableLink(const std::shared_ptr<Connection>& connection, const std::string& durableName,
                              std::shared_ptr<StompLink>& out) {
  // Works on a copy, so the client id set here does not reach the connection's own options or
  // later reconnections.
  StompLinkOptions options = connection->remote;
  options.clientId = durableName;
  std::unique_ptr<StompLink> link;
  const kovdlx_status status =
      StompLink::open(options, storeInto(connection->broker), [](const std::string&) {}, link);
  if (status == KOVDLX_OK) out = std::move(link);
  return status;
}

namespace {

// Temporaries a link makes before the next goes to a new link.
constexpr int kTemporaryBatch = 64;

}  // namespace

// Uses the current batch if there is one; otherwise it leaves the lock, opens a link and goes
// round again. On the second pass the opened link starts a new batch, unless another thread has
// started one meanwhile, in which case that batch is used and the spare link is closed at the end.
kovdlx_status newRemoteTemporary(const std::shared_ptr<Connection>& connection, kovdlxDestinationType kind,
                                 std::string& name) {
  Broker& broker = *connection->broker;
  std::shared_ptr<StompLink> opened;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(broker.mutex);
      if (connection->closed) return KOVDLX_CLOSED;
      if (connection->lost) return failWithDetail(KOVDLX_CONNECTION_LOST, "the broker's connection dropped");
      std::shared_ptr<Connection::TemporaryLink>& current = connection->temporaryLink;
      if (!current && opened) {
        current = std::make_shared<Connection::TemporaryLink>();
        current->link = std::move(opened);
      }
      if (current) {
        // The name must be known in three places: the broker, the list of temporaries and the link
        // map. If recording it fails part way, the handlers below undo the earlier steps in
        // reverse before passing the exception on.
        std::string made = broker.newTemporaryName(kind, connection.get());
        try {
          connection->temporaries.emplace_back(kind, made);
          try {
            connection->temporaryLinks[made] = current;
          } catch (...) {
            connection->temporaries.pop_back();
            throw;
          }
        } catch (...) {
          broker.deleteTemporary(kind, made, connection.get());
          throw;
        }
        ++current->made;
        ++current->live;
        // The 64th temporary fills the batch, so the 65th opens a new link. Resetting drops only
        // the connection's pointer; the entries in the link map keep the batch alive.
        if (current->made >= kTemporaryBatch) current.reset();
        name = std::move(made);
        break;
      }
    }
    const kovdlx_status status = openDurableLink(connection, std::string(), opened);
    if (status != KOVDLX_OK) return status;
  }
  // Another thread opened the batch's link first.
  if (opened) opened->close();
  return KOVDLX_OK;
}

void forgetRemoteTemporary(Connection& connection, const std::string& name) {
  auto it = connection.temporaryLinks.find(name);
  if (it == connection.temporaryLinks.end()) return;
  // Moved out before the erase, because the batch is still needed for the count below.
  const std::shared_ptr<Connection::TemporaryLink> batch = std::move(it->second);
  connection.temporaryLinks.erase(it);
  // The link goes only when its last temporary is gone, it is not the connection's own link, and
  // no new temporaries are to be added to it. As the broker's lock is held here, the closing is
  // left to flushRemote.
  if (--batch->live == 0 && !batch->keep && batch != connection.temporaryLink) {
    connection.unsubscribes.push_back(Connection::Leaving{batch->link, std::string(), true});
  }
}

std::shared_ptr<StompLink> linkFor(Connection& connection, const __kovdlxDestination& destination,
                                   const __kovdlxDestination* replyTo) {
  // The destination is tried first, so its batch decides when both are temporaries of this
  // connection. A temporary that is not in the map falls through to the connection's link.
  for (const __kovdlxDestination* d : {&destination, replyTo}) {
    if (d == nullptr || !isTemporaryName(d->name)) continue;
    auto it = connection.temporaryLinks.find(d->name);
    if (it != connection.temporaryLinks.end()) return it->second->link;
  }
  return connection.link;
}

// Collects everything under the lock, then joins and closes without it, because the reconnect
// thread and the link handlers take the same lock. It does not set `closed` itself; the reconnect
// thread cuts its delay short only if that is already set.
void closeRemote(Connection& connection) {
  std::shared_ptr<StompLink> link;
  std::vector<std::shared_ptr<StompLink>> temporaryLinks;
  std::thread reconnector;
  {
    std::lock_guard<std::mutex> lock(connection.broker->mutex);
    link = connection.link;
    reconnector = std::move(connection.reconnector);
    if (connection.temporaryLink) temporaryLinks.push_back(connection.temporaryLink->link);
    for (const auto& t : connection.temporaryLinks) {
      // Kept batches share the connection's main link, which is closed separately below.
      if (!t.second->keep) temporaryLinks.push_back(t.second->link);
    }
    connection.temporaryLink.reset();
    connection.temporaryLinks.clear();
  }
  if (reconnector.joinable()) {
    // The reconnect thread can arrive here itself, and a thread cannot join itself, so it is
    // detached and runs out on its own.
    if (reconnector.get_id() == std::this_thread::get_id()) reconnector.detach();
    else reconnector.join();
  }
  if (link) link->close();
  for (const auto& t : temporaryLinks) t->close();
}

void flushRemote(Connection& connection) {
  std::vector<Connection::Leaving> leaving;
  {
    std::lock_guard<std::mutex> lock(connection.broker->mutex);
    // The swap empties the list under the lock, so each entry is handled once even if several
    // threads flush, and sending happens without the lock.
    leaving.swap(connection.unsubscribes);
  }
  for (Connection::Leaving& l : leaving) {
    if (!l.link) continue;
    // Set for the link of a finished batch of temporaries: the whole link goes, so no UNSUBSCRIBE
    // is needed. Other entries end one subscription on a link that stays open.
    if (l.closeLink) {
      l.link->close();
      continue;
    }
    StompFrame frame;
    frame.command = "UNSUBSCRIBE";
    frame.set("id", l.id);
    l.link->send(std::move(frame), false);
  }
}

}  // namespace kovdlx
