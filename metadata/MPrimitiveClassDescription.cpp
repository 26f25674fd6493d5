/*
 * Keeps one process-wide set of built-in scalar descriptions and decides which data values fit
 * them. A table ties each static slot to a full name, a class identifier and a size;
 * initializeStatics walks it to build what is missing, and cleanupStatics walks it to free the
 * objects and reset the slots. Validation depends on the identifier assigned there after
 * construction, because it selects the rule in kindFits. isValidData and isValidOwnData share
 * those rules and differ in where the value's class and the size check come from.
 */
#include "metadata/MPrimitiveClassDescription.h"

#include "KovUtil/MHeap.h"
#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MRestrictedSizeClassDescription.h"

const char* const MPrimitiveClassDescription::s_pcClassName = "MPrimitiveClassDescription";

// Null marks a slot as not built, which both initializeStatics and cleanupStatics test. These are
// constant initializers, so the slots are null before any dynamic initialization runs.
MPrimitiveClassDescription* MPrimitiveClassDescription::m_char = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_string = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_boolean = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_i1 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_byte = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_i2 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_i4 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_i8 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_ui1 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_ui2 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_ui4 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_ui8 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_r4 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_r8 = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_binary = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_fixed = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_any = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_dateTime = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_date = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_time = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_interval = nullptr;
MPrimitiveClassDescription* MPrimitiveClassDescription::m_assocList = nullptr;

namespace {

struct SharedPrimitive {
  // The address of the static pointer rather than its value, so the constant table can exist while
  // the slots are still null and be used to fill them later.
  MPrimitiveClassDescription** slot;
  const char* fullName;
  unsigned int classId;
  // Signed so that a row can hold unlimited (-1); the constructor converts it. The "char.1" row's
  // value is not read, since initializeStatics builds that one without a size argument.
  int maximumSize;
};

// Building and freeing order; "char.1" is a restricted description built apart.
const SharedPrimitive kShared[] = {
    {&MPrimitiveClassDescription::m_char, "/kovra/public/scalar/yx/char.1", M_CLASSID_PRIMITIVE_CHAR, 1},
    {&MPrimitiveClassDescription::m_string, "/kovra/public/scalar/yx/string", M_CLASSID_PRIMITIVE_STRING,
     MPrimitiveClassDescription::unlimited},
    {&MPrimitiveClassDescription::m_boolean, "/kovra/public/scalar/yx/boolean", M_CLASSID_PRIMITIVE_BOOLEAN, 1},
    {&MPrimitiveClassDescription::m_i1, "/kovra/public/scalar/yx/i1", M_CLASSID_PRIMITIVE_I1, 1},
    {&MPrimitiveClassDescription::m_byte, "/kovra/public/scalar/yx/byte", M_CLASSID_PRIMITIVE_BYTE, 1},
    {&MPrimitiveClassDescription::m_i2, "/kovra/public/scalar/yx/i2", M_CLASSID_PRIMITIVE_I2, 2},
    {&MPrimitiveClassDescription::m_i4, "/kovra/public/scalar/yx/i4", M_CLASSID_PRIMITIVE_I4, 4},
    {&MPrimitiveClassDescription::m_i8, "/kovra/public/scalar/yx/i8", M_CLASSID_PRIMITIVE_I8, 8},
    {&MPrimitiveClassDescription::m_ui1, "/kovra/public/scalar/yx/ui1", M_CLASSID_PRIMITIVE_UI1, 1},
    {&MPrimitiveClassDescription::m_ui2, "/kovra/public/scalar/yx/ui2", M_CLASSID_PRIMITIVE_UI2, 2},
    {&MPrimitiveClassDescription::m_ui4, "/kovra/public/scalar/yx/ui4", M_CLASSID_PRIMITIVE_UI4, 4},
    {&MPrimitiveClassDescription::m_ui8, "/kovra/public/scalar/yx/ui8", M_CLASSID_PRIMITIVE_UI8, 8},
    {&MPrimitiveClassDescription::m_r4, "/kovra/public/scalar/yx/r4", M_CLASSID_PRIMITIVE_R4, 4},
    {&MPrimitiveClassDescription::m_r8, "/kovra/public/scalar/yx/r8", M_CLASSID_PRIMITIVE_R8, 8},
    {&MPrimitiveClassDescription::m_binary, "/kovra/public/scalar/yx/binary", M_CLASSID_PRIMITIVE_BINARY,
     MPrimitiveClassDescription::unlimited},
    {&MPrimitiveClassDescription::m_fixed, "/kovra/public/scalar/yx/fixed", M_CLASSID_PRIMITIVE_FIXED,
     MPrimitiveClassDescription::unlimited},
    {&MPrimitiveClassDescription::m_any, "/kovra/public/scalar/yx/any", M_CLASSID_PRIMITIVE_ANY,
     MPrimitiveClassDescription::unlimited},
    {&MPrimitiveClassDescription::m_dateTime, "/kovra/public/scalar/yx/dateTime", M_CLASSID_PRIMITIVE_DATE_TIME, 12},
    {&MPrimitiveClassDescription::m_date, "/kovra/public/scalar/yx/date", M_CLASSID_PRIMITIVE_DATE, 12},
    {&MPrimitiveClassDescription::m_time, "/kovra/public/scalar/yx/time", M_CLASSID_PRIMITIVE_TIME, 12},
    {&MPrimitiveClassDescription::m_interval, "/kovra/public/scalar/yx/interval", M_CLASSID_PRIMITIVE_INTERVAL, 12},
    {&MPrimitiveClassDescription::m_assocList, "/kovra/public/scalar/yx/assocList", M_CLASSID_PRIMITIVE_ASSOC_LIST,
     MPrimitiveClassDescription::unlimited},
};
}  // namespace

