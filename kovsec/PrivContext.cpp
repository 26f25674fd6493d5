#include "kovsec/PrivContext.h"

#include "kovsec/PrivCredential.h"
#include "kovsec/kovSecGroup.h"

kovSecPassword* PrivContext::newkovSecPassword(const char* password) { return new PrivPassword(password); }

kovSecToken* PrivContext::newkovSecToken(const void* data, int length) { return new PrivToken(data, length); }

kovSecGroup* PrivContext::newkovSecGroup(const char* name) { return new PrivGroup(name); }

kovSecStatus PrivContext::verifySignature(const void*, unsigned int, __kovqvMsg**, unsigned char&) { return 8; }

kovSecStatus PrivContext::verifySignature(const void*, unsigned int, const unsigned char*, const unsigned char*,
                                          unsigned char*) {
  return 8;
}
