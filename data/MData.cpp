#include "data/MData.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUtilities.h"
#include "data/MAssocList.h"
#include "data/MInstance.h"
#include "data/MSequence.h"
#include "data/MUnion.h"
#include "metadata/MClassIdentifiers.h"

#include <new>

const char* const MData::s_pcClassName = "MData";
const MBasicString MData::PathTokenList(".[");

MData::~MData() { delete m_pTrackingInfo; }

void MData::raiseBadType(const char* detail, unsigned long line) {
  throw MCatalogueException(M_ERR_DATA_BAD_TYPE, detail, "MData", line);
}

MData* MData::get(const MBasicString& path, unsigned char /*pathFlag*/) const {
  if (!path.empty()) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, path);
  return const_cast<MData*>(this);
}

unsigned char MData::getAsBoolean() const { raiseBadType("Mboolean", __LINE__); }
char MData::getAsChar() const { raiseBadType("char", __LINE__); }
short MData::getAsShort() const { raiseBadType("short", __LINE__); }
int MData::getAsInt() const { raiseBadType("int", __LINE__); }
long MData::getAsLong() const { raiseBadType("long", __LINE__); }
unsigned char MData::getAsUChar() const { raiseBadType("unsigned char", __LINE__); }
unsigned short MData::getAsUShort() const { raiseBadType("unsigned short", __LINE__); }
unsigned int MData::getAsUInt() const { raiseBadType("unsigned int", __LINE__); }
unsigned long MData::getAsULong() const { raiseBadType("unsigned long", __LINE__); }
float MData::getAsFloat() const { raiseBadType("float", __LINE__); }
double MData::getAsDouble() const { raiseBadType("double", __LINE__); }

MBasicString MData::getAsString() const { return toString(); }

void MData::setTrackingInfo(const MTrackingInfo& info) {
  // The old record goes first: a failed copy leaves the value without a record.
  delete m_pTrackingInfo;
  m_pTrackingInfo = nullptr;
  MTrackingInfo* copy = new (std::nothrow) MTrackingInfo(info);
  if (copy == nullptr) throw MException(MException::getDefaultMemoryException());
  m_pTrackingInfo = copy;
}

MTrackingInfo MData::getTrackingInfo() {
  if (m_pTrackingInfo == nullptr) {
    MTrackingInfo* fresh = new (std::nothrow) MTrackingInfo();
    if (fresh == nullptr) throw MException(MException::getDefaultMemoryException());
    m_pTrackingInfo = fresh;
  }
  return MTrackingInfo(*m_pTrackingInfo);
}

// ---- the structured values' writer of MUtilities::serializeData ---------------------------

namespace {

bool writeStructured(MTree& tree, const MData& data, MMessageFormat format, bool& written) {
  switch (data.getClassID()) {
    case M_CLASSID_INSTANCE:
      if (const MInstance* record = MInstance::downCast(&data)) {
        written = record->serialize(tree, format, nullptr);
        return true;
      }
      break;
    case M_CLASSID_SEQUENCE:
      if (const MSequence* sequence = MSequence::downCast(&data)) {
        written = sequence->serialize(tree, format, nullptr);
        return true;
      }
      break;
    case M_CLASSID_UNION:
      if (const MUnion* choice = MUnion::downCast(&data)) {
        written = choice->serialize(tree, format, nullptr);
        return true;
      }
      break;
    case M_CLASSID_ASSOC_LIST:
      if (const MAssocList* list = MAssocList::downCast(&data)) {
        written = list->serialize(tree, format, nullptr);
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// Installed with this source, which every program holding a value has loaded.
const struct StructuredWriterInstaller {
  StructuredWriterInstaller() { MUtilities::setStructuredWriter(&writeStructured); }
} g_structuredWriterInstaller;

}  // namespace
