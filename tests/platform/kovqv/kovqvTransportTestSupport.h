// Shared pieces of the bus layer's tests: an open library per test and a message
// with one integer field.
#ifndef KOVQV_TRANSPORT_TEST_SUPPORT_H
#define KOVQV_TRANSPORT_TEST_SUPPORT_H

#include "kovqv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

class OpenBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KOVQV_OK, kovqv_Open()); }
  void TearDown() override { EXPECT_EQ(KOVQV_OK, kovqv_Close()); }
};

inline kovqvMsg* makeMsg(const char* subject, int32_t n, const char* reply = nullptr) {
  kovqvMsg* m = nullptr;
  if (kovqvMsg_Create(&m) != KOVQV_OK) return nullptr;
  if (subject) kovqvMsg_SetSendSubject(m, subject);
  if (reply) kovqvMsg_SetReplySubject(m, reply);
  kovqvMsg_AddI32Ex(m, "n", n, 0);
  return m;
}

inline int32_t fieldN(const kovqvMsg* m) {
  int32_t v = -1;
  if (!m || kovqvMsg_GetI32Ex(m, "n", &v, 0) != KOVQV_OK) return -1;
  return v;
}

inline kovqv_status sendN(kovqvTransport t, const char* subject, int32_t n) {
  kovqvMsg* m = makeMsg(subject, n);
  kovqv_status s = kovqvTransport_Send(t, m);
  kovqvMsg_Destroy(m);
  return s;
}

// Dispatches the queue until `done` holds or the time is up.
template <class Pred>
bool dispatchUntil(kovqvQueue q, Pred done, double seconds = 5.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    kovqvQueue_TimedDispatch(q, 0.05);
  }
  return true;
}

#endif
