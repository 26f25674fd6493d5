// Owners for the library's handles, so a failing assertion cannot leak one.
#ifndef KOVDLX_TEST_SUPPORT_H
#define KOVDLX_TEST_SUPPORT_H

#include "kovdlx.h"

#include <gtest/gtest.h>

#include <string>

// Creates a text message, or adopts a handle obtained elsewhere, such as a copy or a received
// message. It cannot be copied, since two owners would destroy one handle twice.
struct OwnedMsg {
  __kovdlxMsg* handle = nullptr;
  OwnedMsg() { EXPECT_EQ(KOVDLX_OK, kovdlxTextMsg_Create(&handle)); }
  explicit OwnedMsg(__kovdlxMsg* adopted) : handle(adopted) {}
  OwnedMsg(const OwnedMsg&) = delete;
  OwnedMsg& operator=(const OwnedMsg&) = delete;
  ~OwnedMsg() {
    if (handle != nullptr) kovdlxMsg_Destroy(handle);
  }
  // Lends the handle to library calls; the owner still destroys it.
  operator __kovdlxMsg*() const { return handle; }
};

struct OwnedDestination {
  __kovdlxDestination* handle = nullptr;
  OwnedDestination(kovdlxDestinationType type, const char* name) {
    EXPECT_EQ(KOVDLX_OK, kovdlxDestination_Create(&handle, type, name));
  }
  OwnedDestination(const OwnedDestination&) = delete;
  OwnedDestination& operator=(const OwnedDestination&) = delete;
  ~OwnedDestination() {
    if (handle != nullptr) kovdlxDestination_Destroy(handle);
  }
  operator __kovdlxDestination*() const { return handle; }
};

inline int byteSize(__kovdlxMsg* m) {
  int size = -1;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetByteSize(m, &size));
  return size;
}

inline std::string textOf(__kovdlxMsg* m) {
  const char* text = nullptr;
  if (kovdlxTextMsg_GetText(m, &text) != KOVDLX_OK || text == nullptr) return "<none>";
  return text;
}

// Follows the same convention, and also shows numeric properties as text, such as 40000 as
// "40000".
inline std::string stringProperty(__kovdlxMsg* m, const char* name) {
  const char* value = nullptr;
  if (kovdlxMsg_GetStringProperty(m, name, &value) != KOVDLX_OK || value == nullptr) return "<none>";
  return value;
}

#endif  // KOVDLX_TEST_SUPPORT_H
