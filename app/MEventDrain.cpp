#include "app/MEventDrain.h"

thread_local const MEventDrain::Scope* MEventDrain::Scope::s_innermost = nullptr;

MEventDrain::Scope::Scope(const void* owner, MEventDrain* counted)
    : m_owner(owner), m_outer(s_innermost), m_counted(counted) {
  if (m_counted != nullptr) {
    std::lock_guard<std::mutex> hold(m_counted->m_mutex);
    ++m_counted->m_uiRunning;
  }
  s_innermost = this;
}

MEventDrain::Scope::~Scope() {
  s_innermost = m_outer;
  if (m_counted == nullptr) return;
  // Notified under the lock: a waiter may free the drain as soon as it is released.
  std::lock_guard<std::mutex> hold(m_counted->m_mutex);
  --m_counted->m_uiRunning;
  m_counted->m_ended.notify_all();
}

MEventDrain::~MEventDrain() {
  // Deleted from inside a counted callback of its own: that callback no longer reports.
  for (const Scope* scope = Scope::s_innermost; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_counted == this) scope->m_counted = nullptr;
  }
}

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
  std::size_t own = 0;
  for (const Scope* scope = Scope::s_innermost; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_counted == this) ++own;
  }
  std::unique_lock<std::mutex> wait(m_mutex);
  if (own == 0) {
    m_ended.wait(wait, [this] { return m_uiEnding == 0 && m_uiRunning == 0; });
    return;
  }
  // Those running that wait here too are no longer walking: they are not waited for.
  m_uiAwaiting += own;
  m_ended.notify_all();
  m_ended.wait(wait, [this] { return m_uiEnding == 0 && m_uiRunning == m_uiAwaiting; });
  m_uiAwaiting -= own;
}
