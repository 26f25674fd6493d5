/*
 * Replaces global operators new and delete so that a test can make one chosen allocation fail.
 * failAfter arms a countdown, the operators new count it down, and the allocation that finds it at
 * zero fails; fired tells whether that happened. The state is per thread, so arming one thread
 * leaves the others allocating as usual.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

thread_local long tlsCountdown = -1;  // allocations to let through; -1: disarmed
thread_local bool tlsFired = false;
thread_local failing_alloc::Failure tlsHow = failing_alloc::Failure::BadAlloc;

// True when this allocation is the one to fail.
bool failNow() {
  if (tlsCountdown < 0) return false;
  // After failAfter(2), two allocations pass and the third finds 0, fails and leaves -1. It is
  // thus disarmed before the throw, so memory the exception itself needs is not refused too.
  if (tlsCountdown-- > 0) return false;
  tlsFired = true;
  return true;
}

void* allocate(std::size_t n) {
  if (failNow()) {
    if (tlsHow == failing_alloc::Failure::OtherException) throw std::runtime_error("injected failure");
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocateNothrow(std::size_t n) noexcept {
  if (failNow()) return nullptr;
  return std::malloc(n ? n : 1);
}

}  // namespace

namespace failing_alloc {

void failAfter(long skip, Failure how) {
  tlsHow = how;
  tlsFired = false;
  tlsCountdown = skip;
}

void disarm() { tlsCountdown = -1; }

bool fired() { return tlsFired; }

}  // namespace failing_alloc

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateNothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateNothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
