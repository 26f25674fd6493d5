// Raising the errors of the message bodies whose description joins the catalogue text
// and a tail without a blank between them (bus and JMS library statuses, the invalid
// message format). Library-internal.
#ifndef MESSAGE_MMESSAGERAISE_H
#define MESSAGE_MMESSAGERAISE_H

#include "KovUtil/MException.h"
#include "kovqv.h"

// The exception of catalogue `code` whose description is the catalogue text directly
// followed by `tail`; file "S/" and the source's file name, as M_THROW gives it.
MException MJoinedException(const char* code, const MBasicString& tail, const char* file,
                            unsigned long line);

// A bus library failure: "QV Error:" directly followed by the library's status text.
#define M_THROW_QV(status) \
  throw MJoinedException(M_ERR_QV, kovqvStatus_GetText(status), __FILE__, __LINE__)

#endif
