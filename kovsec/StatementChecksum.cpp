/*
 * Computes the keyed MD5 of a statement's data by feeding the key's first part, the data and the
 * key's remainder to one running state.
 */
#include "kovsec/StatementChecksum.h"

#include "kovsec/kovSecSetting.h"
#include "kovsec/md5.h"

#include <climits>
#include <cstring>

namespace {

// Where the data go between the constants: after the first two, before the last two.
const size_t kBeforeData = 15 + 7;

// md5_append takes an int length, so longer input goes in pieces of at most INT_MAX.
void append(md5_state_t* state, const void* bytes, size_t length) {
  const md5_byte_t* at = static_cast<const md5_byte_t*>(bytes);
  while (length > 0) {
    const size_t piece = length < static_cast<size_t>(INT_MAX) ? length : static_cast<size_t>(INT_MAX);
    md5_append(state, at, static_cast<int>(piece));
    at += piece;
    length -= piece;
  }
}

}  // namespace

// Read on the first call; later changes to the setting have no effect.
const MBasicString& StatementChecksum::key() {
  static const MBasicString value =
      kovSecSetting::read("KOV_STATEMENT_CHECKSUM_KEY", kovSecSetting::kBuiltInStatementChecksumKey);
  return value;
}

bool StatementChecksum::compute(const MBasicString& key, const void* data, size_t length, unsigned char out[kSize]) {
  std::memset(out, 0, kSize);
  // Null data are accepted with length 0, as for an empty statement.
  if (key.length() != kKeyLength || (data == nullptr && length > 0)) return false;
  md5_state_t state;
  md5_init(&state);
  append(&state, key.c_str(), kBeforeData);
  append(&state, data, length);
  append(&state, key.c_str() + kBeforeData, kKeyLength - kBeforeData);
  md5_finish(&state, out);
  return true;
}
