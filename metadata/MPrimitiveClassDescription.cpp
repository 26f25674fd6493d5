#include "metadata/MPrimitiveClassDescription.h"

#include "KovUtil/MHeap.h"
#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"

const char* const MPrimitiveClassDescription::s_pcClassName = "MPrimitiveClassDescription";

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

struct SharedRow {
  MPrimitiveClassDescription** slot;
  const char* fullName;
  unsigned int classId;
  int maximumSize;
};

typedef MPrimitiveClassDescription P;

// In building order; "char.1" heads it once the restricted classes exist.
const SharedRow kShared[] = {
    {&P::m_string, "/kovra/public/scalar/yx/string", M_CLASSID_PRIMITIVE_STRING, P::unlimited},
    {&P::m_boolean, "/kovra/public/scalar/yx/boolean", M_CLASSID_PRIMITIVE_BOOLEAN, 1},
    {&P::m_i1, "/kovra/public/scalar/yx/i1", M_CLASSID_PRIMITIVE_I1, 1},
    {&P::m_byte, "/kovra/public/scalar/yx/byte", M_CLASSID_PRIMITIVE_BYTE, 1},
    {&P::m_i2, "/kovra/public/scalar/yx/i2", M_CLASSID_PRIMITIVE_I2, 2},
    {&P::m_i4, "/kovra/public/scalar/yx/i4", M_CLASSID_PRIMITIVE_I4, 4},
    {&P::m_i8, "/kovra/public/scalar/yx/i8", M_CLASSID_PRIMITIVE_I8, 8},
    {&P::m_ui1, "/kovra/public/scalar/yx/ui1", M_CLASSID_PRIMITIVE_UI1, 1},
    {&P::m_ui2, "/kovra/public/scalar/yx/ui2", M_CLASSID_PRIMITIVE_UI2, 2},
    {&P::m_ui4, "/kovra/public/scalar/yx/ui4", M_CLASSID_PRIMITIVE_UI4, 4},
    {&P::m_ui8, "/kovra/public/scalar/yx/ui8", M_CLASSID_PRIMITIVE_UI8, 8},
    {&P::m_r4, "/kovra/public/scalar/yx/r4", M_CLASSID_PRIMITIVE_R4, 4},
    {&P::m_r8, "/kovra/public/scalar/yx/r8", M_CLASSID_PRIMITIVE_R8, 8},
    {&P::m_binary, "/kovra/public/scalar/yx/binary", M_CLASSID_PRIMITIVE_BINARY, P::unlimited},
    {&P::m_fixed, "/kovra/public/scalar/yx/fixed", M_CLASSID_PRIMITIVE_FIXED, P::unlimited},
    {&P::m_any, "/kovra/public/scalar/yx/any", M_CLASSID_PRIMITIVE_ANY, P::unlimited},
    {&P::m_dateTime, "/kovra/public/scalar/yx/dateTime", M_CLASSID_PRIMITIVE_DATE_TIME, 12},
    {&P::m_date, "/kovra/public/scalar/yx/date", M_CLASSID_PRIMITIVE_DATE, 12},
    {&P::m_time, "/kovra/public/scalar/yx/time", M_CLASSID_PRIMITIVE_TIME, 12},
    {&P::m_interval, "/kovra/public/scalar/yx/interval", M_CLASSID_PRIMITIVE_INTERVAL, 12},
    {&P::m_assocList, "/kovra/public/scalar/yx/assocList", M_CLASSID_PRIMITIVE_ASSOC_LIST, P::unlimited},
};

}  // namespace

MPrimitiveClassDescription::MPrimitiveClassDescription(const MBasicString& name, MClassRegistry* registry,
                                                       MMetaDescription* owner, int maximumSize)
    : MBaseClassDescription(name, registry, owner), m_uiMaximumSize(static_cast<unsigned int>(maximumSize)) {
  setSystemDefined(1);
}

MPrimitiveClassDescription::~MPrimitiveClassDescription() {}

bool MPrimitiveClassDescription::isValidData(const MData* data) const {
  if (data == nullptr) return false;
  const unsigned int own = getClassID();
  if (own == M_CLASSID_PRIMITIVE_ANY) return true;
  const MBaseClassDescription* description = data->getClassDescription();
  // A value without a description conforms to nothing but "any".
  if (description == nullptr) return false;
  const unsigned int valueId = data->getClassID();
  const unsigned int descriptionId = description->getClassID();
  switch (own) {
    case M_CLASSID_PRIMITIVE_I1:
    case M_CLASSID_PRIMITIVE_I2:
    case M_CLASSID_PRIMITIVE_I4:
    case M_CLASSID_PRIMITIVE_I8:
    case M_CLASSID_PRIMITIVE_UI1:
    case M_CLASSID_PRIMITIVE_UI2:
    case M_CLASSID_PRIMITIVE_UI4:
    case M_CLASSID_PRIMITIVE_UI8: {
      if (valueId != M_CLASSID_INTEGER) return false;
      const MPrimitiveClassDescription* primitive = downCast(description);
      return primitive != nullptr && primitive->getMaximumSize() <= m_uiMaximumSize;
    }
    case M_CLASSID_PRIMITIVE_R4:
    case M_CLASSID_PRIMITIVE_R8:
      return descriptionId == M_CLASSID_PRIMITIVE_R4 || descriptionId == M_CLASSID_PRIMITIVE_R8;
    case M_CLASSID_PRIMITIVE_STRING:
    case M_CLASSID_PRIMITIVE_BOOLEAN:
    case M_CLASSID_PRIMITIVE_BYTE:
    case M_CLASSID_PRIMITIVE_DATE_TIME:
    case M_CLASSID_PRIMITIVE_DATE:
    case M_CLASSID_PRIMITIVE_TIME:
    case M_CLASSID_PRIMITIVE_INTERVAL:
    case M_CLASSID_PRIMITIVE_ASSOC_LIST:
      return descriptionId == own;
    case M_CLASSID_PRIMITIVE_BINARY:
      return valueId == M_CLASSID_BINARY;
    case M_CLASSID_PRIMITIVE_FIXED:
      return valueId == M_CLASSID_FIXED;
    case M_CLASSID_PRIMITIVE_CHAR: {
      if (valueId != M_CLASSID_CHAR) return false;
      const MPrimitiveClassDescription* primitive = downCast(description);
      return primitive != nullptr && primitive->getMaximumSize() <= m_uiMaximumSize;
    }
    default:
      return false;
  }
}

void MPrimitiveClassDescription::initializeStatics() {
  for (const SharedRow& row : kShared) {
    MPrimitiveClassDescription* description =
        MHeapNew<MPrimitiveClassDescription>(row.fullName, nullptr, nullptr, row.maximumSize);
    *row.slot = description;
    description->setClassID(row.classId);
  }
}

void MPrimitiveClassDescription::cleanupStatics() {
  if (m_char != nullptr) {
    delete m_char;
    m_char = nullptr;
  }
  for (const SharedRow& row : kShared) {
    delete *row.slot;
    *row.slot = nullptr;
  }
}
