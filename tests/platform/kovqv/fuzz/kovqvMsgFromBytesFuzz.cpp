// Fuzz target for the readers of outside message bytes: kovqvMsg_CreateFromBytes (byte
// images carried in fields) and the frame decoder behind it (decodeMessage).
//
// Beyond not crashing and not reading past the input, it checks that whatever decodes
// is canonical: encoding it again gives back exactly the bytes that were read, and a
// deep copy encodes the same. Every field is read back through its getters.

#include "kovqv.h"
#include "kovqvMsgInternal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kovqv fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Reads every field of m by index, then by name or id through the typed getters.
void walk(const kovqvMsg* m, int depth) {
  require(depth <= KOVQVMSG_MAX_DEPTH, "depth within the limit");
  uint32_t n = 0;
  require(kovqvMsg_GetNumFields(m, &n) == KOVQV_OK, "field count");
  kovqvMsgField f{};
  for (uint32_t i = 0; i < n; ++i) {
    require(kovqvMsg_GetFieldByIndex(m, &f, i) == KOVQV_OK, "field by index");
    kovqvMsgField again{};
    const kovqv_status s = kovqvMsg_GetFieldEx(m, f.name, &again, f.id);
    if (f.name == nullptr && f.id == 0) {
      require(s == KOVQV_INVALID_ARG, "no name, no id");
    } else {
      require(s == KOVQV_OK, "field found again by its name or id");
      require(again.type != KOVQVMSG_NONE, "a typed field");
    }
    const char* name = f.name;
    const uint16_t id = f.id;
    if (name == nullptr && id == 0) continue;
    int64_t i64;
    uint64_t u64;
    double f64;
    const char* text;
    const void* bytes;
    uint32_t size;
    kovqvMsg* sub;
    kovqvMsg_GetI64Ex(m, name, &i64, id);
    kovqvMsg_GetU64Ex(m, name, &u64, id);
    kovqvMsg_GetF64Ex(m, name, &f64, id);
    if (kovqvMsg_GetStringEx(m, name, &text, id) == KOVQV_OK) require(std::strlen(text) < 1u << 31, "text");
    if (kovqvMsg_GetOpaqueEx(m, name, &bytes, &size, id) == KOVQV_OK && size != 0) {
      volatile uint8_t last = static_cast<const uint8_t*>(bytes)[size - 1];
      (void)last;
    }
    if (kovqvMsg_GetMsgEx(m, name, &sub, id) == KOVQV_OK) walk(sub, depth + 1);
  }
  require(kovqvMsg_GetFieldByIndex(m, &f, n) == KOVQV_NOT_FOUND, "35 past the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // Copied, so that a read past the end is caught by AddressSanitizer also when the
  // caller's buffer is larger than `size`.
  std::vector<uint8_t> input(data, data + size);
  const uint8_t* in = input.data();

  kovqvMsg* m = nullptr;
  if (kovqvMsg_CreateFromBytes(&m, in, static_cast<uint32_t>(size)) == KOVQV_OK) {
    const uint32_t total = uint32_t(in[4]) << 24 | uint32_t(in[5]) << 16 | uint32_t(in[6]) << 8 | in[7];
    const void* bytes = nullptr;
    uint32_t n = 0;
    require(kovqvMsg_GetAsBytes(m, &bytes, &n) == KOVQV_OK, "encodes again");
    require(n == total && std::memcmp(bytes, in, n) == 0, "canonical: same bytes again");
    uint32_t byteSize = 0;
    require(kovqvMsg_GetByteSize(m, &byteSize) == KOVQV_OK && byteSize + 8 == n, "byte size");
    walk(m, 0);
    kovqvMsg* copy = nullptr;
    require(kovqvMsg_CreateCopy(m, &copy) == KOVQV_OK, "copy");
    require(kovqvMsg_GetAsBytes(copy, &bytes, &n) == KOVQV_OK, "copy encodes");
    require(n == total && std::memcmp(bytes, in, n) == 0, "copy encodes the same");
    require(kovqvMsg_Destroy(copy) == KOVQV_OK, "copy destroyed");
    require(kovqvMsg_Destroy(m) == KOVQV_OK, "destroyed");
  } else {
    require(m == nullptr, "no message after a failure");
  }

  // The same bytes as a bare message encoding, as the transport frames carry them.
  kovqvMsg* frame = nullptr;
  if (kovqv_internal::decodeMessage(in, size, &frame) == KOVQV_OK) {
    std::vector<uint8_t> out;
    require(kovqv_internal::encodeMessage(frame, out) == KOVQV_OK, "frame encodes again");
    require(out.size() == size && std::memcmp(out.data(), in, size) == 0, "canonical frame");
    require(kovqvMsg_Destroy(frame) == KOVQV_OK, "frame destroyed");
  } else {
    require(frame == nullptr, "no frame message after a failure");
  }
  return 0;
}
