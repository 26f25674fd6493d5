/*
 * Shares started JMS connections between callers whose settings give the same key, and counts the
 * holders of each. A creation builds the key from the spec, looks it up in a static table and
 * either reuses the entry or constructs a connection, which enters itself as its last step; a
 * release builds the key again and drops one count. Both run under one mutex, so lookup,
 * construction and counting are a single step to other threads. Construction prepares the SSL set
 * first, then obtains a factory directly or through a JNDI lookup, connects and starts. Failures
 * leave as exceptions after the handles made so far have been given back.
 */
#include "jms/MJmsConnection.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MStringTokenizer.h"
#include "jms/MJms_LibMgr.h"
#include "message/MMessageRaise.h"

// Maps a sharing key to its live connection. The constructor adds an entry once the connection has
// started and the destructor removes it, so a connection found here is ready for use. Code that
// touches the table must hold tableMutex().
MMap<MBasicString, MJmsConnection*> MJmsConnection::m_JmsConnectionMap(101);

namespace {

// Connection failures are reported under the session implementation's module, where
// they have always been reported: a session's caller meets them there.
const char* const kConnectionModule = "MJmsSessionImpl";

// Guards m_JmsConnectionMap and the connections' counts. Recursive whatever the locking
// strategy: the last release deletes the connection, whose destructor leaves the map.
MMutex& tableMutex() {
  // Built on first use, so it is ready however early the first caller comes.
  static MMutex mutex(1);
  return mutex;
}

// "<what><serverUrl or name> : <status text>", as every connection failure reads.
[[noreturn]] void raiseStatus(const char* what, const MBasicString& subject, kovdlx_status status,
                              unsigned long line) {
  // The caller hands in its own line, so that the error points at the call that failed and not at
  // this helper. With "Failed to connect on " and tcp:7222 the text starts "Failed to connect on
  // tcp:7222 : ".
  MRaiseJmsStatus(status, MBasicString(what) + subject + " : ", kConnectionModule, line);
}

// One field of the sharing key: its length, a colon and the text, so that no two specs
// whose fields differ can run together into the same key ("ab" + "c" against
// "a" + "bc").
void appendField(MBasicString& key, const MBasicString& field) {
  // "ab" then "c" gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc". An empty field still
  // leaves "0:", so a missing value keeps its place in the key.
  key += MStrUtil::int2string(static_cast<int>(field.length()), 0);
  key += ":";
  key += field;
}

}  // namespace

// Builds the text that decides whether two specs share a connection. User name and password are
// part of it, so one server under two accounts gets two connections. Creation and release both
// call this, so a spec must yield the same key at its release as it did at its creation.
MBasicString MJmsConnection::getLookupString(const MJmsConnectionSpec& spec) {
  MBasicString key;
  appendField(key, spec.serverUrl);
  appendField(key, spec.connUsername);
  appendField(key, spec.connPassword);
  const char* type = spec.connFactoryType == 1   ? "queueConnection"
                     : spec.connFactoryType == 2 ? "topicConnection"
                                                 : "unknownConnection";
  appendField(key, MBasicString(type));
  appendField(key, spec.connFactoryName);
  // The SSL settings in id order, whatever order the map walks them in.
  std::vector<std::pair<int, MBasicString>> ssl;
  for (MMap<int, MBasicString>::iterator it = spec.sslParameters.begin(); it != spec.sslParameters.end(); ++it) {
    ssl.emplace_back(it->first(), *it->second());
  }
  std::sort(ssl.begin(), ssl.end(),
            [](const std::pair<int, MBasicString>& a, const std::pair<int, MBasicString>& b) { return a.first < b.first; });
  // The number of settings goes first, which marks where they end and the SSL password begins. A
  // single setting 12 with the value "all" adds "1:1", "2:12" and "3:all".
  appendField(key, MStrUtil::int2string(static_cast<int>(ssl.size()), 0));
  for (const auto& entry : ssl) {
    appendField(key, MStrUtil::int2string(entry.first, 0));
    appendField(key, entry.second);
  }
  appendField(key, spec.sslPassword);
  return key;
}

// Returns the shared connection for the spec with one more count on it; each call needs a matching
// destroyConnection. The mutex is held while a new connection is being set up, so a second caller
// with the same key waits and then finds the first one's entry. If the constructor throws, the
// table has gained no entry and the exception reaches the caller.
MJmsConnection* MJmsConnection::createConnection(const MJmsConnectionSpec& spec) {
  const MBasicString key = getLookupString(spec);
  MScopedLockGuard guard(tableMutex());
  MJmsConnection** registered = m_JmsConnectionMap.get(key);
  MJmsConnection* connection = registered != nullptr ? *registered : new (std::nothrow) MJmsConnection(spec, key);
  if (connection == nullptr) MThrowOutOfMemory();
  // Counted before the guard goes: otherwise a release on another thread could delete the
  // connection between the lookup and the count.
  connection->lock();
  return connection;
}

