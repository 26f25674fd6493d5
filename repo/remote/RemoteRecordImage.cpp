// Node-list answers written as the byte image of their message, straight from the
// records: the fields in the order and the encoding the record writers' adds give them
// (RemoteRecords.cpp), without a message built and then encoded. A large listing costs
// a server the building and the encoding of thousands of nested records otherwise.
#include "repo/Remote.h"

#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/Node.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The bus's message encoding: a message is its u32 field count and its fields; a field
// is u8 type, u16 id (0 here), u16 name length (0xFFFF without a name), the name, u32
// count, u32 data length and the data; every integer big-endian. `ok` turns false for
// what the adds would refuse, and the writer then stops writing.
class ImageWriter {
 public:
  explicit ImageWriter(std::vector<uint8_t>& out) : out_(out), size_(0), ok_(true) {
    uint8_t* p = room(8);
    std::memcpy(p, "KVM1", 4);
  }

  bool ok() const { return ok_; }

  // The image's length in its header; the vector cut to it.
  bool finish() {
    if (!ok_ || size_ > std::numeric_limits<uint32_t>::max()) return false;
    put32(out_.data() + 4, static_cast<uint32_t>(size_));
    out_.resize(size_);
    return true;
  }

  // A message's start: where its field count goes, once end() knows it.
  size_t beginMessage(uint32_t level) {
    if (level > KOVQVMSG_MAX_DEPTH) ok_ = false;
    const size_t at = size_;
    room(4);
    return at;
  }
  void endMessage(size_t at, size_t fields) {
    if (fields > KOVQVMSG_MAX_FIELDS) ok_ = false;
    if (ok_) put32(out_.data() + at, static_cast<uint32_t>(fields));
  }

  // A nested message field; its data length is set by endNested with what came after.
  size_t beginNested(const char* name, size_t nameLength) {
    head(KOVQVMSG_MSG, name, nameLength);
    const size_t at = size_;
    if (uint8_t* p = room(8)) put32(p, 1);
    return at;
  }
  void endNested(size_t at) {
    if (!ok_) return;
    const size_t length = size_ - at - 8;
    if (length > std::numeric_limits<uint32_t>::max()) {
      ok_ = false;
      return;
    }
    put32(out_.data() + at + 4, static_cast<uint32_t>(length));
  }

  void i32(const char* name, size_t nameLength, int32_t value) {
    head(KOVQVMSG_I32, name, nameLength);
    if (uint8_t* p = room(12)) {
      put32(p, 1);
      put32(p + 4, 4);
      put32(p + 8, static_cast<uint32_t>(value));
    }
  }
  void i64(const char* name, size_t nameLength, int64_t value) {
    head(KOVQVMSG_I64, name, nameLength);
    if (uint8_t* p = room(16)) {
      put32(p, 1);
      put32(p + 4, 8);
      put32(p + 8, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
      put32(p + 12, static_cast<uint32_t>(value));
    }
  }
  // A text field with its NUL; a missing text is refused, as its add refuses it.
  void text(const char* name, size_t nameLength, const char* value) {
    if (value == nullptr) {
      ok_ = false;
      return;
    }
    const size_t length = std::strlen(value) + 1;
    if (length > std::numeric_limits<uint32_t>::max()) {
      ok_ = false;
      return;
    }
    head(KOVQVMSG_STRING, name, nameLength);
    if (uint8_t* p = room(8 + length)) {
      put32(p, 1);
      put32(p + 4, static_cast<uint32_t>(length));
      std::memcpy(p + 8, value, length);
    }
  }
  void refuse() { ok_ = false; }

 private:
  static void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  }

