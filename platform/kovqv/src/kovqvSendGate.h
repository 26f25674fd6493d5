// Lets a link being closed wait for the threads sending on it, without each send
// writing a counter that every sender shares.
//
// A sending thread records in a slot of its own which gate it is passing, then reads
// the gate's closed flag; the closer sets the flag, then reads every slot and waits
// while one shows its gate. Each side stores before it loads, so at least one of them
// sees the other: the sender refuses, or the closer waits for it. The store-to-load
// order is kept by a process-wide barrier on the closer's side (membarrier), which
// leaves the sender with a compiler fence only; where the kernel offers no such
// barrier, both sides use sequentially consistent operations instead.
#ifndef KOVQV_SEND_GATE_H
#define KOVQV_SEND_GATE_H

#include <atomic>

namespace kovqv_internal {

// A gate is any object with a closed flag; its address names it in the slots.
class SendSlot {
 public:
  SendSlot();   // registers the slot, so closers look at it
  ~SendSlot();  // unregisters it; never while passing a gate
  SendSlot(const SendSlot&) = delete;
  SendSlot& operator=(const SendSlot&) = delete;

  // True when the caller may go on through `gate` until leave(); false when the gate
  // is closed (nothing to leave then).
  bool enter(const void* gate, const std::atomic<bool>& closed) noexcept {
    if (barrierWorks_) {
      on_.store(gate, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);  // the closer's barrier does the rest
      if (!closed.load(std::memory_order_relaxed)) return true;
    } else {
      on_.store(gate, std::memory_order_seq_cst);
      if (!closed.load(std::memory_order_seq_cst)) return true;
    }
    on_.store(nullptr, std::memory_order_relaxed);
    return false;
  }
  void leave() noexcept { on_.store(nullptr, std::memory_order_release); }

 private:
  friend void closeSendGate(const void* gate, std::atomic<bool>& closed) noexcept;
  std::atomic<const void*> on_{nullptr};
  const bool barrierWorks_;  // the closer's barrier reaches this thread
};

// Closes `gate`: sets `closed` and returns once no thread is between enter and leave
// on it. Later enters are refused.
void closeSendGate(const void* gate, std::atomic<bool>& closed) noexcept;

// Passes a gate for the lifetime of the guard.
class SendPass {
 public:
  SendPass(SendSlot& slot, const void* gate, const std::atomic<bool>& closed) noexcept
      : slot_(slot), ok_(slot.enter(gate, closed)) {}
  ~SendPass() {
    if (ok_) slot_.leave();
  }
  SendPass(const SendPass&) = delete;
  SendPass& operator=(const SendPass&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  SendSlot& slot_;
  bool ok_;
};

}  // namespace kovqv_internal

#endif
