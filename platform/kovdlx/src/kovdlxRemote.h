// Connections to a STOMP broker ("tcp://", "ssl://"): each has a broker object of its
// own in this process, which keeps what the STOMP broker delivered for the consumers
// until they receive it, so receiving, acknowledging and recovering work as on "mem://".
#ifndef KOVDLX_REMOTE_H
#define KOVDLX_REMOTE_H

#include "kovdlxBroker.h"

#include <memory>
#include <string>

namespace kovdlx {

bool isStompUrl(const std::string& url);

// Connects to the broker of the URL; the caller then holds the SSL set for it.
kovdlx_status openRemote(const std::string& url, const char* user, const char* password, __kovdlxSSLParams* ssl,
                         int reconnectCount, int reconnectDelay, std::shared_ptr<Connection>& out);

// The connection's current link to the broker, or null when it has none.
std::shared_ptr<StompLink> currentLink(Connection& connection);

// Closes the connection's link and ends its reconnection; never under the broker's lock.
void closeRemote(Connection& connection);

// A link of its own for a durable subscription, whose client id follows from its name,
// so a restarted process finds the subscription again.
kovdlx_status openDurableLink(const std::shared_ptr<Connection>& connection, const std::string& durableName,
                              std::shared_ptr<StompLink>& out);

// Sends what closing consumers left to tell the broker. Called without the broker's lock.
void flushRemote(Connection& connection);

}  // namespace kovdlx

#endif  // KOVDLX_REMOTE_H
