/*
 * Holds the value of one member of a union class, checked against the class description taken from
 * a registry. A constructor given a class name resolves the class first, because set and get look
 * member names up in it. Both forms of set lead to a clone that setWithoutCopy checks and takes
 * over, while assignment and deserialize replace the whole content through takeContent. Reading
 * and writing messages is left to readStructured and writeStructured.
 */
#include "data/MUnion.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStringTokenizer.h"
#include "data/MDataFormPrototypes.h"
#include "data/MRegistryOf.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMemberDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MUnionDescription.h"

#include <memory>
#include <new>

const char* const MUnion::s_pcClassName = "MUnion";

namespace {

const MStructuredForm kForm{"MUnion", "Deserializer unable to handle the message type"};

}  // namespace

MUnion::MUnion(MApp* app, const MBasicString& className)
    : m_pRegistry(nullptr), m_pClassDescription(nullptr), m_pMemberValue(nullptr) {
  initialize(registryOf(app), className);
}

MUnion::MUnion(MClassRegistry* registry, const MBasicString& className)
    : m_pRegistry(nullptr), m_pClassDescription(nullptr), m_pMemberValue(nullptr) {
  initialize(registry, className);
}

MUnion::MUnion(MApp* app, const MBasicString& className, const MBasicString& memberName, const MData* value)
    : m_pRegistry(nullptr), m_pClassDescription(nullptr), m_pMemberValue(nullptr) {
  initialize(registryOf(app), className, memberName, value);
}

MUnion::MUnion(MClassRegistry* registry, const MBasicString& className, const MBasicString& memberName,
               const MData* value)
    : m_pRegistry(nullptr), m_pClassDescription(nullptr), m_pMemberValue(nullptr) {
  initialize(registry, className, memberName, value);
}

MUnion::MUnion(const MUnion& other)
    : MData(),
      m_pRegistry(other.m_pRegistry),
      m_className(other.m_className),
      m_pClassDescription(other.m_pClassDescription),
      m_memberName(other.m_memberName),
      m_pMemberValue(nullptr) {
  setClassID(M_CLASSID_UNION);
  if (other.m_pMemberValue != nullptr) m_pMemberValue = other.m_pMemberValue->clone(0);
  // An exception leaving a constructor body does not run ~MUnion, so the clone has to be freed
  // here.
  try {
    if (other.m_pTrackingInfo != nullptr) setTrackingInfo(*other.m_pTrackingInfo);
  } catch (...) {
    delete m_pMemberValue;
    throw;
  }
}

MUnion& MUnion::operator=(const MUnion& other) {
  if (&other != this) takeContent(other);
  return *this;
}

MUnion::~MUnion() {
  delete m_pMemberValue;
  delete m_pXmlText;
}

bool MUnion::toXML(const char*& text) {
  text = writeXmlText(*this, m_pXmlText);
  return true;
}

void MUnion::initialize(MClassRegistry* registry, const MBasicString& className) {
  setClassID(M_CLASSID_UNION);
  m_pRegistry = registry;
  m_pClassDescription = nullptr;
  m_pMemberValue = nullptr;
  m_memberName = MBasicString();
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  MUnionDescription* description = MUnionDescription::downCast(registry->getClassDescription(className));
  // The detail's leading blank is part of the text callers see.
  if (description == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, " No union description found in schema");
  m_pClassDescription = description;
  // The name is taken from the description, not from the argument, so a class looked up by its
  // short name is still stored under the description's own name.
  m_className = description->getName();
}

void MUnion::initialize(MClassRegistry* registry, const MBasicString& className, const MBasicString& memberName,
                        const MData* value) {
  // The class must be resolved before set, which looks the member up in it. If set throws, the
  // constructor fails without a destructor run, but set has already deleted its clone.
  initialize(registry, className);
  set(memberName, value);
}

void MUnion::takeContent(const MUnion& other) {
  // The copy is made before anything changes, so a failed clone leaves the union whole.
  MData* copy = other.m_pMemberValue != nullptr ? other.m_pMemberValue->clone(0) : nullptr;
  if (m_pMemberValue != copy) delete m_pMemberValue;
  m_pRegistry = other.m_pRegistry;
  m_className = other.m_className;
  m_pClassDescription = other.m_pClassDescription;
  m_memberName = other.m_memberName;
  m_pMemberValue = copy;
}

void MUnion::set(const MBasicString& memberName, const MData* value) {
  // A null value returns before the name is looked at, so even an undeclared member name raises
  // nothing here.
  if (value == nullptr) return;
  MData* copy = value->clone(0);
  // Ownership passes only when setWithoutCopy returns; if it throws, the clone is still this
  // method's to delete.
  try {
    setWithoutCopy(memberName, copy);
  } catch (...) {
    delete copy;
    throw;
  }
}

void MUnion::set(const MBasicString& memberName, const MData& value) { set(memberName, &value); }

