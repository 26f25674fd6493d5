// The message object behind a __kovdlxMsg handle. The sending side of the library
// fills the headers that only a send can give (message id, destination) through it.
#ifndef KOVDLX_MESSAGE_H
#define KOVDLX_MESSAGE_H

#include "kovdlx.h"
#include "kovdlxDestinationImpl.h"
#include "kovdlxProperty.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovdlx {
struct Delivery;
}

struct __kovdlxMsg {
  static constexpr std::uint32_t kMagic = 0x4b4d5347;  // "KMSG"
  static constexpr int kDefaultPriority = 4;

  __kovdlxMsg() = default;
  __kovdlxMsg(const __kovdlxMsg& other);  // a deep copy, destinations included
  __kovdlxMsg& operator=(const __kovdlxMsg&) = delete;
  ~__kovdlxMsg() { magic = 0; }

  const kovdlx::Property* findProperty(const std::string& name) const;
  // Replaces a property of the same name in its place, or appends a new one.
  void setProperty(const char* name, kovdlx::Property value);

  void setDestination(const __kovdlxDestination& d) { destination = heldCopy(d); }
  void setReplyTo(const __kovdlxDestination& d) { replyTo = heldCopy(d); }

  // Computed from the content alone, so a message and its copy agree, and the kit can
  // tell an untouched message by its size.
  std::uint64_t byteSize() const;

  std::uint32_t magic = kMagic;
  kovdlxMsgType type = KOVDLX_TEXT_MESSAGE;
  std::optional<std::string> text;
  std::vector<std::pair<std::string, kovdlx::Property>> properties;  // in the order first set
  std::optional<std::string> correlationId;
  std::optional<std::string> messageId;
  std::optional<std::string> encoding;
  int priority = kDefaultPriority;
  std::unique_ptr<__kovdlxDestination> destination;
  std::unique_ptr<__kovdlxDestination> replyTo;
  // How a received message is acknowledged; shared by its copies, so acknowledging any
  // of them acknowledges the delivery. Null for a message that needs no acknowledgement.
  std::shared_ptr<kovdlx::Delivery> delivery;

 private:
  static std::unique_ptr<__kovdlxDestination> heldCopy(const __kovdlxDestination& d);
};

struct __kovdlxMsgEnum {
  static constexpr std::uint32_t kMagic = 0x4b454e4d;  // "KENM"

  ~__kovdlxMsgEnum() { magic = 0; }

  std::uint32_t magic = kMagic;
  std::vector<std::string> names;
  std::size_t next = 0;
};

namespace kovdlx {

inline bool validMessage(const __kovdlxMsg* m) { return m != nullptr && m->magic == __kovdlxMsg::kMagic; }
inline bool validEnum(const __kovdlxMsgEnum* e) { return e != nullptr && e->magic == __kovdlxMsgEnum::kMagic; }

}  // namespace kovdlx

#endif  // KOVDLX_MESSAGE_H
