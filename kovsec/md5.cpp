#include "kovsec/md5.h"

#include "repo/MMD5Engine.h"

#include <cstring>

// The rounds are the repository's MD5 engine; only the first padding byte differs.

void md5_init(md5_state_t* state) {
  MMD5Engine::InitState(state->count, state->abcd);
  std::memset(state->buf, 0, sizeof state->buf);
}

void md5_append(md5_state_t* state, const md5_byte_t* data, int count) {
  if (count <= 0) return;
  MMD5Engine::UpdateState(state->count, state->abcd, state->buf, data, static_cast<unsigned int>(count));
}

void md5_finish(md5_state_t* state, md5_byte_t digest[16]) {
  MMD5Engine::FinalState(state->count, state->abcd, state->buf, MD5_PADDING_MARKER, digest);
}