// Drops one count from the connection that the spec's key finds. The last release deletes it, and
// its destructor changes the table while the guard here is still held. Neither the connection nor
// the table slot may be used after the unlock.
void MJmsConnection::destroyConnection(const MJmsConnectionSpec& spec) {
  const MBasicString key = getLookupString(spec);
  MScopedLockGuard guard(tableMutex());
  MJmsConnection** registered = m_JmsConnectionMap.get(key);
  // A release without a matching creation finds nothing to release.
  if (registered != nullptr) (*registered)->unlock();
}

// Runs under the table mutex, which createConnection holds, because it writes to the table. The
// handles start out null so that release() can tell which of them were made, wherever a step
// throws.
MJmsConnection::MJmsConnection(const MJmsConnectionSpec& spec, const MBasicString& key)
    : m_JmsConnection(nullptr), m_JmslookupContext(nullptr), m_ConnectionFactory(nullptr), m_SSLParams(nullptr) {
  try {
    // Checked before anything is made, the SSL set included, which no call can free.
    if (spec.jndiLookup == 1 && spec.connFactoryName.empty()) {
      M_THROW_FROM(kConnectionModule, M_ERR_USAGE_INVALID_ENDPOINTSPEC,
                   MBasicString("Connection factory name not specified :"));
    }
    // Comes before either way of connecting: both test m_SSLParams to choose between the SSL and
    // the plain library calls.
    m_SSLParams = createKovjmsSSLParams(spec);
    if (spec.jndiLookup == 1) {
      check_JNDI_Connectionfactory_lookup(spec);
    } else {
      simpleConnectionCreate(spec);
    }
    const kovdlx_status status = MJms_LibMgr::s_kovdlxConnection_Start(m_JmsConnection);
    if (status != 0) raiseStatus("Failed to start connection on ", spec.serverUrl, status, __LINE__);
    m_LookupString = key;
    // Entered last, after the start has succeeded, so that no other caller can be given a
    // connection that is half made.
    m_JmsConnectionMap.put(key, this, 1);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the handles are given back by hand
    // before the exception goes on.
    release();
    throw;
  }
}

// Leaves the table before the handles are closed, so the key never leads to a closed connection.
// The caller must hold the table mutex, as destroyConnection does around the last unlock.
MJmsConnection::~MJmsConnection() {
  m_JmsConnectionMap.remove(m_LookupString);
  release();
}

// Gives back whichever handles exist and sets them to null, so that it works after a partial
// construction and a second call does nothing.
void MJmsConnection::release() {
  // Statuses are not looked at: nothing more can be done about a handle that will not go.
  if (m_ConnectionFactory != nullptr) MJms_LibMgr::s_kovdlxConnectionFactory_Destroy(m_ConnectionFactory);
  if (m_JmslookupContext != nullptr) MJms_LibMgr::s_kovdlxLookupContext_Destroy(m_JmslookupContext);
  if (m_JmsConnection != nullptr) MJms_LibMgr::s_kovdlxConnection_Close(m_JmsConnection);
  m_ConnectionFactory = nullptr;
  m_JmslookupContext = nullptr;
  m_JmsConnection = nullptr;
}

// Makes a factory from the spec's own settings and connects through it. The settings must all be
// on the factory before connect(), which creates the connection from it. Failures throw, so the
// return value is 1 whenever there is one.
int MJmsConnection::simpleConnectionCreate(const MJmsConnectionSpec& spec) {
  m_ConnectionFactory = MJms_LibMgr::s_kovdlxConnectionFactory_Create();
  if (m_ConnectionFactory == nullptr) {
    M_THROW_FROM(kConnectionModule, M_ERR_JMS,
                 MBasicString("Failed to create Connection Factory") + spec.serverUrl.c_str());
  }
  kovdlx_status status = MJms_LibMgr::s_kovdlxConnectionFactory_SetServerURL(m_ConnectionFactory, spec.serverUrl.c_str());
  if (status != 0) raiseStatus("Failed to set ServUrl on the  Connection Factory", spec.serverUrl, status, __LINE__);
  // Type 2 makes a topic factory; any other value, not just 1, makes a queue factory.
  status = MJms_LibMgr::s_kovdlxConnectionFactory_SetType(
      m_ConnectionFactory, spec.connFactoryType == 2 ? KOVDLX_TOPIC_CONNECTION_FACTORY : KOVDLX_QUEUE_CONNECTION_FACTORY);
  if (status != 0) {
    raiseStatus("Failed to set connectiontype on the Connection Factory", spec.serverUrl, status, __LINE__);
  }
  // Zero means not set: the call is left out and the library's own value stands. The delay below
  // is treated alike.
  if (spec.reconnectCount != 0) {
    status = MJms_LibMgr::s_kovdlxConnectionFactory_SetReconnectAttemptCount(m_ConnectionFactory,
                                                                            static_cast<int>(spec.reconnectCount));
    if (status != 0) {
      raiseStatus("Failed to set connection factory reconnect attempt count", spec.serverUrl, status, __LINE__);
    }
  }
  if (spec.reconnectDelay != 0) {
    status = MJms_LibMgr::s_kovdlxConnectionFactory_SetReconnectAttemptDelay(m_ConnectionFactory,
                                                                            static_cast<int>(spec.reconnectDelay));
    if (status != 0) {
      raiseStatus("Failed to set connection factory reconnect attempt delay", spec.serverUrl, status, __LINE__);
    }
  }
  connect(spec);
  return 1;
}

