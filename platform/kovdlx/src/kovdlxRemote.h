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
// `sslPassword` opens an encrypted private key of the set's identity.
kovdlx_status openRemote(const std::string& url, const char* user, const char* password, __kovdlxSSLParams* ssl,
                         const char* sslPassword, int reconnectCount, int reconnectDelay, std::shared_ptr<Connection>& out);

// Closes the connection's link and ends its reconnection; never under the broker's lock.
void closeRemote(Connection& connection);

// A link of its own for a durable subscription, whose client id follows from its name,
// so a restarted process finds the subscription again; an empty name gives a link
// without a client id.
kovdlx_status openDurableLink(const std::shared_ptr<Connection>& connection, const std::string& durableName,
                              std::shared_ptr<StompLink>& out);

// A new temporary destination, named in the connection's broker and counted to the
// link of its batch (opened when the last batch is full). Without the broker's lock.
kovdlx_status newRemoteTemporary(const std::shared_ptr<Connection>& connection, kovdlxDestinationType kind,
                                 std::string& name);
// Forgets a deleted temporary destination; the link of a batch wholly deleted closes at
// the next flush. Under the broker's lock.
void forgetRemoteTemporary(Connection& connection, const std::string& name);
// The link that reaches `destination`: the link of its batch for one of the connection's
// temporaries, else the connection's link. A message's reply-to counts too, because the
// broker resolves a temporary's name on the link the message came by. Null when the
// connection has no link. Under the broker's lock.
std::shared_ptr<StompLink> linkFor(Connection& connection, const __kovdlxDestination& destination,
                                   const __kovdlxDestination* replyTo = nullptr);

// Sends what closing consumers left to tell the broker. Called without the broker's lock.
void flushRemote(Connection& connection);

}  // namespace kovdlx

#endif  // KOVDLX_REMOTE_H
