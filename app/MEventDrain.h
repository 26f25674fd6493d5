// Waiting for the bus callbacks an owner of events still runs on other threads.
//
// A destroyed event may still start a callback that a dispatcher on another thread had
// taken already, so whoever frees the callback's closure waits for the destroy's
// completion. Within a callback of the owner itself, on its own thread, no completion
// is asked for: it would run after the callback returns, perhaps into a deleted owner.
//
// A callback that destroys its own event (a timer that fires once) leaves nothing for a
// later destroy to wait on, and a callback of the owner that deletes the owner cannot
// wait for the destroy's completion, which waits for it: such callbacks count themselves
// in the drain while they run (a Scope given the drain), and await() waits for those
// counted on other threads. Counted callbacks that await() at once would wait for one
// another; each goes on once the others running are all waiting too.
#ifndef M_EVENT_DRAIN_H
#define M_EVENT_DRAIN_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "kovqv.h"

class MEventDrain {
 public:
  // Marks the calling thread as running a bus callback of `owner` while it lives.
  class Scope {
   public:
    // With `counted`, the callback counts itself in that drain while it runs.
    explicit Scope(const void* owner, MEventDrain* counted = nullptr);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Whether the calling thread is inside a callback of `owner`; a callback may
    // dispatch a queue and so run another owner's callback inside its own.
    static bool within(const void* owner);

   private:
    friend class MEventDrain;
    static thread_local const Scope* s_innermost;
    const void* m_owner;
    const Scope* m_outer;
    // Null once the drain went first (its owner deleted from inside this callback).
    mutable MEventDrain* m_counted;
  };

  MEventDrain() = default;
  ~MEventDrain();
  MEventDrain(const MEventDrain&) = delete;
  MEventDrain& operator=(const MEventDrain&) = delete;

  // Destroys `event` (0: none) with `destroy`, a call such as kovqvEvent_DestroyEx
  // given the completion to run or null, and sets it to 0. The completion given must
  // call ended() on this drain. A callback the calling thread itself runs for `owner`
  // is not waited for.
  template <typename Destroy>
  void destroy(unsigned int& event, const void* owner, Destroy destroyWith, void (*completion)(unsigned int, void*)) {
    const unsigned int ending = event;
    event = 0;
    if (ending == 0) return;
    if (Scope::within(owner)) {
      destroyWith(ending, nullptr);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      ++m_uiEnding;
    }
    // The completion may run before the destroy returns; a failed destroy runs none.
    if (!destroyWith(ending, completion)) ended();
  }

  // destroy() with kovqvEvent_DestroyEx; the layer's answer.
  kovqv_status destroyEvent(kovqvEvent& event, const void* owner, kovqvEventOnComplete completion);
  // One event (0: none) destroyed with destroyEvent(), then await(); the layer's answer.
  kovqv_status destroyAndAwait(kovqvEvent event, const void* owner, kovqvEventOnComplete completion);

  // For the completion: one event destroyed has no callback running any more.
  void ended();
  // Waits until no callback of an event destroyed through this drain is running, and
  // no counted callback but those of the calling thread itself. From inside a counted
  // callback, those waiting in await() themselves are not waited for.
  void await();

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::size_t m_uiEnding = 0;
  std::size_t m_uiRunning = 0;  // counted callbacks running
  std::size_t m_uiAwaiting = 0;  // of those, the ones whose thread waits in await()
};

#endif  // M_EVENT_DRAIN_H
