// Connection factories, connections and directory lookup.

#include "kovdlx.h"
#include "kovdlxBroker.h"
#include "kovdlxDirectory.h"
#include "kovdlxFactory.h"
#include "kovdlxGuard.h"
#include "kovdlxRemote.h"
#include "kovdlxSSLParams.h"
#include "kovdlxStatusDetail.h"

#include <memory>
#include <mutex>
#include <string>

namespace kovdlx {

kovdlx_status brokerNameOf(const std::string& url, std::string& name) {
  static const std::string scheme("mem://");
  if (url.compare(0, scheme.size(), scheme) == 0 && url.size() > scheme.size()) {
    name = url.substr(scheme.size());
    return KOVDLX_OK;
  }
  name.clear();
  // An empty URL is judged as the default server, so a factory whose URL was never set still
  // passes.
  if (isStompUrl(url.empty() ? kDefaultServerUrl : url)) return KOVDLX_OK;
  return failWithDetail(KOVDLX_INVALID_URL, "\"" + url +
                                                "\": only \"mem://name\", \"tcp://host:port\" and "
                                                "\"ssl://host:port\" are served");
}

}  // namespace kovdlx

namespace {

using kovdlx::valid;

// `kovdlxLookupContext_Lookup` hands out factories and destinations alike as void*, so the magic
// number is what catches one passed in place of the other.
bool validFactory(const __kovdlxConnectionFactory* f) {
  return f != nullptr && f->magic == __kovdlxConnectionFactory::kMagic;
}

// The pointer to member lets both reconnect setters share one set of checks. Zero is accepted; a
// negative value is refused and the old setting stays.
kovdlx_status setReconnect(__kovdlxConnectionFactory* factory, int __kovdlxConnectionFactory::*setting, int value) {
  if (!validFactory(factory)) return KOVDLX_INVALID_HANDLE;
  if (value < 0) return KOVDLX_INVALID_ARG;
  factory->*setting = value;
  return KOVDLX_OK;
}

bool validContext(const __kovdlxLookupContext* c) { return c != nullptr && c->magic == __kovdlxLookupContext::kMagic; }

// Runs `make`, which builds a connection or context and, given a set, holds it for
// the object (`hold`). A set given to a creation that failed is let go unless something
// else holds it: no call frees a set, so the caller could not.
template <class Make>
kovdlx_status withSSL(__kovdlxSSLParams* ssl, bool given, Make make) {
  // `given` is kept apart from the pointer: a call without a set never looks at `ssl`, while a
  // call that takes one has it checked before `make` runs, so a bad set builds nothing.
  kovdlx_status status = given && !kovdlx::validSSL(ssl) ? KOVDLX_INVALID_HANDLE : KOVDLX_OK;
  try {
    if (status == KOVDLX_OK) {
      // This is the `hold` that `make` receives. It fills the object's slot only once the hold has
      // succeeded, so a non-null slot always stands for a hold to give back. Without a set it
      // succeeds and leaves the slot null.
      status = make([&](__kovdlxSSLParams*& slot) -> kovdlx_status {
        if (!given) return KOVDLX_OK;
        const kovdlx_status held = kovdlx::holdSSL(ssl);
        if (held == KOVDLX_OK) slot = ssl;
        return held;
      });
    }
  } catch (...) {
    // An exception needs the same cleanup as a failed status; it then travels on to the exported
    // function, whose handler turns it into a status.
    if (given) kovdlx::abandonSSL(ssl);
    throw;
  }
  if (status != KOVDLX_OK && given) kovdlx::abandonSSL(ssl);
  return status;
}

// Common body of both connection calls. `out` is cleared before anything else, so it is null after
// any failure. The checks on `out` and the factory sit inside the callable rather than ahead of
// it, because an early return outside `withSSL` would skip letting go of the caller's set.
kovdlx_status connect(__kovdlxConnectionFactory* factory, __kovdlxConnection** out, __kovdlxSSLParams* ssl,
                      bool given, const char* user, const char* password, const char* sslPassword = nullptr) {
  if (out != nullptr) *out = nullptr;
  return withSSL(ssl, given, [&](auto hold) -> kovdlx_status {
    if (out == nullptr) return KOVDLX_INVALID_ARG;
    if (!validFactory(factory)) return KOVDLX_INVALID_HANDLE;
    std::string brokerName;
    kovdlx_status status = kovdlx::brokerNameOf(factory->url, brokerName);
    if (status != KOVDLX_OK) return status;
    // An empty name means a remote server. Only this branch uses the credentials, the SSL password
    // and the reconnect settings; an in-process broker is reached without them.
    if (brokerName.empty()) {
      std::shared_ptr<kovdlx::Connection> connection;
      status = kovdlx::openRemote(factory->url.empty() ? kovdlx::kDefaultServerUrl : factory->url, user, password,
                                  given ? ssl : nullptr, sslPassword, factory->reconnectCount, factory->reconnectDelay,
                                  connection);
      if (status != KOVDLX_OK) return status;
      // The handle is allocated before the set is held. After a successful hold only `release` is
      // left, which cannot fail, so no hold ever has to be undone.
      auto handle = std::make_unique<__kovdlxConnection>(connection);
      status = hold(connection->ssl);
      // The link is already open at this point, so a refused hold has to close it explicitly; the
      // unique_ptr frees only the handle.
      if (status == KOVDLX_OK) *out = handle.release();
      else kovdlx::closeRemote(*connection);
      return status;
    }
    std::shared_ptr<kovdlx::Broker> broker = kovdlx::Broker::named(brokerName);
    // The id is drawn under the broker's mutex, the same one that Start and `closeObject` take.
    // The inner scope drops the lock before the connection object is built.
    std::uint64_t id;
    {
      std::lock_guard<std::mutex> lock(broker->mutex);
      id = broker->nextConnectionId();
    }
    auto connection = std::make_shared<kovdlx::Connection>(broker, id);
    auto handle = std::make_unique<__kovdlxConnection>(connection);
    status = hold(connection->ssl);
    if (status == KOVDLX_OK) *out = handle.release();
    return status;
  });
}

// Reads the whole directory when the context is created, so later lookups never touch the file and
// do not see changes made to it. The set is held last, after the file has parsed; on any failure
// the unique_ptr frees the half-built context.
kovdlx_status createContext(__kovdlxLookupContext** out, const char* url, __kovdlxSSLParams* ssl, bool given) {
  if (out != nullptr) *out = nullptr;
  return withSSL(ssl, given, [&](auto hold) -> kovdlx_status {
    if (out == nullptr) return KOVDLX_INVALID_ARG;
    auto context = std::make_unique<__kovdlxLookupContext>();
    kovdlx_status status = kovdlx::readDirectory(url, context->directory);
    if (status == KOVDLX_OK) status = hold(context->ssl);
    if (status == KOVDLX_OK) *out = context.release();
    return status;
  });
}

}  // namespace

