// The 16-byte checksum of a statement's data: the statement MD5 (md5.h, with its own
// padding marker) of four constants around the data, in this order: a 15-byte and a
// 7-byte constant, the data, a 23-byte and a 13-byte constant. Neither the prefix nor the
// header is covered.
//
// The constants are a secret shared with the security service, so they are one setting
// of the deployment, KOV_STATEMENT_CHECKSUM_KEY: the four joined in order (58 bytes). The
// value built into the library is the default for a deployment that sets none. A setting
// of another length cannot be split into the four: no checksum can then be made, and
// every check fails rather than pass statements it cannot check.
#ifndef KOVSEC_STATEMENTCHECKSUM_H
#define KOVSEC_STATEMENTCHECKSUM_H

#include "KovUtil/MBasicString.h"

#include <cstddef>

class StatementChecksum {
 public:
  static const size_t kSize = 16;
  static const size_t kKeyLength = 15 + 7 + 23 + 13;

  // The deployment's key, read once.
  static const MBasicString& key();
  // false, with `out` zeroed, when the key is not kKeyLength bytes long.
  static bool compute(const MBasicString& key, const void* data, size_t length, unsigned char out[kSize]);
  static bool compute(const void* data, size_t length, unsigned char out[kSize]) {
    return compute(key(), data, length, out);
  }
};

#endif
