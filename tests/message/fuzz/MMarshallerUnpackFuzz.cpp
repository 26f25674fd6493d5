// Fuzz target for the envelope reader: the bytes are decoded as a received bus message
// and unpacked into a tree of each bus format, as a consumer does with what arrives.
// A tree that comes out of it is walked, its properties and tracking record read, and
// its value read with the bus data form reader; its envelope is then written again and
// read once more.
//
// unpack must never raise for a bad envelope; only the tree's own failures (a bus error
// while copying, out of memory) may pass, so an MException is accepted but nothing else.

#include "KovUtil/MException.h"
#include "data/MData.h"
#include "kovqv.h"
#include "message/MDataQvDeserializer.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "MessageFuzzSupport.h"
#include "QvFormClasses.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using message_fuzz::require;

void exercise(kovqvMsg* msg, MMessageFormat format) {
  try {
    MMarshaller marshaller(0);
    MTree tree(format);
    const bool unpacked = marshaller.unpack(msg, tree);
    qvform_fuzz::touchText(marshaller.getError());
    qvform_fuzz::touchText(marshaller.getMessageGUID());
    if (!unpacked) return;
    qvform_fuzz::touchText(tree.toString());
    qvform_fuzz::touchText(tree.getTrackingInfo().toString());
    if (MNode* prefixes = tree.getProperty(qvform_fuzz::kPrefixList)) qvform_fuzz::touchText(prefixes->toString());

    MDataQvDeserializer reader;
    reader.setClassRegistry(&qvform_fuzz::sharedRegistry());
    if (reader.isDeserializable(&tree)) {
      try {
        std::unique_ptr<MData> value(reader.deserialize(&tree));
        if (value) qvform_fuzz::touchText(value->toString());
      } catch (const MException&) {
      }
    }

    kovqvMsg* again = nullptr;
    require(kovqvMsg_Create(&again) == KOVQV_OK, "an envelope to write");
    try {
      marshaller.pack(tree, again, tree.getMessageFormat());
      MTree reread(tree.getMessageFormat());
      require(marshaller.unpack(again, reread), "what was packed unpacks");
    } catch (const MException&) {
    }
    kovqvMsg_Destroy(again);
  } catch (const MException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  kovqvMsg* msg = message_fuzz::decode(data, size);
  if (msg == nullptr) return 0;
  exercise(msg, M_QV_MESSAGE_FORMAT);
  exercise(msg, M_YXQV_MESSAGE_FORMAT);
  exercise(msg, M_XMLQV_MESSAGE_FORMAT);
  require(kovqvMsg_Destroy(msg) == KOVQV_OK, "destroyed");
  return 0;
}
