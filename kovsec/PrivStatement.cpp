/*
 * Holds a statement as copied data bytes plus header values, and decodes, checks and writes them
 * back. The constructor copies the data and computes their checksum; for the layouts that are
 * decoded, the derived class's constructor then runs one decode method, which fills in name,
 * properties, extra bytes and resource only if checkChecksum passes. A mismatch at that point is
 * silent and shows up when verify repeats the comparison. Decoding leaves the data and the carried
 * checksum untouched, so toBuffer can write both as they came.
 */
#include "kovsec/PrivStatement.h"

#include "kovqv.h"
#include "kovsec/PrivContext.h"
#include "kovsec/kovSecComm.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecResource.h"

#include <cstring>
#include <string>

namespace {

// Writes the low 32 bits of the time twice, most significant byte first, filling 8 bytes:
// 0x01020304 becomes 01 02 03 04 01 02 03 04.
void putTime(unsigned char* at, const MDateTimeStruct& time) {
  const uint32_t value = static_cast<uint32_t>(time.getMicroSeconds());
  for (int half = 0; half < 2; ++half) {
    for (int b = 0; b < 4; ++b) at[4 * half + b] = static_cast<unsigned char>(value >> (24 - 8 * b));
  }
}

// Walks the item layout without ever stepping outside the body: every read says whether
// it fitted, and a read that does not fit ends the decoding.
class ItemReader {
 public:
  // Every method keeps at <= size, so the unsigned size - at cannot wrap.
  ItemReader(const unsigned char* body, size_t size) : body(body), size(size), at(0) {}

  bool atEnd() const { return at >= size; }
  // A 4-byte big-endian length and that many bytes.
  bool entry(std::string& out) {
    if (size - at < 4) return false;
    const uint32_t count = (uint32_t{body[at]} << 24) | (uint32_t{body[at + 1]} << 16) |
                           (uint32_t{body[at + 2]} << 8) | uint32_t{body[at + 3]};
    // Subtracting from what is left, rather than adding count to at, keeps a length near 2^32 from
    // overflowing the test. With 6 bytes left and a count of 2 the entry just fits, and at moves
    // on by 6.
    if (size - at - 4 < count) return false;
    out.assign(reinterpret_cast<const char*>(body + at + 4), count);
    at += 4 + static_cast<size_t>(count);
    return true;
  }
  bool skip(size_t count) {
    if (size - at < count) return false;
    at += count;
    return true;
  }
  // An item is an entry followed by two spare bytes.
  bool item(std::string& out) { return entry(out) && skip(2); }
  // The service's lists go on while the next two bytes are both non-zero.
  bool more() const { return size - at >= 2 && body[at] != 0 && body[at + 1] != 0; }

 private:
  const unsigned char* body;
  size_t size;
  size_t at;
};

}  // namespace

// A null name is remembered in hasPrincipalName, so getPrincipalName can answer null rather than
// an empty text.
PrivStatement::PrivStatement(const char* prefixText, unsigned int length, const void* bytes, const char* name,
                             kovSecStatementType type, const MDateTimeStruct& stamp, const MDateTimeStruct& expires,
                             kovSecStatementIntegrity integrity, const kovSecResource* resourceIn,
                             PrivContext* contextIn, const unsigned char* carried)
    : prefix(std::string(prefixText != nullptr ? prefixText : "").substr(0, kMaxPrefix).c_str()),
      hasPrincipalName(name != nullptr),
      principalName(name),
      resource(nullptr),
      statementType(type),
      statementIntegrity(integrity),
      expiration(expires),
      timeStamp(stamp),
      context(contextIn),
      properties(nullptr),
      replayed(0) {
  if (bytes != nullptr && length > 0) {
    const unsigned char* first = static_cast<const unsigned char*>(bytes);
    data.assign(first, first + length);
  }
  // The new object's initial reference is the one held here, so only the context needs a reference
  // call.
  if (resourceIn != nullptr) resource = new PrivResource(resourceIn->getObject(), resourceIn->getOperation());
  kovSecBaseObject::reference(context);
  checksumMade = StatementChecksum::compute(data.data(), data.size(), checksum);
  // Must follow compute: a statement that brought no checksum carries the one just made.
  std::memcpy(carriedChecksum, carried != nullptr ? carried : checksum, sizeof carriedChecksum);
}

