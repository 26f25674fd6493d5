// The object behind a __kovdlxConnectionFactory handle, and the server URLs it takes.
#ifndef KOVDLX_FACTORY_H
#define KOVDLX_FACTORY_H

#include "kovdlx.h"

#include <cstdint>
#include <string>

struct __kovdlxConnectionFactory {
  static constexpr std::uint32_t kMagic = 0x4b464143;  // "KFAC"
  ~__kovdlxConnectionFactory() { magic = 0; }

  std::uint32_t magic = kMagic;
  std::string url;  // empty: the default server
  int type = KOVDLX_QUEUE_CONNECTION_FACTORY;
  int reconnectCount = 0;
  int reconnectDelay = 0;
};

namespace kovdlx {

// What an empty server URL stands for, as the kit's configuration readers default it.
constexpr const char* kDefaultServerUrl = "tcp://localhost:7222";

// The broker name of a "mem://name" URL; any other URL is KOVDLX_INVALID_URL, with the
// URL in the status text.
kovdlx_status brokerNameOf(const std::string& url, std::string& name);

}  // namespace kovdlx

#endif  // KOVDLX_FACTORY_H
