// What both message fuzz targets do before they look at an input.
#ifndef TESTS_MESSAGE_FUZZ_MESSAGEFUZZSUPPORT_H
#define TESTS_MESSAGE_FUZZ_MESSAGEFUZZSUPPORT_H

#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "kovqv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace message_fuzz {

// The catalogue, once per process; released at exit, so that a leak check of the
// replay sees only leaks of the inputs.
inline void initializeOnce() {
  static const bool ready = [] {
    MMessageBundle::initialize();
    MLanguageAbstraction::initializeErrorMessages();
    std::atexit([] { MMessageBundle::destroy(); });
    return true;
  }();
  (void)ready;
}

// A check that holds for any input: when it fails the target stops, naming the check.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "message fuzz check failed: %s\n", what);
    std::abort();
  }
}

// The input decoded as a received bus message, or null. The bytes are copied first, so
// that a read past the end is caught also when the caller's buffer is larger.
inline kovqvMsg* decode(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return nullptr;
  std::vector<uint8_t> input(data, data + size);
  kovqvMsg* msg = nullptr;
  if (kovqvMsg_CreateFromBytes(&msg, input.data(), static_cast<uint32_t>(size)) != KOVQV_OK) return nullptr;
  return msg;
}

}  // namespace message_fuzz

#endif