// There is no status to return here, so a failed allocation shows up as a null handle. The other
// factory calls answer such a handle with KOVDLX_INVALID_HANDLE.
extern "C" __kovdlxConnectionFactory* kovdlxConnectionFactory_Create(void) try {
  return new __kovdlxConnectionFactory;
} catch (...) {
  return nullptr;
}

extern "C" kovdlx_status kovdlxConnectionFactory_Destroy(__kovdlxConnectionFactory* factory) try {
  if (!validFactory(factory)) return KOVDLX_INVALID_HANDLE;
  delete factory;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// The URL is checked before it is stored, so a refused one leaves the previous URL in force. An
// empty string is accepted and selects the default server; a null pointer is an error. Nothing is
// contacted until a connection is created.
extern "C" kovdlx_status kovdlxConnectionFactory_SetServerURL(__kovdlxConnectionFactory* factory, const char* url) try {
  if (!validFactory(factory)) return KOVDLX_INVALID_HANDLE;
  if (url == nullptr) return KOVDLX_INVALID_ARG;
  std::string brokerName;
  const kovdlx_status status = kovdlx::brokerNameOf(url, brokerName);
  if (status == KOVDLX_OK) factory->url = url;
  return status;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxConnectionFactory_SetType(__kovdlxConnectionFactory* factory,
                                                         __kovdlxConnectionFactoryType type) try {
  if (!validFactory(factory)) return KOVDLX_INVALID_HANDLE;
  // A C caller can pass any integer as the enum, so the value is compared with the two known types
  // before it is stored.
  if (type != KOVDLX_QUEUE_CONNECTION_FACTORY && type != KOVDLX_TOPIC_CONNECTION_FACTORY) return KOVDLX_INVALID_ARG;
  factory->type = type;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxConnectionFactory_SetReconnectAttemptCount(__kovdlxConnectionFactory* factory,
                                                                          int count) try {
  return setReconnect(factory, &__kovdlxConnectionFactory::reconnectCount, count);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxConnectionFactory_SetReconnectAttemptDelay(__kovdlxConnectionFactory* factory,
                                                                          int milliseconds) try {
  return setReconnect(factory, &__kovdlxConnectionFactory::reconnectDelay, milliseconds);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Passes `given` as false, so the null set means that none was offered rather than that a bad one
// was.
extern "C" kovdlx_status kovdlxConnectionFactory_CreateConnection(__kovdlxConnectionFactory* factory,
                                                                  __kovdlxConnection** connection, const char* user,
                                                                  const char* password) try {
  return connect(factory, connection, nullptr, false, user, password);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Passes `given` as true whatever the pointer holds, so the set is always validated, and it is let
// go if the creation fails and nothing else holds it.
extern "C" kovdlx_status kovdlxConnectionFactory_CreateConnectionSSL(__kovdlxConnectionFactory* factory,
                                                                     __kovdlxConnection** connection, const char* user,
                                                                     const char* password, __kovdlxSSLParams* ssl,
                                                                     const char* sslPassword) try {
  return connect(factory, connection, ssl, true, user, password, sslPassword);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Starting a connection twice is harmless, but one that has been closed cannot be started again.
extern "C" kovdlx_status kovdlxConnection_Start(__kovdlxConnection* connection) try {
  if (!valid(connection)) return KOVDLX_INVALID_HANDLE;
  kovdlx::Connection& c = *connection->object;
  std::lock_guard<std::mutex> lock(c.broker->mutex);
  if (c.closed) return KOVDLX_CLOSED;
  c.started = true;
  // Wakes every thread waiting on the broker's condition, so that each can check again now that
  // `started` has changed. `started` is written under the same mutex, so a waiter that tests it
  // under that lock cannot miss the change.
  c.broker->changed.notify_all();
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

namespace {

// Closes the connection's object under its broker's lock; the handle stays. A STOMP
// link closes after the lock is let go, because its reader takes that lock.
void closeObject(__kovdlxConnection* connection) {
  kovdlx::Connection& c = *connection->object;
  {
    std::lock_guard<std::mutex> lock(c.broker->mutex);
    c.close();
  }
  // The flush has to come before the close, which ends the link. Both calls are made for
  // in-process connections as well.
  kovdlx::flushRemote(c);
  kovdlx::closeRemote(c);
}

}  // namespace

// Closes the shared object first and frees the handle second. If closing throws, the delete is
// skipped and the handle is still valid for another Close.
extern "C" kovdlx_status kovdlxConnection_Close(__kovdlxConnection* connection) try {
  if (!valid(connection)) return KOVDLX_INVALID_HANDLE;
  closeObject(connection);
  delete connection;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// The two unnamed strings are accepted and ignored, since a directory is read from a file and
// involves no login.
extern "C" kovdlx_status kovdlxLookupContext_Create(__kovdlxLookupContext** context, const char* url, const char*,
                                                    const char*) try {
  return createContext(context, url, nullptr, false);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// The set plays no part in reading the file, yet it is validated and then held until the context
// is destroyed. The unnamed strings are ignored.
extern "C" kovdlx_status kovdlxLookupContext_CreateSSL(__kovdlxLookupContext** context, const char* url, const char*,
                                                       const char*, __kovdlxSSLParams* ssl, const char*) try {
  return createContext(context, url, ssl, true);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Gives back the hold taken by `createContext`; a context made without a set has a null `ssl` and
// nothing to release. Objects already looked up are separate and outlive the context.
extern "C" kovdlx_status kovdlxLookupContext_Destroy(__kovdlxLookupContext* context) try {
  if (!validContext(context)) return KOVDLX_INVALID_HANDLE;
  if (context->ssl != nullptr) kovdlx::releaseSSL(context->ssl);
  delete context;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Each successful lookup builds a new object that belongs to the caller, so looking up one name
// twice gives two handles to destroy. The result does not say what kind it is, but the name does:
// destination names start with "$queues:" or "$topics:", and a factory name cannot start with "$".
extern "C" kovdlx_status kovdlxLookupContext_Lookup(__kovdlxLookupContext* context, const char* name,
                                                    void** object) try {
  if (object == nullptr) return KOVDLX_INVALID_ARG;
  *object = nullptr;
  if (!validContext(context)) return KOVDLX_INVALID_HANDLE;
  if (name == nullptr) return KOVDLX_INVALID_ARG;
  // The key is the first word of the directory line, matched exactly: "$queues:orders" is found
  // where "orders" is not.
  auto it = context->directory.find(name);
  if (it == context->directory.end()) return KOVDLX_NOT_FOUND;
  const kovdlx::DirectoryEntry& entry = it->second;
  switch (entry.kind) {
    case kovdlx::DirectoryEntry::Kind::Factory: {
      auto factory = std::make_unique<__kovdlxConnectionFactory>();
      // The URL is copied without a check, so a bad one in the directory surfaces only when
      // `connect` runs it through `brokerNameOf`.
      factory->url = entry.value;
      factory->type = entry.factoryType;
      *object = factory.release();
      break;
    }
    case kovdlx::DirectoryEntry::Kind::Queue:
      *object = new __kovdlxDestination(KOVDLX_QUEUE, entry.value);
      break;
    case kovdlx::DirectoryEntry::Kind::Topic:
      *object = new __kovdlxDestination(KOVDLX_TOPIC, entry.value);
      break;
  }
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

#ifdef KOVDLX_TEST_ENTRY_POINTS
// Test builds only: the connection fails under its users as if the broker had dropped
// it (its sessions, producers and consumers closed, every call on them answering
// KOVDLX_CLOSED), while the handle stays valid for its owner's Close.
extern "C" kovdlx_status kovdlxTest_BreakConnection(__kovdlxConnection* connection) try {
  if (!valid(connection)) return KOVDLX_INVALID_HANDLE;
  // The owner's later Close runs `closeObject` on this object a second time, so the steps in it
  // have to bear being repeated.
  closeObject(connection);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}
#endif
