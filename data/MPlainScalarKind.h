// The library's plain scalar classes by the kind a value stores (MObject::getClassID),
// for code that handles those classes without a virtual call: making, reading the
// class of, or dropping the values a record mostly holds.
#ifndef DATA_MPLAINSCALARKIND_H
#define DATA_MPLAINSCALARKIND_H

#include "metadata/MClassIdentifiers.h"

class MBool;
class MData;
class MDateTime;
class MInteger;
class MReal;
class MStringData;

// Names the class C to a visitor of MPlainScalarKind::visit.
template <class C>
struct MPlainScalarClass {
  typedef C Class;
};

struct MPlainScalarKind {
  // Calls `use` with MPlainScalarClass<C> for the class C that values of the stored kind
  // `kind` are of, or derive from: MBool, MInteger, MReal, MStringData or MDateTime;
  // with MPlainScalarClass<MData> for any other kind. A class derived from one of them
  // keeps its kind: `use` checks the exact class where that matters.
  template <class Use>
  static decltype(auto) visit(unsigned int kind, Use&& use) {
    switch (kind) {
      case M_CLASSID_BOOL: return use(MPlainScalarClass<MBool>());
      case M_CLASSID_INTEGER: return use(MPlainScalarClass<MInteger>());
      case M_CLASSID_REAL: return use(MPlainScalarClass<MReal>());
      case M_CLASSID_STRING_DATA: return use(MPlainScalarClass<MStringData>());
      case M_CLASSID_DATE_TIME: return use(MPlainScalarClass<MDateTime>());
      default: return use(MPlainScalarClass<MData>());
    }
  }
};

#endif
