#include "app/MEventDrain.h"

thread_local const MEventDrain::Scope* MEventDrain::Scope::s_innermost = nullptr;

MEventDrain::Scope::Scope(const void* owner) : m_owner(owner), m_outer(s_innermost) { s_innermost = this; }

MEventDrain::Scope::~Scope() { s_innermost = m_outer; }

bool MEventDrain::Scope::within(const void* owner) {
  for (const Scope* scope = s_innermost; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_owner == owner) return true;
  }
  return false;
}

kovqv_status MEventDrain::destroyAndAwait(kovqvEvent event, const void* owner, kovqvEventOnComplete completion) {
  const kovqv_status status = destroyEvent(event, owner, completion);
  await();
  return status;
}

kovqv_status MEventDrain::destroyEvent(kovqvEvent& event, const void* owner, kovqvEventOnComplete completion) {
  kovqv_status status = KOVQV_OK;
  destroy(
      event, owner,
      [&status](kovqvEvent ending, kovqvEventOnComplete done) {
        status = kovqvEvent_DestroyEx(ending, done);
        return status == KOVQV_OK;
      },
      completion);
  return status;
}

void MEventDrain::ended() {
  // Notified under the lock: a waiter may free the drain as soon as it is released.
  std::lock_guard<std::mutex> hold(m_mutex);
  --m_uiEnding;
  m_ended.notify_all();
}

void MEventDrain::await() {
  std::unique_lock<std::mutex> wait(m_mutex);
  m_ended.wait(wait, [this] { return m_uiEnding == 0; });
}
