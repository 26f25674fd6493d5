#include "kovqvSendGate.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kovqv_internal {

namespace {

struct Slots {
  std::mutex mu;
  std::vector<SendSlot*> all;
};

Slots& slots() {
  static Slots* s = new Slots;  // slots of threads ending during exit still unregister
  return *s;
}

// Whether the closer's barrier reaches every running thread of the process; decided
// once, before any slot exists, and never changed. ThreadSanitizer cannot see that
// barrier, so its builds take the plain form, which it follows.
bool processBarrierWorks() {
  static const bool works = [] {
#if defined(__linux__) && defined(__NR_membarrier) && !defined(__SANITIZE_THREAD__)
    long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (cmds < 0 || !(cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
    return false;
#endif
  }();
  return works;
}

}  // namespace

SendSlot::SendSlot() : barrierWorks_(processBarrierWorks()) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lk(s.mu);
  s.all.push_back(this);
}

SendSlot::~SendSlot() {
  Slots& s = slots();
  std::lock_guard<std::mutex> lk(s.mu);
  s.all.erase(std::find(s.all.begin(), s.all.end(), this));
}

void closeSendGate(const void* gate, std::atomic<bool>& closed) noexcept {
  closed.store(true, std::memory_order_seq_cst);
#if defined(__linux__) && defined(__NR_membarrier)
  // A registered barrier does not fail later on.
  if (processBarrierWorks()) syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
  Slots& s = slots();
  // Held while waiting, so no slot goes away under the look; a sender inside leaves
  // within one publish and needs no lock to do so.
  std::lock_guard<std::mutex> lk(s.mu);
  for (SendSlot* slot : s.all)
    while (slot->on_.load(std::memory_order_seq_cst) == gate) std::this_thread::yield();
}

}  // namespace kovqv_internal
