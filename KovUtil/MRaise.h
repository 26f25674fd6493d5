// The one way the library raises a catalogue error.
//
// For a catalogue constant C (such as M_ERR_DATA_BAD_VALUE, whose text is its code) and
// a detail D, the exception carries C, the role and category the message bundle gives
// C, the description "<catalogue text> <D>", the file "S/" followed by the raising
// module's name (no folder, no extension), and the line of the raise.
#ifndef KOVUTIL_MRAISE_H
#define KOVUTIL_MRAISE_H

#include "KovUtil/MException.h"

MException MCatalogueException(const char* code, const MBasicString& detail, const char* file,
                               unsigned long line);

#define M_THROW(code, detail) throw MCatalogueException((code), (detail), __FILE__, __LINE__)

#endif
