// Connections to a STOMP broker.

#include "kovdlxRemote.h"

#include "kovdlxStatusDetail.h"
#include "kovdlxStompMessage.h"

#include <chrono>
#include <mutex>

namespace kovdlx {

namespace {

// Every MESSAGE goes to the store of the subscription it names; one for a consumer
// that closed meanwhile is dropped (the broker gives an unacknowledged one to another).
StompLink::MessageHandler storeInto(std::shared_ptr<Broker> broker) {
  return [broker](StompFrame&& frame) {
    const std::string* subscription = frame.header("subscription");
    if (subscription == nullptr) return;
    std::unique_ptr<__kovdlxMsg> message = messageFromFrame(frame);
    if (!message) return;
    Envelope envelope;
    envelope.priority = message->priority;
    if (const std::string* ack = frame.header("ack")) envelope.ackId = *ack;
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
    std::lock_guard<std::mutex> lock(broker->mutex);
    Store* store = broker->existingQueue(*subscription);
    if (store == nullptr) return;
    envelope.sequence = broker->nextSequence();
    store->put(std::move(envelope));
    broker->changed.notify_all();
  };
}

// A dropped link closes its connection: everything on it answers a failure, and a
// blocked receive wakes.
StompLink::DropHandler closeOnDrop(std::weak_ptr<Connection> weak) {
  return [weak](const std::string&) {
    std::shared_ptr<Connection> connection = weak.lock();
    if (!connection) return;
    std::lock_guard<std::mutex> lock(connection->broker->mutex);
    connection->lost = true;
    connection->close();
  };
}

}  // namespace

bool isStompUrl(const std::string& url) {
  StompEndpoint endpoint;
  return parseStompUrl(url, endpoint);
}

kovdlx_status openRemote(const std::string& url, const char* user, const char* password, __kovdlxSSLParams* ssl,
                         std::shared_ptr<Connection>& out) {
  StompLinkOptions options;
  if (!parseStompUrl(url, options.endpoint)) return failWithDetail(KOVDLX_INVALID_URL, "\"" + url + "\"");
  if (user != nullptr) options.login = user;
  if (password != nullptr) options.passcode = password;
  options.ssl = ssl;
  auto broker = std::make_shared<Broker>(url);
  auto connection = std::make_shared<Connection>(broker, 1);
  connection->remote = options;
  std::unique_ptr<StompLink> link;
  const kovdlx_status status =
      StompLink::open(options, storeInto(broker), closeOnDrop(connection), link);
  if (status != KOVDLX_OK) return status;
  connection->link = std::move(link);
  out = std::move(connection);
  return KOVDLX_OK;
}

kovdlx_status openDurableLink(const std::shared_ptr<Connection>& connection, const std::string& durableName,
                              std::shared_ptr<StompLink>& out) {
  StompLinkOptions options = connection->remote;
  options.clientId = durableName;
  std::unique_ptr<StompLink> link;
  const kovdlx_status status =
      StompLink::open(options, storeInto(connection->broker), closeOnDrop(connection), link);
  if (status == KOVDLX_OK) out = std::move(link);
  return status;
}

void flushRemote(Connection& connection) {
  std::vector<Connection::Leaving> leaving;
  {
    std::lock_guard<std::mutex> lock(connection.broker->mutex);
    leaving.swap(connection.unsubscribes);
  }
  for (Connection::Leaving& l : leaving) {
    if (!l.link) continue;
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
