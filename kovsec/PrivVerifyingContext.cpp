/*
 * Answers the two questions a statement's check asks of its context: whether the data parse as a
 * bus message, and whether two checksums computed beforehand agree.
 */
#include "kovsec/PrivVerifyingContext.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"
#include "kovsec/StatementChecksum.h"

#include <cstring>

kovSecStatus PrivVerifyingContext::verifySignature(const void* data, unsigned int length, __kovqvMsg** message,
                                                   unsigned char&) {
  kovqvMsg* made = nullptr;
  if (data == nullptr || kovqvMsg_CreateFromBytes(&made, data, length) != KOVQV_OK) return 1;
  // Adopting at once gives the message an owner on both paths; release hands it to the caller.
  MQvMsgOwner owner = MQvMsgOwner::adopt(made);
  // The caller that asks for the message owns it; otherwise it goes here.
  if (message != nullptr) *message = owner.release();
  return 0;
}

// Compares only; the data arguments are ignored.
kovSecStatus PrivVerifyingContext::verifySignature(const void*, unsigned int, const unsigned char* expected,
                                                   const unsigned char* computed, unsigned char* replayed) {
  if (replayed != nullptr) *replayed = 0;
  if (expected == nullptr || computed == nullptr) return 1;
  return std::memcmp(expected, computed, StatementChecksum::kSize) == 0 ? 0 : 1;
}
