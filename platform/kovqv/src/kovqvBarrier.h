// The bus library's side of the platform libraries' shared exception barrier (see
// PlatformBarrier.h): every exported function ends in a handler returning
// exceptionStatus().
#ifndef KOVQV_BARRIER_H
#define KOVQV_BARRIER_H

#include "PlatformBarrier.h"
#include "kovqv.h"

namespace kovqv_internal {

// KOVQV_NO_MEMORY for an allocation that failed; KOVQV_INTERNAL_ERROR for anything
// else, with what the exception said in the thread's error detail. Call it only from
// a catch handler.
kovqv_status exceptionStatus() noexcept;

}  // namespace kovqv_internal

#endif