  // The next n bytes, the vector grown (by doubling) when they pass its end; null once
  // the writer stopped.
  uint8_t* room(size_t n) {
    if (!ok_) return nullptr;
    if (size_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, size_ + n + 256));
    uint8_t* p = out_.data() + size_;
    size_ += n;
    return p;
  }

  // Type, id and name; a null name is a field without one.
  void head(uint8_t type, const char* name, size_t nameLength) {
    if (name != nullptr && nameLength > KOVQVMSG_MAX_NAME) {
      ok_ = false;
      return;
    }
    const size_t named = name != nullptr ? nameLength : 0;
    if (uint8_t* p = room(5 + named)) {
      p[0] = type;
      put16(p + 1, 0);
      put16(p + 3, name != nullptr ? static_cast<uint16_t>(nameLength) : 0xFFFF);
      if (named != 0) std::memcpy(p + 5, name, named);
    }
  }

  std::vector<uint8_t>& out_;
  size_t size_;
  bool ok_;
};

template <size_t N>
constexpr size_t lengthOf(const char (&)[N]) {
  return N - 1;
}

// The pairs of a data record, as the record writer adds them.
void writeData(ImageWriter& out, const Data& data, uint32_t level) {
  const size_t at = out.beginMessage(level);
  size_t fields = 0;
  const int count = data.getNumValues();
  for (int i = 0; i < count && out.ok(); ++i) {
    const MAssociativeData* pair = data.getNthValue(i);
    if (pair == nullptr) continue;
    const char* name = pair->getName();
    const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    KovRepoData* value = pair->getData();
    if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
      out.text(name, nameLength, text->getAsString());
    } else if (const KovRepoInteger* number = KovRepoInteger::downCast(value)) {
      out.i32(name, nameLength, number->getAsInt());
    } else if (const Data* inner = Data::downCast(value)) {
      const size_t nested = out.beginNested(name, nameLength);
      writeData(out, *inner, level + 1);
      out.endNested(nested);
    } else if (KovRepoBinary::downCast(value) != nullptr) {
      out.refuse();  // left to the message's add
    } else if (KovRepoNull::downCast(value) != nullptr) {
      out.text(name, nameLength, Remote::NULL_GLOBAL_NAME);
    } else {
      continue;
    }
    ++fields;
  }
  out.endMessage(at, fields);
}

void writeNode(ImageWriter& out, const Node& node, unsigned char withData, uint32_t level) {
  const size_t at = out.beginMessage(level);
  size_t fields = 4;
  out.i32("id", lengthOf("id"), node.id);
  out.text("name", lengthOf("name"), node.getNodeNameStr());
  out.i32("pid", lengthOf("pid"), node.parentId);
  if (node.locker != nullptr && !node.locker->empty()) {
    out.text("lock", lengthOf("lock"), node.locker->c_str());
    ++fields;
  }
  out.i64("mod", lengthOf("mod"), static_cast<int64_t>(node.lastModified) * 1000);
  if (withData != 0 && node.data != nullptr) {
    const size_t nested = out.beginNested("data", lengthOf("data"));
    writeData(out, *node.data, level + 1);
    out.endNested(nested);
    ++fields;
  }
  out.endMessage(at, fields);
}

}  // namespace

bool Remote::nodeListAnswerImage(std::vector<uint8_t>& image, int context, int op, const char* name,
                                 const MList<Node*>* nodes, unsigned char withData) {
  try {
    image.clear();
    ImageWriter out(image);
    const size_t top = out.beginMessage(0);
    out.i32("context", lengthOf("context"), context);
    out.i32("op", lengthOf("op"), op);
    const size_t list = out.beginNested(name, name != nullptr ? std::strlen(name) : 0);
    const size_t listAt = out.beginMessage(1);
    size_t entries = 0;
    if (nodes != nullptr) {
      for (const Node* node : *nodes) {
        if (!out.ok()) break;
        ++entries;
        if (node == nullptr) {
          out.i32("null", lengthOf("null"), -1);
        } else {
          const size_t record = out.beginNested("n", lengthOf("n"));
          writeNode(out, *node, withData, 2);
          out.endNested(record);
        }
      }
    }
    out.endMessage(listAt, entries);
    out.endNested(list);
    out.endMessage(top, 3);
    return out.finish();
  } catch (const std::bad_alloc&) {
    return false;  // the message is built instead, with the bus's own account of memory
  }
}