// Opens the directory context on the spec's server, with the same user name and password that
// connect() later uses for the connection itself.
void MJmsConnection::create_JNDI_context(const MJmsConnectionSpec& spec) {
  const kovdlx_status status =
      m_SSLParams != nullptr
          ? MJms_LibMgr::s_kovdlxLookupContext_CreateSSL(&m_JmslookupContext, spec.serverUrl.c_str(),
                                                         spec.connUsername.c_str(), spec.connPassword.c_str(),
                                                         m_SSLParams, spec.sslPassword.c_str())
          : MJms_LibMgr::s_kovdlxLookupContext_Create(&m_JmslookupContext, spec.serverUrl.c_str(),
                                                      spec.connUsername.c_str(), spec.connPassword.c_str());
  if (status != 0) {
    // Whatever a failed call left in the handle must not reach release(), which destroys any
    // context that is not null.
    m_JmslookupContext = nullptr;
    raiseStatus("Failed to Create LookUp Context on ", spec.serverUrl, status, __LINE__);
  }
}

int MJmsConnection::check_JNDI_Connectionfactory_lookup(const MJmsConnectionSpec& spec) {
  if (spec.connFactoryName.empty()) {
    M_THROW_FROM(kConnectionModule, M_ERR_USAGE_INVALID_ENDPOINTSPEC,
                 MBasicString("Connection factory name not specified :"));
  }
  create_JNDI_context(spec);
  void* found = nullptr;
  const kovdlx_status status =
      MJms_LibMgr::s_kovdlxLookupContext_Lookup(m_JmslookupContext, spec.connFactoryName.c_str(), &found);
  if (status != 0) raiseStatus("Failed to do JNDI Lookup on ", spec.connFactoryName, status, __LINE__);
  // The factory is used as the directory configured it: the connection settings' URL, type and
  // reconnect settings are not applied to it.
  m_ConnectionFactory = static_cast<__kovdlxConnectionFactory*>(found);
  connect(spec);
  return 1;
}

// The common last step of both ways of connecting; m_ConnectionFactory must be set by then. As
// with the context, a failure sets the handle to null so that release() does not close it.
void MJmsConnection::connect(const MJmsConnectionSpec& spec) {
  const kovdlx_status status =
      m_SSLParams != nullptr
          ? MJms_LibMgr::s_kovdlxConnectionFactory_CreateConnectionSSL(m_ConnectionFactory, &m_JmsConnection,
                                                                       spec.connUsername.c_str(),
                                                                       spec.connPassword.c_str(), m_SSLParams,
                                                                       spec.sslPassword.c_str())
          : MJms_LibMgr::s_kovdlxConnectionFactory_CreateConnection(m_ConnectionFactory, &m_JmsConnection,
                                                                    spec.connUsername.c_str(),
                                                                    spec.connPassword.c_str());
  if (status != 0) {
    m_JmsConnection = nullptr;
    raiseStatus("Failed to connect on ", spec.serverUrl, status, __LINE__);
  }
}

// Turns the spec's SSL settings into a library set. No settings give null, which selects the plain
// calls; a single entry, even one with an id that is not handled below, is enough to select the
// SSL calls.
__kovdlxSSLParams* MJmsConnection::createKovjmsSSLParams(const MJmsConnectionSpec& spec) {
  if (spec.sslParameters.size() == 0) return nullptr;
  __kovdlxSSLParams* set = MJms_LibMgr::s_kovdlxSSLParams_Create();
  if (set == nullptr) M_THROW_FROM(kConnectionModule, M_ERR_JMS, MBasicString("Failed to create the SSL parameters"));
  for (MMap<int, MBasicString>::iterator it = spec.sslParameters.begin(); it != spec.sslParameters.end(); ++it) {
    setKovjmsSSLParam(set, it->first(), *it->second());
  }
  return set;
}

