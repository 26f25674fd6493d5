// The library's bus callbacks run listeners inside the bus layer's dispatch, which must
// not be unwound by an exception. MRunListeners parks a listener's MException for the
// thread's dispatching call, which raises it unchanged once the dispatch has returned
// (MRaiseParkedListenerException); any other exception is written to standard error and
// the event dropped.
#ifndef TRANSPORT_MBUSCALLBACK_H
#define TRANSPORT_MBUSCALLBACK_H

#include "KovUtil/MException.h"

#include <exception>
#include <functional>

void MRunListeners(const std::function<void()>& listeners);
// Raises the exception a listener left on this thread since the last call, if any.
void MRaiseParkedListenerException();

#endif
