// The MD5 message digest (RFC 1321), behind repository name hashes and the hashes of
// associative-list pair names.
#ifndef REPO_MMD5ENGINE_H
#define REPO_MMD5ENGINE_H

#include <cstdint>

static const int MMD5DigestSize = 16;

class MMD5Digest {
 public:
  MMD5Digest();
  MMD5Digest(const MMD5Digest& other);
  MMD5Digest& operator=(const MMD5Digest& other);
  bool operator==(const MMD5Digest& other) const;
  bool operator!=(const MMD5Digest& other) const { return !(*this == other); }

  unsigned char bytes[MMD5DigestSize];

  // Sixteen zero bytes: "no digest yet", not the digest of empty input.
  static const MMD5Digest EmptyDigest;
};

// One computation: Update any number of times, then Final once.
class MMD5Engine {
 public:
  MMD5Engine();

  void Update(const void* data, unsigned int length);
  void Final();
  // Sixteen zero bytes before Final().
  const MMD5Digest* GetDigest() const { return &digest; }

  static void Transform(uint32_t state[4], const uint32_t block[16]);

  // The same steps over a state that the caller keeps, with the first padding byte
  // given: the security statements' checksums begin their padding with a marker of
  // their own instead of the standard's.
  static const unsigned char StandardPaddingMarker = 0x80;
  static void InitState(uint32_t count[2], uint32_t state[4]);
  static void UpdateState(uint32_t count[2], uint32_t state[4], unsigned char block[64], const void* data,
                          unsigned int length);
  static void FinalState(uint32_t count[2], uint32_t state[4], unsigned char block[64], unsigned char marker,
                         unsigned char digest[MMD5DigestSize]);

 private:
  uint32_t count[2];  // message length in bits, low word first
  uint32_t state[4];
  unsigned char block[64];
  MMD5Digest digest;
};

#endif
