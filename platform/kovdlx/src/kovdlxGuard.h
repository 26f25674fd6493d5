// The barrier every exported function runs its body behind: no C++ exception may
// cross into a C caller, and an allocation that fails is a status like any other.
#ifndef KOVDLX_GUARD_H
#define KOVDLX_GUARD_H

#include "kovdlx.h"

#include <new>
#include <stdexcept>

namespace kovdlx {

template <typename Body>
kovdlx_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KOVDLX_NO_MEMORY;
  } catch (const std::length_error&) {
    return KOVDLX_MSG_TOO_LARGE;
  } catch (...) {
    return KOVDLX_INTERNAL_ERROR;
  }
}

}  // namespace kovdlx

#endif  // KOVDLX_GUARD_H
