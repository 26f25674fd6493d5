// Fuzz target for the reader of the XML data form: the bytes are the text body of a
// received tree, read into a value by a fresh clone of the reader as a subscriber reads
// what arrives, in both text modes, without and with schema checking. A value that comes
// back is printed, copied, written again with the XML writer and read once more.
//
// A raised MException is an answer, not a fault: the input only has to be handled
// without a crash, an over-read, undefined behaviour, a leak or a read outside it.

#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "data/MData.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "MessageFuzzSupport.h"
#include "XmlFormClasses.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "XML form fuzz check failed: %s\n", what);
    std::abort();
  }
}

void touchText(const MBasicString& text) {
  volatile size_t sum = 0;
  for (const char* p = text.c_str(); *p != 0; ++p) sum = sum + static_cast<unsigned char>(*p);
}

std::unique_ptr<MData> readTree(const MTree& tree, MClassRegistry& registry) {
  MDataXmlDeserializer prototype;
  std::unique_ptr<MDataDeserializer> reader(prototype.clone());
  reader->setClassRegistry(&registry);
  if (!reader->isDeserializable(&tree)) return nullptr;
  return std::unique_ptr<MData>(reader->deserialize(&tree));
}

void exercise(const std::vector<char>& text, bool checkSchemas) {
  MClassRegistry& registry = xmlform_fuzz::classes(checkSchemas).registry;
  try {
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    tree.setTextBody(text.data(), static_cast<unsigned>(text.size()));
    std::unique_ptr<MData> value = readTree(tree, registry);
    if (!value) return;
    touchText(value->toString());
    std::unique_ptr<MData> copy(value->clone(1));
    touchText(copy->toString());

    MDataXmlSerializer prototype;
    std::unique_ptr<MDataSerializer> writer(prototype.clone());
    writer->setClassRegistry(&registry);
    MTree again(M_XMLQV_MESSAGE_FORMAT);
    writer->serialize(value.get(), again);
    // What the writer makes of a value is read again without schema checking: a value
    // read unchecked need not satisfy its schemas.
    std::unique_ptr<MData> reread = readTree(again, xmlform_fuzz::classes(false).registry);
    require(reread != nullptr, "what was written is read again");
    touchText(reread->toString());
  } catch (const MException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  if (size > UINT32_MAX) return 0;
  // A copy of exactly the input, so that a read past its end is caught.
  const std::vector<char> text(data, data + size);
  for (unsigned char unicode : {0, 1}) {
    MApp::s_bIsUnicode = unicode;
    exercise(text, false);
    exercise(text, true);
  }
  MApp::s_bIsUnicode = 0;
  return 0;
}
