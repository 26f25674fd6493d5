// The layer's own advisories: ordinary messages delivered within the process to the
// listeners of their subjects on the transport concerned. They never go on the
// network, and no wildcard in a listener's first token matches them, so a listener
// on ">" gets none while one on "_KOVQV.>" gets them all.
#ifndef KOVQV_ADVISORY_H
#define KOVQV_ADVISORY_H

#include "kovqv.h"
#include "kovqvSubject.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kovqv_internal {

constexpr const char* kAdvisorySlowConsumer = "_KOVQV.WARN.SYSTEM.SLOWCONSUMER";
constexpr const char* kAdvisoryDisconnected = "_KOVQV.ERROR.SYSTEM.DISCONNECTED";
constexpr const char* kAdvisoryReconnected = "_KOVQV.INFO.SYSTEM.RECONNECTED";
constexpr const char* kAdvisoryBadFrame = "_KOVQV.WARN.SYSTEM.BADFRAME";

// One advisory to give: `subject` is the listener's (slow consumer) and `count` the
// messages dropped, or for a reconnection those sent while the link was down.
struct AdvisoryReport {
  uint32_t transport = 0;
  const char* advisory = nullptr;
  std::string subject;
  uint64_t count = 0;
  std::string daemon;  // the link's daemon (disconnected, reconnected)
};

// Builds the advisory message and delivers a copy to every listener of the
// transport whose subject matches. Takes mu; call without it.
void deliverReport(const AdvisoryReport& report);

}  // namespace kovqv_internal

#endif
