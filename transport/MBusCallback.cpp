#include "transport/MBusCallback.h"

#include <cstdio>
#include <memory>

namespace {
thread_local std::unique_ptr<MException> t_parked;
}  // namespace

void MRunListeners(const std::function<void()>& listeners) {
  try {
    listeners();
  } catch (const MException& e) {
    // A nested dispatch inside the listener may have parked one already: the first stays.
    if (!t_parked) t_parked.reset(new MException(e));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "A listener raised an exception, the event is dropped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "A listener raised an unknown exception, the event is dropped\n");
  }
}

void MRaiseParkedListenerException() {
  if (!t_parked) return;
  const MException parked(*t_parked);
  t_parked.reset();
  throw parked;
}
