// Fuzz target for the reader of the bus data form: the bytes are decoded as a received
// bus message, taken by a tree of each bus format, and read into a value with a fresh
// clone of the reader, as a subscriber reads what arrives; a top-level "^prefixList^"
// field stands for the prefix list the envelope would carry. Both settings of the
// Unicode flag and both accepted stampings (type 1 with format 10, and 0 with 0) are
// tried. A value that comes back is copied, written again with the bus writer and read
// once more.
//
// A raised MException is an answer, not a fault: the input only has to be handled
// without a crash, an over-read, undefined behaviour or a leak.

#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "data/MData.h"
#include "kovqv.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MTree.h"
#include "MessageFuzzSupport.h"
#include "QvFormClasses.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using message_fuzz::require;

std::unique_ptr<MData> readTree(const MTree& tree) {
  MDataQvDeserializer prototype;
  std::unique_ptr<MDataDeserializer> reader(prototype.clone());
  reader->setClassRegistry(&qvform_fuzz::sharedRegistry());
  if (!reader->isDeserializable(&tree)) return nullptr;
  return std::unique_ptr<MData>(reader->deserialize(&tree));
}

void exercise(kovqvMsg* msg, MMessageFormat format, short type, short representation) {
  try {
    MTree tree(format);
    tree.use_kovqvMsg("received", msg, 1);
    tree.setRepresentationType(type);
    tree.setRepresentationFormat(representation);
    MTree prefixes(M_YXQV_MESSAGE_FORMAT);
    if (tree.get(qvform_fuzz::kPrefixList, prefixes)) tree.setProperty(qvform_fuzz::kPrefixList, &prefixes);

    std::unique_ptr<MData> value = readTree(tree);
    if (!value) return;
    qvform_fuzz::touchText(value->toString());
    std::unique_ptr<MData> copy(value->clone(1));
    qvform_fuzz::touchText(copy->toString());

    MDataQvSerializer prototype;
    std::unique_ptr<MDataSerializer> writer(prototype.clone());
    writer->setClassRegistry(&qvform_fuzz::sharedRegistry());
    MTree again(M_YXQV_MESSAGE_FORMAT);
    writer->serialize(value.get(), again);
    std::unique_ptr<MData> reread = readTree(again);
    require(reread != nullptr, "what was written is read again");
    qvform_fuzz::touchText(reread->toString());
  } catch (const MException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  kovqvMsg* msg = message_fuzz::decode(data, size);
  if (msg == nullptr) return 0;
  for (unsigned char unicode : {0, 1}) {
    MApp::s_bIsUnicode = unicode;
    exercise(msg, M_YXQV_MESSAGE_FORMAT, 1, 10);
    exercise(msg, M_QV_MESSAGE_FORMAT, 0, 0);
  }
  MApp::s_bIsUnicode = 0;
  require(kovqvMsg_Destroy(msg) == KOVQV_OK, "destroyed");
  return 0;
}
