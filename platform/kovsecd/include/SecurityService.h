// The security service's answers: every request kind and management operation of the
// security protocol, from the tables of a SecurityData. Authentication answers 2 with a
// "TS1.0" statement signed with the deployment's checksum secret; a request carrying a
// statement is accepted only when its checksum holds, it has not expired and it names
// the request's principal. Every reply echoes the request's "type", "resp" and "reqOp".
#ifndef KOVSECD_SECURITYSERVICE_H
#define KOVSECD_SECURITYSERVICE_H

#include "SecurityData.h"

#include "KovUtil/MQvMsgOwner.h"

#include <cstdint>
#include <string>
#include <vector>

class SecurityService {
 public:
  // Statements live `lifetimeSeconds` from their issue.
  SecurityService(SecurityData data, long lifetimeSeconds) : data(std::move(data)), lifetime(lifetimeSeconds) {}

  // The reply to a request that arrived on the service's inbox; empty when the request
  // cannot be answered at all (no "type").
  MQvMsgOwner answer(const kovqvMsg* request);

  // The binary form of a statement about `name`, issued at `now` (seconds).
  std::vector<unsigned char> issueStatement(const std::string& name, uint32_t now) const;
  // The principal a statement names when it is intact and not expired at `now`.
  static bool checkStatement(const void* bytes, uint32_t length, uint32_t now, std::string& name);
  // The same, also giving when the statement expires.
  static bool checkStatement(const void* bytes, uint32_t length, uint32_t now, std::string& name, uint32_t& expires);

 private:
  struct Outcome {
    int32_t code;
    std::string error;
  };

  // Who sent the request: its password or its statement must hold.
  bool identify(const kovqvMsg* request, std::string& user, std::string& error) const;
  Outcome authenticate(const kovqvMsg* request, kovqvMsg* reply);
  Outcome authorize(const kovqvMsg* request, kovqvMsg* reply);
  Outcome validateSession(const kovqvMsg* request);
  Outcome manage(const kovqvMsg* request, kovqvMsg* reply);

  SecurityData data;
  long lifetime;
};

#endif
