// The one way the library raises a catalogue error.
//
// For a catalogue constant C (such as M_ERR_DATA_BAD_VALUE, whose text is its code) and
// a detail D, the exception carries C, the role and category the message bundle gives
// C, the description "<catalogue text> <D>", the file "S/" followed by the raising
// module's name (no folder, no extension), and the line of the raise.
//
// The module is the raising source file's unless the raise names another (M_THROW_FROM):
// code that raises for a caller, or for the body it works on, reports under that module.
// The status texts of the bus and JMS libraries, and the few other tails that complete a
// catalogue text, follow it directly, without the blank (M_THROW_JOINED).
#ifndef KOVUTIL_MRAISE_H
#define KOVUTIL_MRAISE_H

#include "KovUtil/MException.h"

// How the detail follows the catalogue text: after a blank (none when the detail is
// empty), directly, or after a blank that stays also for an empty detail (the texts
// that name a file or an encoding end in the blank when the name is empty).
enum class MRaiseJoin { Blank, Direct, BlankAlways };

// `module` is a source path or a bare module name; only its base name without extension
// is kept.
MException MCatalogueException(const char* code, const MBasicString& detail, const char* module,
                               unsigned long line, MRaiseJoin join = MRaiseJoin::Blank);

#define M_THROW_FROM(module, code, detail) throw MCatalogueException((code), (detail), (module), __LINE__)
#define M_THROW(code, detail) M_THROW_FROM(__FILE__, code, detail)
#define M_THROW_JOINED(code, tail) \
  throw MCatalogueException((code), (tail), __FILE__, __LINE__, MRaiseJoin::Direct)
#define M_THROW_NAMING(code, name) \
  throw MCatalogueException((code), (name), __FILE__, __LINE__, MRaiseJoin::BlankAlways)

#endif
