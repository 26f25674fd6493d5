/*
 * Turns one report into an ordinary message and hands a copy to each listener event on the
 * report's transport whose subject matches it. The targets are picked under the runtime's lock,
 * the message is built and copied without it, and the lock is taken again to post the copies.
 */
#include "kovqvAdvisory.h"

#include "kovqvRuntime.h"
#include "kovqvSubject.h"

#include <vector>

namespace kovqv_internal {

namespace {

kovqvMsg* buildAdvisory(const AdvisoryReport& r) {
  kovqvMsg* m = nullptr;
  if (kovqvMsg_Create(&m) != KOVQV_OK) return nullptr;
  kovqv_status s = kovqvMsg_SetSendSubject(m, r.advisory);
  if (s == KOVQV_OK && !r.subject.empty()) s = kovqvMsg_AddStringEx(m, "subject", r.subject.c_str(), 0);
  if (s == KOVQV_OK && !r.daemon.empty()) s = kovqvMsg_AddStringEx(m, "daemon", r.daemon.c_str(), 0);
  // A reconnection always tells how many messages were sent while the link was down.
  const bool reconnected = r.advisory == kAdvisoryReconnected;
  // A slow-consumer report with count 5 gets "dropped" 5; a count of 0 outside a reconnection adds
  // no field.
  if (s == KOVQV_OK && (r.count || reconnected)) s = kovqvMsg_AddU64Ex(m, reconnected ? "sent" : "dropped", r.count, 0);
  if (s != KOVQV_OK) {
    kovqvMsg_Destroy(m);
    return nullptr;
  }
  return m;
}

}  // namespace

void deliverReport(const AdvisoryReport& r) {
  Runtime& rt = runtime();
  std::vector<std::shared_ptr<Event>> targets;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) return;
    for (auto& [id, ev] : rt.events)
      if (ev->kind == EventKind::Listener && ev->transport == r.transport && !ev->dead && !ev->orphan &&
          subjectMatches(ev->subject, r.advisory))
        targets.push_back(ev);
  }
  if (targets.empty()) return;
  kovqvMsg* proto = buildAdvisory(r);
  if (!proto) return;
  uint32_t bytes = 0;
  kovqvMsg_GetByteSize(proto, &bytes);
  std::vector<kovqvMsg*> copies(targets.size(), nullptr);
  for (auto& c : copies)
    if (kovqvMsg_CreateCopy(proto, &c) != KOVQV_OK) c = nullptr;
  kovqvMsg_Destroy(proto);
  std::vector<kovqvMsg*> drop;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    for (size_t i = 0; i < targets.size(); ++i) {
      auto& ev = targets[i];
      if (!copies[i]) continue;
      // Tested again, since the runtime may have closed or the listener gone while the copies were
      // made. What is not admitted is freed after the lock is given up.
      if (rt.open && !ev->dead && !ev->orphan && admitLocked(ev, bytes))
        postAdvisoryLocked(*ev->queue, Item{ev, copies[i], nullptr, bytes});
      else
        drop.push_back(copies[i]);
    }
  }
  for (kovqvMsg* m : drop) freeMsg(m);
}

}  // namespace kovqv_internal
