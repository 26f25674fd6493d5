// Fuzz target for what the kit does with a bus message that arrives from the network:
// the bytes are decoded (kovqvMsg_CreateFromBytes) and the message is taken by a tree of
// each bus format (1, 2 and 4), owned and borrowed. Then everything a receiving adapter
// may do with it is done: the text form, a full walk with the enumerator into nested
// trees, every typed read of every field found, copies of the tree and of its nodes, the
// text body and the tracking record.
//
// A raised MException is an answer, not a fault: the input only has to be handled
// without a crash, an over-read, undefined behaviour or a leak. The checks that do abort
// hold for any input: what the tree hands out agrees with the message behind it.

#include "KovUtil/MException.h"
#include "kovqv.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "MessageFuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using message_fuzz::require;

// Reads every byte, so that AddressSanitizer sees a block shorter than it claims.
void touch(const void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  volatile unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum = sum + bytes[i];
}

void touchText(const MBasicString& text) { touch(text.c_str(), std::strlen(text.c_str())); }

// Every typed read of the field `name` through the tree, as a reader that does not know
// the sender's types would try them.
void readTyped(const MTree& tree, const MBasicString& name) {
  short s = 0;
  int i = 0;
  long long ll = 0;
  unsigned short us = 0;
  unsigned int ui = 0;
  unsigned long long ull = 0;
  float f = 0;
  double d = 0;
  tree.get(name, s);
  tree.get(name, i);
  tree.get(name, ll);
  tree.get(name, us);
  tree.get(name, ui);
  tree.get(name, ull);
  tree.get(name, f);
  tree.get(name, d);
  MBasicString text;
  if (tree.get(name, text)) touchText(text);
  char* data = nullptr;
  int length = -1;
  if (tree.get(name, data, length)) {
    require(length >= 0, "opaque length");
    touch(data, static_cast<size_t>(length));
  } else {
    require(length == 0, "length 0 after a failed opaque read");
  }
  __kovqvMsg* nested = nullptr;
  if (tree.get(name, &nested)) require(nested != nullptr, "nested message");
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  tree.get(name, &field);

  try {
    MNode node;
    if (tree.get(name, node)) {
      touchText(node.toString());
      MNode again(node);
      require(again == node, "a node copy equals its source");
    }
  } catch (const MException&) {
  }
  for (MMessageFormat format : {M_YXQV_MESSAGE_FORMAT, M_XMLQV_MESSAGE_FORMAT}) {
    try {
      MTree sub(format);
      if (tree.get(name, sub)) {
        touchText(sub.toString());
        sub.getSize();
        const char* body = nullptr;
        unsigned length = 0;
        if (sub.getTextBody(body, length)) touch(body, length);
      }
    } catch (const MException&) {
    }
  }
}

void walk(MTree& tree, int depth);

// What an enumerator hands out: the node's own view of its field, a copy of it, the
// typed reads through the tree that holds it, and nested trees walked in turn.
void visit(MTree& owner, MNode* node, int depth) {
  const MBasicString name = node->getName();
  touchText(name);
  node->getType();
  node->getExtendedType();
  const unsigned size = node->getSize();
  const void* data = node->getData();
  const kovqvMsgField* field = node->get_kovqvMsgField();
  if (field != nullptr && data != nullptr &&
      (field->type == KOVQVMSG_OPAQUE || field->type == KOVQVMSG_STRING || field->type == KOVQVMSG_XML ||
       field->type == KOVQVMSG_ENCRYPTED)) {
    touch(field->data.buf, size);
  }
  try {
    touchText(node->toString());
  } catch (const MException&) {
  }
  if (MTree* sub = MTree::downCast(node)) {
    walk(*sub, depth + 1);
    try {
      MTree copy(*sub);
      touchText(copy.toString());
      MTree assigned(M_XMLQV_MESSAGE_FORMAT);
      assigned = *sub;
      touchText(assigned.toString());
      if (field != nullptr && field->type == KOVQVMSG_MSG) {
        MTree fromField(field);
        touchText(fromField.toString());
      }
    } catch (const MException&) {
    }
  } else {
    try {
      MNode copy(*node);
      touchText(copy.toString());
      if (field != nullptr) {
        MNode fromField(field);
        require(fromField == *node, "a node made from the field equals it");
      }
    } catch (const MException&) {
    }
  }
  readTyped(owner, name);
}

void walk(MTree& tree, int depth) {
  require(depth <= KOVQVMSG_MAX_DEPTH + 1, "nesting within the bus limit");
  touchText(tree.toString());
  tree.getSize();
  tree.isEmpty();
  const char* text = nullptr;
  unsigned length = 0;
  if (tree.getTextBody(text, length)) touch(text, length);

  std::unique_ptr<MTreeEnumerator> fields(tree.newEnumerator());
  uint32_t expected = 0;
  require(kovqvMsg_GetNumFields(tree.to_kovqvMsg(), &expected) == KOVQV_OK, "field count");
  uint32_t seen = 0;
  while (MNode* node = fields->next()) {
    ++seen;
    visit(tree, node, depth);
  }
  require(seen == expected, "the enumerator hands out every field");
  require(fields->next() == nullptr, "nothing after the last field");
  fields->reset();
  if (expected != 0) require(fields->next() != nullptr, "a reset starts again");
}

// The message under one tree of the format, then a copy and an assignment of it.
void exercise(kovqvMsg* msg, MMessageFormat format, unsigned char copy) {
  try {
    MTree tree(format);
    tree.use_kovqvMsg("received", msg, copy);
    require(tree.to_kovqvMsg() != nullptr, "the tree holds a message");
    walk(tree, 0);
    tree.print();

    MTree copied(tree);
    touchText(copied.toString());
    MTree assigned(M_QV_MESSAGE_FORMAT);
    assigned = tree;
    touchText(assigned.toString());

    MTrackingInfo tracking = tree.getTrackingInfo();
    touchText(tracking.toString());
    tree.setTrackingInfo(tracking);
  } catch (const MException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_fuzz::initializeOnce();
  kovqvMsg* msg = message_fuzz::decode(data, size);
  if (msg == nullptr) return 0;
  exercise(msg, M_QV_MESSAGE_FORMAT, 1);
  exercise(msg, M_YXQV_MESSAGE_FORMAT, 0);
  exercise(msg, M_XMLQV_MESSAGE_FORMAT, 1);
  require(kovqvMsg_Destroy(msg) == KOVQV_OK, "destroyed");
  return 0;
}