namespace {

// Raises a failed SSL call with no text of its own in front of the status; the line passed in
// tells which setting it was.
void checkSSL(kovdlx_status status, unsigned long line) {
  if (status != 0) MRaiseJmsStatus(status, MBasicString(), kConnectionModule, line);
}

// The items of a "," separated list; doubled and trailing separators add nothing.
std::vector<MBasicString> listItems(const MBasicString& value) {
  std::vector<MBasicString> items;
  MStringTokenizer tokens(value, ",");
  while (tokens.hasMoreTokens()) items.push_back(tokens.nextToken());
  return items;
}

}  // namespace

// Applies one setting, chosen by its numeric id, to the set. A refused call throws and so ends the
// construction of the connection.
void MJmsConnection::setKovjmsSSLParam(__kovdlxSSLParams*& set, int id, const MBasicString& value) {
  switch (id) {
    case 1:
      checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetIdentityFile(set, value.c_str(), 0), __LINE__);
      break;
    case 2:
      // The trace calls take no set, so they are not confined to this connection. A false value
      // makes no call and therefore does not switch off a trace that is already on.
      if (MStrUtil::char2bool(value.c_str())) checkSSL(MJms_LibMgr::s_kovdlxSSL_SetTrace(KOVDLX_TRUE), __LINE__);
      break;
    case 3:
      if (MStrUtil::char2bool(value.c_str())) checkSSL(MJms_LibMgr::s_kovdlxSSL_SetDebugTrace(KOVDLX_TRUE), __LINE__);
      break;
    case 4: {
      const std::vector<MBasicString> items = listItems(value);
      // A first item "PEM" says that the rest are certificate texts; otherwise each item is a file
      // name. "PEM,X,Y" adds the texts X and Y, the loop starting at 1 to pass over the marker,
      // while "a.pem,b.pem" adds two files.
      const bool texts = !items.empty() && items[0] == MBasicString("PEM");
      for (std::size_t i = texts ? 1 : 0; i < items.size(); ++i) {
        checkSSL(texts ? MJms_LibMgr::s_kovdlxSSLParams_AddTrustedCert(set, items[i].c_str(),
                                                                       static_cast<int>(items[i].length()), 1)
                       : MJms_LibMgr::s_kovdlxSSLParams_AddTrustedCertFile(set, items[i].c_str(), 0),
                 __LINE__);
      }
      break;
    }
    case 5:
      for (const MBasicString& item : listItems(value)) {
        checkSSL(MJms_LibMgr::s_kovdlxSSLParams_AddIssuerCertFile(set, item.c_str(), 0), __LINE__);
      }
      break;
    case 6:
      if (!value.empty()) checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetPrivateKeyFile(set, value.c_str(), 0), __LINE__);
      break;
    case 7:
      if (!value.empty()) {
        const int bytes = MStrUtil::string2int(value, 0);
        // Zero or a negative size makes no call and leaves the library's own value.
        if (bytes > 0) checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetRenegotiateSize(set, bytes), __LINE__);
      }
      break;
    case 8:
      if (!value.empty()) {
        // Seconds to milliseconds in 64 bits: an interval of more than 24 days must not
        // wrap into a negative or small one.
        const long long milliseconds = static_cast<long long>(MStrUtil::string2int(value, 0)) * 1000;
        // 30 days are 2,592,000 seconds, or 2,592,000,000 milliseconds, which is above the
        // 2,147,483,647 that a 32-bit int can hold.
        checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetRenegotiateInterval(set, milliseconds), __LINE__);
      }
      break;
    case 9:
      // Acts on a false value alone; a true one leaves the library's setting as it is. The next
      // case works the same way.
      if (!MStrUtil::char2bool(value.c_str())) {
        checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetVerifyHostName(set, KOVDLX_FALSE), __LINE__);
      }
      break;
    case 10:
      if (!MStrUtil::char2bool(value.c_str())) {
        checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetVerifyHost(set, KOVDLX_FALSE), __LINE__);
      }
      break;
    case 11:
      if (!value.empty()) checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetExpectedHostName(set, value.c_str()), __LINE__);
      break;
    case 12:
      // "all" asks for whatever the TLS library offers by default, never for the suites
      // it leaves out on purpose (null or export ciphers).
      if (!value.empty() && !MStrUtil::equalsIgnoreCase(value.c_str(), "all")) {
        checkSSL(MJms_LibMgr::s_kovdlxSSLParams_SetCiphers(set, value.c_str()), __LINE__);
      }
      break;
    // An unknown id is passed over without an error, though it still counts in the sharing key.
    default:
      break;
  }
}
