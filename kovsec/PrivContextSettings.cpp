/*
 * Reads the "security." properties once, in the constructor, and keeps the results as members.
 * Each text goes through one lookup that turns a missing property into an empty string, so that
 * absent and empty settings take the same default.
 */
#include "kovsec/PrivContextSettings.h"

#include "kovsec/PrivContextProxy.h"
#include "kovsec/kovSecProperties.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

MBasicString setting(const kovSecProperties* properties, const char* name) {
  const char* value = properties != nullptr ? properties->getProperty(name) : nullptr;
  return MBasicString(value != nullptr ? value : "");
}

int timeoutOf(const MBasicString& text) {
  const int fallback = PrivContextProxy::kDefaultTimeoutMs;
  if (text.length() == 0) return fallback;
  // strtol reports overflow through errno but never resets it, so a leftover error would discard a
  // good value.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // "abc" leaves end at the start and "3000000000" exceeds a 32-bit int; both give 15000.
  if (errno != 0 || end == text.c_str() || value <= 0 || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

}  // namespace

PrivContextSettings::PrivContextSettings(const kovSecProperties* properties)
    : serviceText(setting(properties, "security.service")),
      networkText(setting(properties, "security.network")),
      timeout(timeoutOf(setting(properties, "security.Timeout"))),
      subjectText(setting(properties, "security.Subject")) {
  if (subjectText.length() == 0) subjectText = PrivContextProxy::mDEFAULT_SUBJECT;
  daemonText = setting(properties, "security.daemon");
  // A configured daemon wins: host and port are then not read.
  if (daemonText.length() != 0) return;
  MBasicString host = setting(properties, "security.host");
  MBasicString port = setting(properties, "security.port");
  if (port.length() == 0) port = "7500";
  // The loopback of this machine is the daemon's default host.
  if (host == "localhost" || host == "127.0.0.1") host = "";
  // Host "localhost" without a port gives "tcp:7500"; host "alpha" with port "7600" gives
  // "tcp:alpha:7600".
  daemonText = host.length() == 0 ? MBasicString("tcp:") + port : MBasicString("tcp:") + host + ":" + port;
}