void MUnion::setWithoutCopy(const MBasicString& memberName, MData* value) {
  if (value == nullptr) return;
  // The name, the member's class and the value's type are checked before the old value is deleted,
  // so a refused value leaves the current choice standing.
  const MMemberDescription* member = m_pClassDescription->getMember(memberName);
  if (member == nullptr) {
    M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, "Union member: " + memberName + " not defined");
  }
  MBaseClassDescription* memberClass = member->getMemberClassDescription();
  // A member whose class the registry cannot give has nothing to check the value with.
  if (memberClass == nullptr) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, " Member = " + m_className + ":" + memberName);
  }
  if (!memberClass->isValidData(value)) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_ATTRIBUTE_TYPE_MISMATCH, "");
  value->conformType(memberClass);
  // Handing back the held value must not delete it, or m_pMemberValue would point at freed memory.
  if (m_pMemberValue != value) delete m_pMemberValue;
  m_memberName = memberName;
  m_pMemberValue = value;
}

MData* MUnion::get(const MBasicString& path, unsigned char pathFlag) const {
  if (!pathFlag) {
    // An undeclared name raises, while a declared member that is not the chosen one gives null.
    // The returned value still belongs to the union and is gone once the member is replaced.
    if (m_pClassDescription->getMember(path) == nullptr) {
      M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, path + " is not valid union member name");
    }
    return path == m_memberName ? m_pMemberValue : nullptr;
  }
  // This ends the descent: each union strips its first step and passes on the rest, so a nested
  // union that receives an empty rest answers with itself.
  if (path.empty()) return const_cast<MUnion*>(this);
  MStringTokenizer steps(path, MData::PathTokenList);
  const MBasicString first = steps.nextToken();
  // The whole path, not the step, names what was not found.
  if (m_pClassDescription->getMember(first) == nullptr) {
    M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, path + " is not valid union member name");
  }
  if (m_pMemberValue == nullptr || first != m_memberName) return nullptr;
  return m_pMemberValue->get(steps.remainingString(), 1);
}

MBaseClassDescription* MUnion::getClassDescription() const { return m_pClassDescription; }

MData* MUnion::clone(unsigned char /*deep*/) const { return MHeapNew<MUnion>(*this); }

bool MUnion::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}

bool MUnion::isEqual(const MData* other) const {
  const MUnion* un = downCast(other);
  return un != nullptr && *this == *un;
}

bool MUnion::operator==(const MUnion& other) const {
  if (m_pClassDescription != other.m_pClassDescription || m_memberName != other.m_memberName) return false;
  // Equal pointers cover two unions without a value, so past the next line both values exist and
  // can be compared by content.
  if (m_pMemberValue == other.m_pMemberValue) return true;
  if (m_pMemberValue == nullptr || other.m_pMemberValue == nullptr) return false;
  return m_pMemberValue->isEqual(other.m_pMemberValue);
}

MBasicString MUnion::toString() const {
  if (m_pClassDescription == nullptr) return MBasicString();
  MBasicString text("{Union:");
  text += m_className;
  text += " {";
  // With class Shape and member radius holding 5 the text is "{Union:Shape {radius, 5} }"; with no
  // member chosen it is "{Union:Shape {<NULL>, <NULL>} }".
  text += m_memberName.empty() ? MBasicString("<NULL>") : m_memberName;
  text += ", ";
  text += m_pMemberValue != nullptr ? m_pMemberValue->toString() : MBasicString("<NULL>");
  text += "} }";
  return text;
}

bool MUnion::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  writeStructured(*this, m_pRegistry, tree, format, serializer, kForm);
  return true;
}

bool MUnion::serialize(MTree& tree, MDataSerializer* serializer) const {
  return serialize(tree, m_pRegistry->getDefaultMessageFormat(), serializer);
}

void MUnion::deserialize(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer) {
  // The object read is owned by result and freed on return, so its member has to be cloned, not
  // just pointed at.
  std::unique_ptr<MData> result = readStructured(registry, node, deserializer, kForm);
  MUnion* read = downCast(result.get());
  if (read == nullptr) M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The message does not hold an MUnion");
  // Record first: it is the step that may fail without having changed the union. The
  // read value is freed here, so its record is taken over rather than copied.
  MTrackingInfo* taken = releaseTrackingRecord(*read);
  // The old record is kept until takeContent has succeeded, because its clone may throw and the
  // union must then get the record back. takeContent itself does not touch the tracking record.
  MTrackingInfo* previous = m_pTrackingInfo;
  m_pTrackingInfo = taken;
  try {
    takeContent(*read);
  } catch (...) {
    delete m_pTrackingInfo;
    m_pTrackingInfo = previous;
    throw;
  }
  delete previous;
}

void MUnion::deserialize(const MTree& tree) { deserialize(m_pRegistry, tree, nullptr); }
