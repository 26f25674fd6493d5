// The part of the context that talks to the security service which checks statements:
// unlike a plain PrivContext, it can tell whether a statement's data are a bus message
// and whether its carried checksum is the one its data give. The context proxy derives
// from it.
#ifndef KOVSEC_PRIVVERIFYINGCONTEXT_H
#define KOVSEC_PRIVVERIFYINGCONTEXT_H

#include "kovsec/PrivContext.h"

class PrivVerifyingContext : public PrivContext {
 public:
  // 0 when the bytes begin with a bus message image (its own header gives its length),
  // with a copy of the message into *message when message is not null (the caller
  // destroys it); 1 otherwise. The replay byte is left alone.
  kovSecStatus verifySignature(const void* data, unsigned int length, __kovqvMsg** message,
                               unsigned char& replayed) override;
  // 0 when the two 16-byte checksums are equal, 1 otherwise (or when either is missing);
  // the replay flag is set to 0.
  kovSecStatus verifySignature(const void* data, unsigned int length, const unsigned char* expected,
                               const unsigned char* computed, unsigned char* replayed) override;
};

#endif
