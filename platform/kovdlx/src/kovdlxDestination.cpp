// Destinations: a queue or a topic, by name.

#include "kovdlx.h"
#include "kovdlxDestinationImpl.h"
#include "kovdlxGuard.h"

#include <cstddef>
#include <cstring>
#include <string>

using kovdlx::validDestination;
using kovdlx::validDestinationType;

namespace {

// The type arrives as an int so that an out-of-range value can be refused before the cast to the
// enum. The output is cleared first and stays null if a check or the allocation fails.
kovdlx_status create(__kovdlxDestination** destination, int type, const char* name) {
  if (destination == nullptr) return KOVDLX_INVALID_ARG;
  *destination = nullptr;
  if (!validDestinationType(type) || name == nullptr || *name == '\0') return KOVDLX_INVALID_ARG;
  *destination = new __kovdlxDestination(static_cast<kovdlxDestinationType>(type), name);
  return KOVDLX_OK;
}

// wanted 0 accepts either type.
kovdlx_status destroy(__kovdlxDestination* destination, int wanted) {
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  // A queue passed to `kovdlxTopic_Destroy`, or a topic to `kovdlxQueue_Destroy`, is refused and
  // stays alive.
  if (wanted != 0 && destination->type != wanted) return KOVDLX_INVALID_DESTINATION;
  // A handle obtained from a message's destination or reply-to getter belongs to that message,
  // which deletes it itself; deleting it here would free it twice.
  if (destination->heldByMessage) return KOVDLX_NOT_PERMITTED;
  delete destination;
  return KOVDLX_OK;
}

// Shared by the three name getters; `wanted` 0 accepts either type. `size` counts the terminating
// null as well as the name.
kovdlx_status copyName(__kovdlxDestination* destination, int wanted, char* buffer, int size) {
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  if (buffer == nullptr || size <= 0) return KOVDLX_INVALID_ARG;
  // From here on a failure leaves an empty string in the buffer rather than its old contents. An
  // invalid handle returns earlier and leaves the buffer alone.
  buffer[0] = '\0';
  if (wanted != 0 && destination->type != wanted) return KOVDLX_INVALID_DESTINATION;
  const std::string& name = destination->name;
  // Equality is refused too, because the terminator needs a byte: "orders" has 6 characters, so a
  // size of 6 is too small and 7 fits. A name is never cut short.
  if (name.size() >= static_cast<std::size_t>(size)) return KOVDLX_BUFFER_TOO_SMALL;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return KOVDLX_OK;
}

}  // namespace

extern "C" kovdlx_status kovdlxDestination_Create(__kovdlxDestination** destination, kovdlxDestinationType type,
                                                  const char* name) try {
  return create(destination, type, name);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxDestination_Destroy(__kovdlxDestination* destination) try {
  return destroy(destination, 0);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// On failure `type` keeps its old value, so a caller has to check the status before using it.
extern "C" kovdlx_status kovdlxDestination_GetType(__kovdlxDestination* destination, kovdlxDestinationType* type) try {
  if (type == nullptr) return KOVDLX_INVALID_ARG;
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  *type = destination->type;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxDestination_GetName(__kovdlxDestination* destination, char* buffer, int size) try {
  return copyName(destination, 0, buffer, size);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueue_Create(__kovdlxDestination** queue, const char* name) try {
  return create(queue, KOVDLX_QUEUE, name);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Accepts queues only, where `kovdlxDestination_Destroy` takes either type.
extern "C" kovdlx_status kovdlxQueue_Destroy(__kovdlxDestination* queue) try {
  return destroy(queue, KOVDLX_QUEUE);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxQueue_GetQueueName(__kovdlxDestination* queue, char* buffer, int size) try {
  return copyName(queue, KOVDLX_QUEUE, buffer, size);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopic_Create(__kovdlxDestination** topic, const char* name) try {
  return create(topic, KOVDLX_TOPIC, name);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTopic_Destroy(__kovdlxDestination* topic) try {
  return destroy(topic, KOVDLX_TOPIC);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// A queue handle answers KOVDLX_INVALID_DESTINATION here and leaves the buffer empty.
extern "C" kovdlx_status kovdlxTopic_GetTopicName(__kovdlxDestination* topic, char* buffer, int size) try {
  return copyName(topic, KOVDLX_TOPIC, buffer, size);
} catch (...) {
  return kovdlx::exceptionStatus();
}
