/*
 * Compares the library's MD5 with digests computed separately by independentDigest, where the
 * padding marker is a parameter. The reference is first checked against the published digests with
 * marker 0x80, and only then used to judge the library with MD5_PADDING_MARKER. The same messages
 * are fed in pieces of several sizes, since the split must not change the digest.
 */
#include "kovsec/IndependentMd5.h"
#include "kovsec/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Appends `piece` bytes at a time, the last piece being shorter. An empty message is never
// appended, so only init and finish run. `piece` must not be 0, or the loop would not advance.
std::string digestInPieces(const std::string& message, size_t piece) {
  md5_state_t state;
  md5_init(&state);
  for (size_t at = 0; at < message.size(); at += piece) {
    const size_t count = std::min(piece, message.size() - at);
    md5_append(&state, reinterpret_cast<const md5_byte_t*>(message.data() + at), static_cast<int>(count));
  }
  md5_byte_t digest[16];
  md5_finish(&state, digest);
  return hex(digest, 16);
}

const char* const kRfcSuite[][2] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Md5, TheReferenceDigestsAgreeWithRfc1321ForTheStandardMarker) {
  for (const auto& row : kRfcSuite) {
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(row[1], independentDigest(row[0], 0x80));
  }
}

TEST(Md5, DigestsUseTheStatementMarkerAndNoOtherDifference) {
  std::string longer;
  // The low byte of i * 7 covers zero and high values. Of the cuts taken from this text, 55 bytes
  // plus the marker and 8 count bytes fill one 64-byte block exactly, while 56 spill into a
  // second.
  for (int i = 0; i < 300; ++i) longer += static_cast<char>(i * 7);
  std::vector<std::string> messages;
  for (const auto& row : kRfcSuite) messages.push_back(row[0]);
  // Lengths around the block and padding boundaries.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) messages.push_back(longer.substr(0, n));
  messages.push_back(longer);
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.size());
    const std::string expected = independentDigest(message, MD5_PADDING_MARKER);
    // One more than the size gives a single append and stays above 0 for the empty message.
    EXPECT_EQ(expected, digestInPieces(message, message.size() + 1));
    for (size_t piece : {1u, 3u, 63u, 64u, 65u}) EXPECT_EQ(expected, digestInPieces(message, piece));
  }
  // The marker decides which claim holds: with 0x80 the published digests must come out, with
  // another value "abc" must not give its published digest.
  if (MD5_PADDING_MARKER == 0x80) {
    for (const auto& row : kRfcSuite) EXPECT_EQ(row[1], digestInPieces(row[0], 64));
  } else {
    EXPECT_NE(kRfcSuite[2][1], digestInPieces("abc", 64));
  }
}

TEST(Md5, ANegativeCountAppendsNothing) {
  md5_state_t state;
  md5_init(&state);
  // A negative count must leave the state alone; a change in the running length would alter the
  // final digest.
  md5_append(&state, reinterpret_cast<const md5_byte_t*>("abc"), -3);
  md5_append(&state, reinterpret_cast<const md5_byte_t*>("abc"), 3);
  md5_byte_t digest[16];
  md5_finish(&state, digest);
  EXPECT_EQ(independentDigest("abc", MD5_PADDING_MARKER), hex(digest, 16));
}
