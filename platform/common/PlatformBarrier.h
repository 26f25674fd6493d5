// The barrier behind every exported C function of the platform libraries: no C++
// exception may cross into a C caller, so each function's body sits in a
// function-try-block whose handler turns the exception into a status:
//
//   extern "C" kovqv_status kovqvQueue_Create(kovqvQueue* queue) try {
//     ...
//   } catch (...) {
//     return exceptionStatus();  // the library's own, built on platformExceptionStatus
//   }
//
// An allocation that fails is the library's out-of-memory status like any other;
// anything else is its internal-error status, and what the exception said goes to
// the library's error detail where it has one.
#ifndef PLATFORM_BARRIER_H
#define PLATFORM_BARRIER_H

#include <exception>
#include <new>
#include <stdexcept>

struct PlatformExceptionStatuses {
  int noMemory;  // std::bad_alloc
  int tooLarge;  // std::length_error: a size beyond what a container can hold
  int internal;  // anything else
};

// The status for the exception being handled; call it only from a catch handler.
// `detail` (or null) is given what the exception said, except for a lack of memory,
// where building the text could fail again.
inline int platformExceptionStatus(const PlatformExceptionStatuses& statuses,
                                   void (*detail)(const char* what) noexcept) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return statuses.noMemory;
  } catch (const std::length_error& e) {
    if (detail) detail(e.what());
    return statuses.tooLarge;
  } catch (const std::exception& e) {
    if (detail) detail(e.what());
    return statuses.internal;
  } catch (...) {
    if (detail) detail("an exception of unknown type");
    return statuses.internal;
  }
}

#endif  // PLATFORM_BARRIER_H
