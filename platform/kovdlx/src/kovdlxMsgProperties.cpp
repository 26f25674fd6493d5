// Message properties and the enumeration of their names.

#include "kovdlx.h"
#include "kovdlxGuard.h"
#include "kovdlxMessage.h"

#include <memory>
#include <string>

using kovdlx::Property;
using kovdlx::validEnum;
using kovdlx::validMessage;

namespace {

// Treats null and the empty string alike, and tests for null first because the second test reads
// through the pointer.
bool validName(const char* name) { return name != nullptr && *name != '\0'; }

// Shared path of the typed setters: `make` builds the Property, and it runs only after both checks
// have passed, so a refused call creates no value. Nothing is caught here; an exception from
// `make` or the message travels up to the catch block of the exported function.
template <typename Make>
kovdlx_status setProperty(__kovdlxMsg* message, const char* name, Make make) {
  // The handle comes before the name, so a call with both wrong reports KOVDLX_INVALID_HANDLE.
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  if (!validName(name)) return KOVDLX_INVALID_ARG;
  message->setProperty(name, make());
  return KOVDLX_OK;
}

// Looks the property up; a failed lookup cannot allocate beyond the name's copy.
kovdlx_status findProperty(__kovdlxMsg* message, const char* name, const Property*& property) {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  if (!validName(name)) return KOVDLX_INVALID_ARG;
  // `property` is written only once both checks have passed, and is null when the name is not set,
  // which the next line turns into KOVDLX_NOT_FOUND.
  property = message->findProperty(name);
  return property != nullptr ? KOVDLX_OK : KOVDLX_NOT_FOUND;
}

}  // namespace

extern "C" kovdlx_status kovdlxMsg_SetBooleanProperty(__kovdlxMsg* message, const char* name, kovdlx_bool value) try {
  // Any value other than KOVDLX_FALSE is stored as true.
  return setProperty(message, name, [&] { return Property::ofBoolean(value != KOVDLX_FALSE); });
} catch (...) {
  // Stops every exception at the C boundary and reports it as a status; the other exported
  // functions end the same way.
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetByteProperty(__kovdlxMsg* message, const char* name, char value) try {
  // Whether plain char is signed depends on the platform; the cast makes the byte 0xFF read as -1
  // on each of them.
  return setProperty(message, name, [&] { return Property::ofByte(static_cast<signed char>(value)); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetShortProperty(__kovdlxMsg* message, const char* name, short value) try {
  return setProperty(message, name, [&] { return Property::ofShort(value); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetIntProperty(__kovdlxMsg* message, const char* name, int value) try {
  return setProperty(message, name, [&] { return Property::ofInt(value); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetLongProperty(__kovdlxMsg* message, const char* name, long long value) try {
  return setProperty(message, name, [&] { return Property::ofLong(value); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetFloatProperty(__kovdlxMsg* message, const char* name, float value) try {
  return setProperty(message, name, [&] { return Property::ofFloat(value); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetDoubleProperty(__kovdlxMsg* message, const char* name, double value) try {
  return setProperty(message, name, [&] { return Property::ofDouble(value); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetStringProperty(__kovdlxMsg* message, const char* name, const char* value) try {
  // Tested here because ofString builds a std::string from the pointer, which must not be null. It
  // precedes the handle check, so a null value on a bad handle gives KOVDLX_INVALID_ARG. An empty
  // string is a valid value.
  if (value == nullptr) return KOVDLX_INVALID_ARG;
  return setProperty(message, name, [&] { return Property::ofString(value); });
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetShortProperty(__kovdlxMsg* message, const char* name, short* value) try {
  if (value == nullptr) return KOVDLX_INVALID_ARG;
  const Property* property = nullptr;
  const kovdlx_status status = findProperty(message, name, property);
  if (status != KOVDLX_OK) return status;
  // asShort writes to `*value` only on success, so after any failure the caller's variable keeps
  // what it held.
  return property->asShort(*value);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Hands out a pointer into the stored property, not a copy, so the caller must not free it.
// Properties of every kind can be read this way.
extern "C" kovdlx_status kovdlxMsg_GetStringProperty(__kovdlxMsg* message, const char* name, const char** value) try {
  // Has to come first, as the next line clears the result through this pointer; later failures
  // then leave the caller with null.
  if (value == nullptr) return KOVDLX_INVALID_ARG;
  *value = nullptr;
  const Property* property = nullptr;
  const kovdlx_status status = findProperty(message, name, property);
  if (status != KOVDLX_OK) return status;
  *value = property->text().c_str();
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Copies the names, so properties set after this call do not show up in the enumeration. The
// caller owns the result and gives it back with kovdlxMsgEnum_Destroy.
extern "C" kovdlx_status kovdlxMsg_GetPropertyNames(__kovdlxMsg* message, __kovdlxMsgEnum** names) try {
  if (names == nullptr) return KOVDLX_INVALID_ARG;
  *names = nullptr;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // The unique_ptr owns the enumeration until it is complete: if copying a name throws, it is
  // freed and `*names` stays null.
  auto snapshot = std::make_unique<__kovdlxMsgEnum>();
  snapshot->names.reserve(message->properties.size());
  for (const auto& entry : message->properties) snapshot->names.push_back(entry.first);
  *names = snapshot.release();
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Returns one name per call and moves the cursor on. With two names, the first two calls yield
// them, and the third and later ones yield null with KOVDLX_OK while the cursor stays at 2. The
// strings belong to the enumeration.
extern "C" kovdlx_status kovdlxMsgEnum_GetNextName(__kovdlxMsgEnum* names, const char** name) try {
  if (name == nullptr) return KOVDLX_INVALID_ARG;
  *name = nullptr;
  if (!validEnum(names)) return KOVDLX_INVALID_HANDLE;
  // The end is "no name" with success: callers stop when no name comes back, and a
  // message without properties must enumerate cleanly.
  if (names->next < names->names.size()) *name = names->names[names->next++].c_str();
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsgEnum_Destroy(__kovdlxMsgEnum* names) try {
  if (!validEnum(names)) return KOVDLX_INVALID_HANDLE;
  // Also ends the life of the name pointers that kovdlxMsgEnum_GetNextName returned from this
  // enumeration.
  delete names;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}
