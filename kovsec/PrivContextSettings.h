// The "security." settings of a connected context, with their defaults: where the bus
// daemon is, which service and network, the request time-out and the probe subject.
#ifndef KOVSEC_PRIVCONTEXTSETTINGS_H
#define KOVSEC_PRIVCONTEXTSETTINGS_H

#include "KovUtil/MBasicString.h"

class kovSecProperties;

class PrivContextSettings {
 public:
  // Reads the settings once; null properties are all defaults.
  explicit PrivContextSettings(const kovSecProperties* properties);

  // "security.daemon", or built from host and port ("7500" when empty): "tcp:" + port
  // for an empty host or one naming this machine's loopback, else "tcp:" + host + ":" +
  // port.
  const MBasicString& daemon() const { return daemonText; }
  // Null when absent or empty: the bus's default.
  const char* service() const { return orNull(serviceText); }
  const char* network() const { return orNull(networkText); }
  // "security.Timeout" in milliseconds; 15000 when absent, empty, not a positive decimal
  // number (a negative one would wait without limit) or out of range.
  int timeoutMs() const { return timeout; }
  // "security.Subject", or the default subject when absent or empty.
  const MBasicString& subject() const { return subjectText; }

 private:
  static const char* orNull(const MBasicString& text) { return text.length() != 0 ? text.c_str() : nullptr; }

  MBasicString daemonText;
  MBasicString serviceText;
  MBasicString networkText;
  int timeout;
  MBasicString subjectText;
};

#endif
