// Fuzz target for the tracking record a receiving adapter reads off a message from the
// network: the bytes are decoded (kovqvMsg_CreateFromBytes), and a record is made over
// the "^tracking^" message nested in it and over the whole message (a peer may send any
// layout). Every read of the record is done, then a copy gets an entry of its own, as
// the adapter adds its application info before passing the record on.
//
// A raised MException is an answer, not a fault; the checks that abort hold for any
// input.

#include "KovUtil/MException.h"
#include "kovqv.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "MessageFuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using message_fuzz::require;

std::string text(const MBasicString& s) { return std::string(s.c_str(), std::strlen(s.c_str())); }

// The layout adapters write: the string "^id^" first, then string entries whose ids
// count up from 1. Of such a record the reads have to give back exactly what was sent.
bool wellFormed(kovqvMsg* msg) {
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(msg, &count) != KOVQV_OK || count == 0 || count > UINT16_MAX) return false;
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    std::memset(&field, 0, sizeof(field));
    if (kovqvMsg_GetFieldByIndex(msg, &field, i) != KOVQV_OK || field.type != KOVQVMSG_STRING) return false;
    if (i == 0 && (field.name == nullptr || std::strcmp(field.name, "^id^") != 0)) return false;
    if (field.id != i) return false;
  }
  return true;
}

void readRecord(const MTrackingInfo& record) {
  text(record.getTrackingId());
  const unsigned count = record.getApplicationInfoCount();
  for (unsigned i = 0; i <= count + 1; ++i) text(record.getApplicationInfo(i));
  text(record.toString());
  record.getNumBytes();
}

void exercise(kovqvMsg* msg) {
  try {
    MTrackingInfo record(msg);
    readRecord(record);

    MTrackingInfo passedOn(record);
    passedOn.addApplicationInfo("adapter");
    readRecord(passedOn);
    if (wellFormed(msg)) {
      require(passedOn.getApplicationInfoCount() == record.getApplicationInfoCount() + 1, "one entry more");
      require(text(passedOn.toString()) == text(record.toString()) + "adapter#", "the entry comes last");
    }

    MTrackingInfo assigned("X");
    assigned = passedOn;
    require(text(assigned.toString()) == text(passedOn.toString()), "an assigned record reads the same");

    // The record as a tree carries it to the next adapter.
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    tree.setTrackingInfo(record);
    require(text(tree.getTrackingInfo().toString()) == text(record.toString()), "the tree keeps the record");
  } catch (const MException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  kovqvMsg* msg = message_fuzz::decode(data, size);
  if (msg == nullptr) return 0;
  kovqvMsg* tracking = nullptr;
  if (kovqvMsg_GetMsgEx(msg, "^tracking^", &tracking, 0) == KOVQV_OK) exercise(tracking);
  exercise(msg);
  require(kovqvMsg_Destroy(msg) == KOVQV_OK, "destroyed");
  return 0;
}
