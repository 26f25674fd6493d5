#include "kovsec/md5.h"

#include "KovUtil/MMD5Rounds.h"

#include <cstring>

// The rounds are the kit's MD5 rounds; only the first padding byte differs.

void md5_init(md5_state_t* state) {
  MMD5Rounds::InitState(state->count, state->abcd);
  std::memset(state->buf, 0, sizeof state->buf);
}

void md5_append(md5_state_t* state, const md5_byte_t* data, int count) {
  if (count <= 0) return;
  MMD5Rounds::UpdateState(state->count, state->abcd, state->buf, data, static_cast<unsigned int>(count));
}

void md5_finish(md5_state_t* state, md5_byte_t digest[16]) {
  MMD5Rounds::FinalState(state->count, state->abcd, state->buf, MD5_PADDING_MARKER, digest);
}