// The cast turns -1 into the largest unsigned value, so a plain <= between two bounds treats an
// unbounded class as the widest one.
MPrimitiveClassDescription::MPrimitiveClassDescription(const MBasicString& name, MClassRegistry* registry,
                                                       MMetaDescription* owner, int maximumSize)
    : MBaseClassDescription(name, registry, owner), m_uiMaximumSize(static_cast<unsigned int>(maximumSize)) {
  try {
    setSystemDefined(1);
  } catch (...) {
    // When a constructor throws, the class's own destructor does not run, so this call has to be
    // made here, while the base part still exists.
    abandonRegistration();
    throw;
  }
}

MPrimitiveClassDescription::~MPrimitiveClassDescription() {}

namespace {
// Whether a value of kind `valueId` fits the primitive class `ownId`; `valueClassId` is
// the id of the value's class (0 without one) and `fitsSize` weighs the bound of the
// value's class against the class's own.
template <class FitsSize>
bool kindFits(unsigned int ownId, unsigned int valueId, unsigned int valueClassId, bool hasClass,
              const FitsSize& fitsSize) {
  // ownId picks the rule, valueId is the kind of the data object and valueClassId the class it
  // belongs to. For i4, an integer whose class has bound 2 fits because 2 <= 4, while one with
  // bound 8 is refused.
  switch (ownId) {
    case M_CLASSID_PRIMITIVE_I1:
    case M_CLASSID_PRIMITIVE_I2:
    case M_CLASSID_PRIMITIVE_I4:
    case M_CLASSID_PRIMITIVE_I8:
    case M_CLASSID_PRIMITIVE_UI1:
    case M_CLASSID_PRIMITIVE_UI2:
    case M_CLASSID_PRIMITIVE_UI4:
    case M_CLASSID_PRIMITIVE_UI8:
      // Only kind and bound count, not the sign: an integer of class i4 fits ui4, since 4 <= 4.
      // The bound is compared only once the kind matches.
      return valueId == M_CLASSID_INTEGER && fitsSize();
    case M_CLASSID_PRIMITIVE_R4:
    case M_CLASSID_PRIMITIVE_R8:
      // Reals go by the value's class instead of its kind, and the two widths are interchangeable:
      // an r8 value fits r4 and the reverse.
      return valueClassId == M_CLASSID_PRIMITIVE_R4 || valueClassId == M_CLASSID_PRIMITIVE_R8;
    case M_CLASSID_PRIMITIVE_STRING:
    case M_CLASSID_PRIMITIVE_BOOLEAN:
    case M_CLASSID_PRIMITIVE_BYTE:
    case M_CLASSID_PRIMITIVE_DATE_TIME:
    case M_CLASSID_PRIMITIVE_DATE:
    case M_CLASSID_PRIMITIVE_TIME:
    case M_CLASSID_PRIMITIVE_INTERVAL:
    case M_CLASSID_PRIMITIVE_ASSOC_LIST:
      // These need the very same class identifier and ignore sizes. hasClass keeps the placeholder
      // 0 of a value without a class from taking part in the comparison.
      return hasClass && valueClassId == ownId;
    case M_CLASSID_PRIMITIVE_BINARY:
      // The right kind with some class is enough; no bound is weighed, and the same holds for
      // fixed-point values below.
      return valueId == M_CLASSID_BINARY && hasClass;
    case M_CLASSID_PRIMITIVE_FIXED:
      return valueId == M_CLASSID_FIXED && hasClass;
    case M_CLASSID_PRIMITIVE_ANY:
      // Holds even for a value without a class; null data never gets here, as both callers refuse
      // it first.
      return true;
    case M_CLASSID_PRIMITIVE_CHAR:
      return valueId == M_CLASSID_CHAR && fitsSize();
    default:
      return false;
  }
}
}  // namespace