PrivStatement::~PrivStatement() {
  kovSecBaseObject::release(properties);
  kovSecBaseObject::release(resource);
  kovSecBaseObject::release(context);
}

// Returns 7 and leaves capacity alone when the buffer is null or too small; on success capacity
// becomes the bytes written. A 5-character prefix with 100 data bytes takes 140: prefix and zero
// byte at 0-5, type at 6, integrity at 7, times at 8-23, data at 24-123, checksum at 124-139. A
// change to this layout must also change kOverhead.
kovSecStatus PrivStatement::toBuffer(void* buffer, unsigned int& capacity) const {
  const unsigned int n = length();
  if (capacity < n || buffer == nullptr) return 7;
  capacity = n;
  unsigned char* at = static_cast<unsigned char*>(buffer);
  std::memcpy(at, prefix.c_str(), prefix.length() + 1);
  at += prefix.length() + 1;
  *at++ = static_cast<unsigned char>(statementType);
  *at++ = static_cast<unsigned char>(statementIntegrity | 0x10);
  putTime(at, timeStamp);
  putTime(at + 8, expiration);
  at += 16;
  if (!data.empty()) std::memcpy(at, data.data(), data.size());
  at += data.size();
  // What was issued goes back: the service checks an encrypted statement against it, and
  // a signed statement whose check failed stays one that fails.
  std::memcpy(at, carriedChecksum, StatementChecksum::kSize);
  return 0;
}

// The caller gets a reference of its own and must release it; a null resource is returned as null.
kovSecResource* PrivStatement::getResource() const {
  kovSecBaseObject::reference(resource);
  return resource;
}

kovSecProperties* PrivStatement::getProperties() const {
  kovSecBaseObject::reference(properties);
  return properties;
}

// The pointer leads into the statement's own storage, so it must not outlive the statement.
unsigned int PrivStatement::getExtraInfo(const void*& bytes, unsigned int& count) const {
  bytes = extraInfo.empty() ? nullptr : extraInfo.data();
  count = static_cast<unsigned int>(extraInfo.size());
  return count;
}

// Takes over the caller's reference instead of adding one, and gives up the one held before.
void PrivStatement::setResource(kovSecResource* newResource) {
  kovSecBaseObject::release(resource);
  resource = newResource;
}

void PrivStatement::setProperties(kovSecProperties* newProperties) {
  kovSecBaseObject::release(properties);
  properties = newProperties;
}

kovSecStatus PrivStatement::checkChecksum(unsigned char* replayedOut) {
  if (context == nullptr) return 8;
  const kovSecStatus status =
      context->verifySignature(internalBuffer(), bufLength(), carriedChecksum, checksum, replayedOut);
  // When no checksum could be made, checksum is all zeros and could equal a carried one by chance
  // or by copying, so a match is turned into failure.
  return status == 0 && !checksumMade ? 1 : status;
}

kovSecStatus PrivStatement::verify() {
  unsigned char unused = 0;
  const kovSecStatus status = checkChecksum(&unused);
  if (status != 0) return status;
  // The context is known to be non-null here, since checkChecksum answers 8 without one. The null
  // message argument asks only whether the data parse.
  return context->verifySignature(internalBuffer(), bufLength(), nullptr, replayed);
}

