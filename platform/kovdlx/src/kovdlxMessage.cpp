/*
 * Implements the parts of a message that need more than a field access: copying, properties and
 * size. The copy constructor and the header's destination setters all go through `heldCopy`, so a
 * message never shares a destination object with the caller or another message. Properties sit in
 * a vector searched from the front, which keeps the order they were first set in.
 */
#include "kovdlxMessage.h"

namespace {

// Fixed part of every message: its type, priority and the lengths of what follows.
constexpr std::uint64_t kHeaderBytes = 16;
// Each length-prefixed item (text, property, header text) carries a 4-byte length.
constexpr std::uint64_t kLengthBytes = 4;
// A property also records its type.
constexpr std::uint64_t kTypeBytes = 1;

// An absent text counts nothing, while one that is present but empty still counts its 4-byte
// length.
std::uint64_t optionalTextBytes(const std::optional<std::string>& text) {
  return text ? kLengthBytes + text->size() : 0;
}

std::uint64_t destinationBytes(const std::unique_ptr<__kovdlxDestination>& d) {
  return d ? kLengthBytes + kTypeBytes + d->name.size() : 0;
}

}  // namespace

// `magic` is left out on purpose of the list and takes its default, so the copy is a valid handle
// in its own right.
__kovdlxMsg::__kovdlxMsg(const __kovdlxMsg& other)
    : type(other.type),
      text(other.text),
      properties(other.properties),
      correlationId(other.correlationId),
      messageId(other.messageId),
      encoding(other.encoding),
      priority(other.priority),
      destination(other.destination ? heldCopy(*other.destination) : nullptr),
      replyTo(other.replyTo ? heldCopy(*other.replyTo) : nullptr),
      delivery(other.delivery) {}

// The pointer leads into the vector, so appending another property can invalidate it.
const kovdlx::Property* __kovdlxMsg::findProperty(const std::string& name) const {
  for (const auto& entry : properties) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

void __kovdlxMsg::setProperty(const char* name, kovdlx::Property value) {
  for (auto& entry : properties) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  properties.emplace_back(name, std::move(value));
}

// A message with the text "hello" and a destination "orders" counts 16 + (4 + 5) + (4 + 1 + 6) =
// 36 bytes.
std::uint64_t __kovdlxMsg::byteSize() const {
  std::uint64_t size = kHeaderBytes + optionalTextBytes(text);
  for (const auto& entry : properties) {
    size += kLengthBytes + entry.first.size() + kTypeBytes + entry.second.byteSize();
  }
  size += optionalTextBytes(correlationId) + optionalTextBytes(messageId) + optionalTextBytes(encoding);
  size += destinationBytes(destination) + destinationBytes(replyTo);
  return size;
}

std::unique_ptr<__kovdlxDestination> __kovdlxMsg::heldCopy(const __kovdlxDestination& d) {
  auto copy = std::make_unique<__kovdlxDestination>(d);
  // The destination's copy constructor does not carry this flag over, so it is set on each copy;
  // without it `kovdlxDestination_Destroy` would accept an object the message owns.
  copy->heldByMessage = true;
  return copy;
}
