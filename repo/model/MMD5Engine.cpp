/*
 * Computes MD5 digests piece by piece and holds the results as plain comparable values. The engine
 * keeps the running count, state and block and leaves the arithmetic to MMD5Rounds. A caller
 * constructs an engine, passes its data to Update, calls Final, and then reads the digest.
 */
#include "repo/MMD5Engine.h"

#include "KovUtil/MMD5Rounds.h"

#include <cstring>

const MMD5Digest MMD5Digest::EmptyDigest;

MMD5Digest::MMD5Digest() { std::memset(bytes, 0, sizeof bytes); }

MMD5Digest::MMD5Digest(const MMD5Digest& other) { std::memcpy(bytes, other.bytes, sizeof bytes); }

MMD5Digest& MMD5Digest::operator=(const MMD5Digest& other) {
  // memcpy must not be given overlapping memory, so self-assignment is left out.
  if (&other != this) std::memcpy(bytes, other.bytes, sizeof bytes);
  return *this;
}

bool MMD5Digest::operator==(const MMD5Digest& other) const {
  return &other == this || std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

// The count and state have to be set before the first Update, which continues from them.
MMD5Engine::MMD5Engine() {
  InitState(count, state);
  std::memset(block, 0, sizeof block);
}

void MMD5Engine::InitState(uint32_t bits[2], uint32_t st[4]) { MMD5Rounds::InitState(bits, st); }

void MMD5Engine::Transform(uint32_t st[4], const uint32_t x[16]) { MMD5Rounds::Transform(st, x); }

void MMD5Engine::Update(const void* data, unsigned int length) { UpdateState(count, state, block, data, length); }

// Writes the result into digest, so the digest is meaningful only after this call.
void MMD5Engine::Final() { FinalState(count, state, block, StandardPaddingMarker, digest.bytes); }

void MMD5Engine::UpdateState(uint32_t count[2], uint32_t state[4], unsigned char block[64], const void* data,
                             unsigned int length) {
  MMD5Rounds::UpdateState(count, state, block, data, length);
}

void MMD5Engine::FinalState(uint32_t count[2], uint32_t state[4], unsigned char block[64], unsigned char marker,
                            unsigned char out[MMD5DigestSize]) {
  MMD5Rounds::FinalState(count, state, block, marker, out);
}