// Called from constructors, which cannot return a status: on a failed check it leaves the
// statement as constructed.
void PrivStatement::decodeMessageLayout(bool authorization) {
  unsigned char unused = 0;
  if (checkChecksum(&unused) != 0) return;
  kovqvMsg* raw = nullptr;
  if (context->verifySignature(internalBuffer(), bufLength(), &raw, replayed) != 0 || raw == nullptr) return;
  // Owns the message until the method returns, so the field pointers below are copied from while
  // it still exists.
  const MQvMsgOwner message = MQvMsgOwner::adopt(raw);

  uint32_t value = 0;
  // Each field is optional; a missing time keeps the value given to the constructor.
  if (kovqvMsg_GetU32Ex(raw, "timestamp", &value, 0) == KOVQV_OK) timeStamp.setMicroSeconds(value);
  if (kovqvMsg_GetU32Ex(raw, "expires", &value, 0) == KOVQV_OK) expiration.setMicroSeconds(value);
  kovqvMsgField field;
  if (kovqvMsg_GetFieldEx(raw, "name", &field, 0) == KOVQV_OK && field.type == KOVQVMSG_STRING) {
    hasPrincipalName = true;
    principalName = field.data.str;
  }
  kovqvMsg* props = nullptr;
  if (kovqvMsg_GetMsgEx(raw, "props", &props, 0) == KOVQV_OK) {
    kovSecProperties* set = nullptr;
    kovSecComm::propsMessageToProps(props, set);
    setProperties(set);
  }
  extraInfo.clear();
  if (kovqvMsg_GetFieldEx(raw, "extraInfo", &field, 0) == KOVQV_OK && field.type == KOVQVMSG_OPAQUE &&
      field.size > 0) {
    const unsigned char* bytes = static_cast<const unsigned char*>(field.data.buf);
    extraInfo.assign(bytes, bytes + field.size);
  }
  const char* object = nullptr;
  if (authorization && kovqvMsg_GetStringEx(raw, "object", &object, 0) == KOVQV_OK) {
    const char* operation = nullptr;
    // An object without an operation still makes a resource, with a null operation.
    if (kovqvMsg_GetStringEx(raw, "operation", &operation, 0) != KOVQV_OK) operation = nullptr;
    setResource(context->newkovSecResource(object, operation));
  }
}

// Reads the items in order and stops at the first that does not fit, keeping whatever was decoded
// before it.
void PrivStatement::decodeItemLayout(bool authorization) {
  unsigned char flag = 0;
  if (checkChecksum(&flag) != 0) return;
  // Here the flag comes from the checksum comparison, as this layout has no message to parse.
  replayed = flag;
  ItemReader reader(data.data(), data.size());
  std::string text;
  if (!reader.entry(text)) return;
  hasPrincipalName = true;
  // Going through c_str ends the name at its first zero byte. The section names below are compared
  // the same way, so "Properties" with a counted trailing zero still matches.
  principalName = text.c_str();
  if (!reader.skip(2) || !reader.item(text) || !reader.item(text)) return;

  while (!reader.atEnd()) {
    if (!reader.item(text)) return;
    if (std::strcmp(text.c_str(), "Properties") == 0) {
      kovSecProperties* set = kovSecContext::newkovSecProperties();
      // The statement takes the set before it is filled, so an early return keeps the pairs read
      // so far and leaks nothing. A second such section replaces the first set.
      setProperties(set);
      std::string name, value;
      do {
        if (!reader.entry(name) || !reader.entry(value) || !reader.skip(1)) return;
        set->setProperty(name.c_str(), value.c_str());
      } while (reader.more());
      if (!reader.skip(2)) return;
    } else if (std::strcmp(text.c_str(), "extraInfo") == 0) {
      do {
        if (!reader.entry(text)) return;
        // Each entry overwrites the one before, so the last one stays.
        extraInfo.assign(text.begin(), text.end());
      } while (reader.more());
      if (!reader.skip(2)) return;
    } else if (authorization && std::strcmp(text.c_str(), "resources") == 0) {
      std::string operation, object;
      do {
        // The operation comes before the object in the data, the reverse of the argument order
        // below. With several pairs, the last resource is the one kept.
        if (!reader.entry(operation) || !reader.entry(object) || !reader.skip(1)) return;
        setResource(context->newkovSecResource(object.c_str(), operation.c_str()));
      } while (reader.more());
      if (!reader.skip(2)) return;
    }
    // Any other section: its content is read as the next section's name.
  }
}
