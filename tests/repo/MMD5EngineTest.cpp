/*
 * Checks MMD5Engine against known MD5 values, and checks how MMD5Digest copies and compares. The
 * md5 helper drives one engine through Update, Final and GetDigest in that order, and hex turns
 * the digest bytes into text for comparison. Running the same inputs with several piece sizes
 * shows that the split between Update calls has no effect on the result.
 */
#include "repo/MMD5Engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(const MMD5Digest& d) {
  std::string out;
  // Two hex digits and the terminating null.
  char two[3];
  for (unsigned char b : d.bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// A piece of 0 would never advance the loop. Empty text skips Update, so its digest comes from
// Final alone.
std::string md5(const std::string& text, size_t piece) {
  MMD5Engine engine;
  for (size_t at = 0; at < text.size(); at += piece) {
    // The minimum cuts the last piece: 80 characters in pieces of 63 go in as 63 and 17.
    engine.Update(text.data() + at, static_cast<unsigned int>(std::min(piece, text.size() - at)));
  }
  engine.Final();
  return hex(*engine.GetDigest());
}

TEST(MMD5EngineTest, RfcTestSuiteInOneGoAndInPiecesAcrossBlocks) {
  const struct {
    const char* input;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& row : suite) {
    SCOPED_TRACE(row.input);
    for (size_t piece : {size_t(1000), size_t(1), size_t(7), size_t(63)}) EXPECT_EQ(row.digest, md5(row.input, piece));
  }
  // 56 bytes need a second block for the length; a million 'a's cross many blocks.
  EXPECT_EQ("3b0c8ac703f828b04c6c197006d17218", md5(std::string(56, 'a'), 13));
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5(std::string(1000000, 'a'), 4099));
}

TEST(MMD5EngineTest, DigestIsZeroUntilFinalAndCopiesCompareByBytes) {
  MMD5Engine engine;
  engine.Update("abc", 3);
  EXPECT_TRUE(*engine.GetDigest() == MMD5Digest::EmptyDigest);
  engine.Final();
  MMD5Digest copy;
  copy = *engine.GetDigest();
  EXPECT_TRUE(copy == *engine.GetDigest());
  EXPECT_FALSE(copy == MMD5Digest::EmptyDigest);
}

}  // namespace