bool MPrimitiveClassDescription::isValidData(const MData* data) const {
  if (data == nullptr) return false;
  // A value without a class fits only "any".
  const MBaseClassDescription* valueClass = data->getClassDescription();
  const unsigned int valueClassId = valueClass != nullptr ? valueClass->getClassID() : 0;
  // Integers and characters compare the bound of the value's class, unsigned, so a
  // value of an unbounded class fits only an unbounded one.
  const auto fitsSize = [valueClass, this] {
    // The result is null both for a value without a class and for one whose class is not
    // primitive, so the next line covers both cases with one test.
    const MPrimitiveClassDescription* primitive = downCast(valueClass);
    return primitive != nullptr && primitive->getMaximumSize() <= getMaximumSize();
  };
  return kindFits(getClassID(), data->getClassID(), valueClassId, valueClass != nullptr, fitsSize);
}

bool MPrimitiveClassDescription::isValidOwnData(const MData* data) const {
  const unsigned int ownId = getClassID();
  // Passing ownId as the value's class satisfies the cases that compare classes, and the constant
  // true replaces a bound compared with itself. The kind is still checked for integers,
  // characters, binary and fixed-point. For the others, such as string or r4, all non-null data
  // passes, so the caller must already know that the value's class is this description.
  return data != nullptr && kindFits(ownId, data->getClassID(), ownId, true, [] { return true; });
}

void MPrimitiveClassDescription::initializeStatics() {
  for (const SharedPrimitive& shared : kShared) {
    // Makes repeated calls harmless to pointers already handed out. If building one description
    // throws, the earlier slots stay filled and a later call goes on with the empty ones.
    if (*shared.slot != nullptr) continue;
    MPrimitiveClassDescription* description;
    // The row is recognised by its slot address, so the choice of the restricted subclass does not
    // depend on the text of the name.
    if (shared.slot == &m_char) {
      description = MHeapNew<MRestrictedSizeClassDescription>(shared.fullName, nullptr, nullptr);
    } else {
      description = MHeapNew<MPrimitiveClassDescription>(shared.fullName, nullptr, nullptr, shared.maximumSize);
    }
    *shared.slot = description;
    // The constructor sets no identifier, so this step is what connects the description to its
    // rule in kindFits.
    description->setClassID(shared.classId);
  }
}

void MPrimitiveClassDescription::cleanupStatics() {
  for (const SharedPrimitive& shared : kShared) {
    if (*shared.slot == nullptr) continue;
    // The char slot holds a derived object, which the virtual destructor handles. Pointers copied
    // from a slot earlier dangle from here on; the reset slot lets initializeStatics build afresh.
    delete *shared.slot;
    *shared.slot = nullptr;
  }
}
