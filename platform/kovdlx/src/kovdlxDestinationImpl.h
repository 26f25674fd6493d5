// The destination object behind a __kovdlxDestination handle.
#ifndef KOVDLX_DESTINATION_IMPL_H
#define KOVDLX_DESTINATION_IMPL_H

#include "kovdlx.h"

#include <cstdint>
#include <string>
#include <utility>

struct __kovdlxDestination {
  // Tells a destination apart from another kind of handle passed through void*, as a
  // directory lookup hands its results out.
  static constexpr std::uint32_t kMagic = 0x4b445354;  // "KDST"

  __kovdlxDestination(kovdlxDestinationType t, std::string n) : type(t), name(std::move(n)) {}
  __kovdlxDestination(const __kovdlxDestination& other) : type(other.type), name(other.name) {}
  __kovdlxDestination& operator=(const __kovdlxDestination&) = delete;
  ~__kovdlxDestination() { magic = 0; }

  std::uint32_t magic = kMagic;
  kovdlxDestinationType type;
  std::string name;
  // Set on the copies a message keeps; their owner is the message, not the caller.
  bool heldByMessage = false;
  // Set on the objects a session made for its temporary destinations, which deleting
  // the destination may free; a copy names the destination and is an ordinary object.
  bool temporary = false;
};

namespace kovdlx {

inline bool validDestination(const __kovdlxDestination* d) {
  return d != nullptr && d->magic == __kovdlxDestination::kMagic;
}

inline bool validDestinationType(int type) { return type == KOVDLX_QUEUE || type == KOVDLX_TOPIC; }

}  // namespace kovdlx

#endif  // KOVDLX_DESTINATION_IMPL_H
