/*
 * Pins down the exact results of the Base64 coder and of the bucket hash. The encode and decode
 * helpers check the return code, copy the allocated output into a string and free it, so the
 * table-driven tests compare plain strings. The hash test works out the expected bucket for each
 * key type by hand, mostly with 503 buckets.
 */
#include "KovUtil/MBase64.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MHash.h"
#include "KovUtil/MHashable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string& in, int lineLen) {
  unsigned char* out = nullptr;
  int n = -1;
  EXPECT_EQ(1, MBase64::encode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()), &out,
                               n, lineLen));
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // The coder allocates the buffer with an array new and leaves it to the caller to free.
  delete[] out;
  return text;
}

std::string decode(const std::string& in) {
  unsigned char* out = nullptr;
  int n = -1;
  EXPECT_EQ(1, MBase64::decode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()), &out, n));
  // The output may not exceed three quarters of the input length, with a floor of 1 for very short
  // input: 4 characters allow 3 bytes, none allow 1.
  EXPECT_LE(n, static_cast<int>(in.size() * 3 / 4 > 0 ? in.size() * 3 / 4 : 1));
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  delete[] out;
  return bytes;
}

TEST(MBase64, Encode) {
  struct Case {
    std::string in;
    int lineLen;
    std::string out;
  };
  // Line length 6 breaks only after the second group, since groups of four are never split. Zero
  // and negative lengths give no line feeds, and an unfilled last line gets none either.
  const Case cases[] = {
      {"abc", 0, "YWJj"},
      {"ab", 0, "YWI="},
      {"a", 0, "YQ=="},
      {"", 0, ""},
      {"abcdef", 4, "YWJj\nZGVm\n"},  // a line feed after each group, the last included
      {"abcdef", 6, "YWJjZGVm\n"},
      {"abcdefg", 8, "YWJjZGVm\nZw=="},
      {"abcdef", -1, "YWJjZGVm"},
      {std::string("\0\xff\x80", 3), 0, "AP+A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(c.out, encode(c.in, c.lineLen));
  }
}

TEST(MBase64, DecodeIsLenientAndStopsAtPadding) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Characters outside the alphabet are skipped, and an unpadded partial group such as "YWJ"
  // yields nothing. In "Y=" the single digit 24 fills the top six bits of one byte: 24 * 4 = 96,
  // the backquote.
  const Case cases[] = {
      {"YW\nJj", "abc"},   {"YQ==", "a"},         {"YWI=", "ab"},   {"YWJ", ""},
      {"=YWJj", ""},       {"YWJj=ZGVm", "abc"},  {" Y W J j ", "abc"}, {"AP+A", std::string("\0\xff\x80", 3)},
      {"Y=", "`"},         {"", ""},              {"!!!!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, decode(c.in));
  }
  // Every byte value must survive a round trip, including the line feeds that encoding at length
  // 76 inserts.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(all, decode(encode(all, 76)));
}

struct OwnHash : MHashable {
  explicit OwnHash(unsigned int v) : value(v) {}
  unsigned int getHashVal() const override { return value; }
  unsigned int value;
};

TEST(MHash, BucketsByKeyType) {
  const MHash hash(503);
  // The upper and lower 16 bits are XORed before the modulus: 1 ^ 1 = 0.
  EXPECT_EQ(0u, hash.getHashIndex(0x00010001));
  EXPECT_EQ(0u, hash.getHashIndex(0u));
  EXPECT_EQ(0u, hash.getHashIndex(0x00010001u));
  EXPECT_EQ(0u, hash.getHashIndex(static_cast<const void*>(nullptr)));
  EXPECT_EQ(0u, hash.getHashIndex(reinterpret_cast<const void*>(0x00010001)));
  // 64-bit addresses fold both halves in.
  EXPECT_EQ(0u, hash.getHashIndex(reinterpret_cast<const void*>(0x0000000100000001ull)));
  EXPECT_EQ((0x1234u ^ 0xABCDu) % 503, hash.getHashIndex(0x1234ABCD));
  EXPECT_EQ(0u, hash.getHashIndex(-1));  // 0xFFFFFFFF folds to 0
  // 0xFFFFFFFE folds to 0xFFFF ^ 0xFFFE = 1.
  EXPECT_EQ(1u, hash.getHashIndex(-2));
  // A key's own hash is not folded; only its low 16 bits count. 0x5678 % 503 is 4, while folding
  // would give 382.
  EXPECT_EQ((0x5678u) % 503, hash.getHashIndex(OwnHash(0x12345678u)));

  EXPECT_EQ(0u, hash.getHashIndex(MBasicString("")));
  EXPECT_EQ(0u, MHash::elfHash(""));
  EXPECT_EQ(static_cast<unsigned int>('a'), MHash::elfHash("a"));
  // Each step shifts by four bits and adds the next character: 0x610 + 0x62 = 0x672.
  EXPECT_EQ((static_cast<unsigned int>('a') << 4) + 'b', MHash::elfHash("ab"));
  // A byte from 0x80 up adds its value minus 256.
  EXPECT_EQ((static_cast<unsigned int>('a') << 4) - 0x80u, MHash::elfHash("a\x80"));
  EXPECT_EQ(MHash::elfHash("a\x80") % 503, hash.getHashIndex(MBasicString("a\x80")));
  // The top nibble is folded back in and cleared.
  const unsigned int h = MHash::elfHash("abcdefghijklmnop");
  EXPECT_EQ(0u, h & 0xF0000000u);
  // A requested count of zero becomes one bucket, which keeps the modulus defined.
  EXPECT_EQ(1u, MHash(0).getBucketCount());
}

}  // namespace
