// How a JMS session reaches its server: the URL (of the server, or of the directory
// when the factory is looked up), the credentials, the kind of connection factory, the
// SSL parameters and the reconnect settings. A plain, copyable record; the copy has an
// SSL map of its own.
#ifndef JMS_MJMSCONNECTIONSPEC_H
#define JMS_MJMSCONNECTIONSPEC_H

#include <cstdint>

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"

// 1 a queue connection factory, 2 a topic connection factory (0 in a data event: unknown).
typedef std::uint32_t MJmsConnFactoryType;

class MJmsConnectionSpec {
 public:
  MJmsConnectionSpec();

  MBasicString serverUrl;
  MBasicString connUsername;
  // In clear text: the configuration reader decrypts it before storing it here.
  MBasicString connPassword;
  MJmsConnFactoryType connFactoryType;
  // The factory's name in the directory; used only with jndiLookup.
  MBasicString connFactoryName;
  // 1: the connection factory is looked up in the directory at serverUrl; 0: it is
  // built from serverUrl.
  std::uint8_t jndiLookup;
  // SSL parameters by id (1 to 12, see MJmsConnection::setKovjmsSSLParam), each as
  // text; empty for a plain connection.
  MMap<int, MBasicString> sslParameters;
  // Password of the SSL identity or private key.
  MBasicString sslPassword;
  // Set on a factory the library builds; 0 leaves the library's default.
  std::uint32_t reconnectCount;
  std::uint32_t reconnectDelay;
};

#endif
