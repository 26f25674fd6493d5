#include "kovqvRuntime.h"
#include "kovqvBarrier.h"
#include "kovqvSubject.h"
#include "kovqvNats.h"

#include <algorithm>

using namespace kovqv_internal;

namespace {

kovqv_status newEvent(kovqvEvent* out, kovqvQueue queue, kovqvEventCallback cb, const void* closure,
                      EventKind kind, std::shared_ptr<Event>& ev) {
  if (!out || !cb) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto qi = rt.queues.find(queue);
  if (qi == rt.queues.end()) return KOVQV_INVALID_QUEUE;
  ev = std::make_shared<Event>();
  ev->kind = kind;
  ev->queue = qi->second;
  ev->callback = cb;
  ev->closure = const_cast<void*>(closure);
  return KOVQV_OK;
}

}  // namespace

extern "C" kovqv_status kovqvEvent_CreateListener(kovqvEvent* event, kovqvQueue queue,
                                                  kovqvEventCallback callback, kovqvTransport transport,
                                                  const char* subject, const void* closure) try {
  if (!subject || !isValidSubject(subject, true)) return KOVQV_INVALID_SUBJECT;
  Runtime& rt = runtime();
  std::shared_ptr<Event> ev;
  std::shared_ptr<NatsLink> link;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    kovqv_status s = newEvent(event, queue, callback, closure, EventKind::Listener, ev);
    if (s != KOVQV_OK) return s;
    auto ti = rt.transports.find(transport);
    if (ti == rt.transports.end()) return KOVQV_INVALID_TRANSPORT;
    ev->transport = transport;
    ev->subject = subject;
    if (ti->second->domain || isAdvisorySubject(ev->subject)) {
      // Advisories come from within the process, never from the daemon.
      ev->domain = ti->second->domain;
      ev->id = rt.newHandle();
      rt.events[ev->id] = ev;
      if (ev->domain) {
        try {
          std::lock_guard<std::mutex> route(ev->domain->routeMu);
          ev->domain->listeners.insert(ev);
          ev->domain->version.store(newRouteVersion(), std::memory_order_release);
        } catch (...) {
          rt.events.erase(ev->id);  // nothing of it stays behind
          throw;
        }
      }
      *event = ev->id;
      return KOVQV_OK;
    }
    link = ti->second->link;
    ev->networkAdmits = true;
    // The id exists before the subscription, which may deliver at once.
    ev->id = rt.newHandle();
  }
  // Subscribing talks to the daemon: not under the lock.
  void* sub = nullptr;
  kovqv_status s = natsListen(*link, ev, &sub);
  if (s != KOVQV_OK) return s;
  bool lost = false;
  try {
    std::lock_guard<std::mutex> lk(rt.mu);
    // The transport (or the library) may have gone while we subscribed; the event is
    // then born orphaned, as it would have become a moment later.
    lost = !rt.open || !rt.transports.count(transport) || ev->queue->destroyed;
    if (rt.open) rt.events[ev->id] = ev;
    if (lost)
      ev->orphan = true;
    else
      ev->natsSubscription = sub;
    applyPendingLimitsLocked(*ev);
    *event = ev->id;
  } catch (...) {
    releaseSubscriptions({sub});
    throw;
  }
  if (lost) releaseSubscriptions({sub});
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvEvent_CreateTimer(kovqvEvent* event, kovqvQueue queue, kovqvEventCallback callback,
                                               double interval, const void* closure) try {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  std::shared_ptr<Event> ev;
  kovqv_status s = newEvent(event, queue, callback, closure, EventKind::Timer, ev);
  if (s != KOVQV_OK) return s;
  if (interval != interval) return KOVQV_INVALID_ARG;  // NaN
  // Zero (or less) would spin the reactor; a millisecond is the finest step it keeps.
  double secs = std::min(std::max(interval, 0.001), 1e7);
  ev->interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  ev->due = Clock::now() + ev->interval;
  ev->id = rt.newHandle();
  rt.events[ev->id] = ev;
  bool earliest = false;
  try {
    earliest = armTimerLocked(ev);
  } catch (...) {
    rt.events.erase(ev->id);
    throw;
  }
  // The reactor sleeps until the earliest deadline at the latest, and looks at the
  // timers again under mu before it sleeps anew; a later deadline needs no wake-up,
  // which would cost every request's time-out a round trip to the reactor thread.
  if (earliest) wakeReactor();
  *event = ev->id;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvEvent_CreateIO(kovqvEvent* event, kovqvQueue queue, kovqvEventCallback callback,
                                            int descriptor, kovqvIOType condition, const void* closure) try {
  int cond = static_cast<int>(condition);
  if (descriptor < 0 || cond == 0 || (cond & ~(KOVQV_IO_READ | KOVQV_IO_WRITE | KOVQV_IO_EXCEPTION)))
    return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  std::shared_ptr<Event> ev;
  kovqv_status s = newEvent(event, queue, callback, closure, EventKind::IO, ev);
  if (s != KOVQV_OK) return s;
  ev->fd = descriptor;
  ev->condition = cond;
  ev->id = rt.newHandle();
  rt.events[ev->id] = ev;
  try {
    rt.ioEvents.push_back(ev);
  } catch (...) {
    rt.events.erase(ev->id);
    throw;
  }
  wakeReactor();
  *event = ev->id;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvEvent_DestroyEx(kovqvEvent event, kovqvEventOnComplete onComplete) try {
  Runtime& rt = runtime();
  std::unique_lock<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto it = rt.events.find(event);
  if (it == rt.events.end()) return KOVQV_INVALID_EVENT;
  std::shared_ptr<Event> ev = it->second;
  std::vector<kovqvMsg*> drop;
  collectLocked(*ev->queue);
  drop.reserve(ev->queue->items.size());  // room first: nothing below may fail half way
  rt.events.erase(it);
  ev->dead = true;
  ev->completionWanted = true;
  ev->onComplete = onComplete;
  // Its queued items go now, so counts are right and the messages are not kept.
  if (!ev->queue->destroyed) {
    ev->queue->items.removeIf([&](const Item& i) { return i.event == ev; },
                              [&](const Item& i) {
                                unpendLocked(i);
                                drop.push_back(i.msg);
                              });
  }
  // Gone from the timers now rather than at its deadline, which may be minutes away.
  disarmTimerLocked(*ev);
  if (ev->kind == EventKind::IO) {
    rt.ioEvents.erase(std::remove(rt.ioEvents.begin(), rt.ioEvents.end(), ev), rt.ioEvents.end());
    wakeReactor();  // stop polling the descriptor now: its owner may close it next
  }
  if (ev->domain) {
    {
      std::lock_guard<std::mutex> route(ev->domain->routeMu);
      ev->domain->listeners.remove(ev.get());
      ev->domain->version.store(newRouteVersion(), std::memory_order_release);
    }
    ev->domain.reset();
  }
  void* sub = ev->natsSubscription;
  ev->natsSubscription = nullptr;
  lk.unlock();
  if (sub) releaseSubscriptions({sub});
  for (kovqvMsg* m : drop) freeMsg(m);
  lk.lock();
  finishEventLocked(lk, ev);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvEvent_SetPendingLimits(kovqvEvent event, uint64_t maxMessages, uint64_t maxBytes) try {
  if (maxMessages == 0 || maxBytes == 0) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto it = rt.events.find(event);
  if (it == rt.events.end() || it->second->kind != EventKind::Listener) return KOVQV_INVALID_EVENT;
  it->second->pendingMsgsLimit = maxMessages;
  it->second->pendingBytesLimit = maxBytes;
  applyPendingLimitsLocked(*it->second);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvEvent_GetListenerSubject(kovqvEvent event, const char** subject) try {
  if (!subject) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto it = rt.events.find(event);
  if (it == rt.events.end() || it->second->kind != EventKind::Listener) return KOVQV_INVALID_EVENT;
  *subject = it->second->subject.c_str();
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvEvent_GetListenerTransport(kovqvEvent event, kovqvTransport* transport) try {
  if (!transport) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto it = rt.events.find(event);
  if (it == rt.events.end() || it->second->kind != EventKind::Listener) return KOVQV_INVALID_EVENT;
  *transport = it->second->transport;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
