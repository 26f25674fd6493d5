/*
 * Supplies what a data value does when its kind has nothing of its own: the empty path answers the
 * value itself, numeric conversions raise the bad-type error, and the string conversion falls back
 * on toString. It also manages the tracking record, one owned pointer that stays null until a
 * record is set or first asked for. While its statics are initialised it hands MUtilities a
 * function that picks a structured value's kind by class identifier and calls that kind's
 * serialize.
 */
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
#include <typeinfo>

const char* const MData::s_pcClassName = "MData";
const MBasicString MData::PathTokenList(".[");

MData::~MData() { delete m_pTrackingInfo; }

void MData::raiseBadType(const char* detail, unsigned long line) {
  throw MCatalogueException(M_ERR_DATA_BAD_TYPE, detail, "MData", line);
}

MData* MData::get(const MBasicString& path, unsigned char /*pathFlag*/) const {
  if (!path.empty()) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, path);
  // The result is this very object with const cast away, not a copy, so the caller gains no
  // ownership.
  return const_cast<MData*>(this);
}

// Each conversion passes its own __LINE__, so the error tells which one was called; none needs a
// return because raiseBadType never comes back.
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
  // Without this reset, a throw below would leave a dangling pointer for the destructor to delete
  // again.
  m_pTrackingInfo = nullptr;
  MTrackingInfo* copy = new (std::nothrow) MTrackingInfo(info);
  if (copy == nullptr) throw MException(MException::getDefaultMemoryException());
  m_pTrackingInfo = copy;
}

namespace {
MTrackingInfo* newEmptyTrackingRecord() {
  MTrackingInfo* fresh = new (std::nothrow) MTrackingInfo();
  if (fresh == nullptr) throw MException(MException::getDefaultMemoryException());
  return fresh;
}
}  // namespace

MTrackingInfo MData::getTrackingInfo() { return MTrackingInfo(trackingRecord()); }

const MTrackingInfo& MData::trackingRecord() {
  // Assigned only once the allocation has succeeded, so after a throw the pointer is still null
  // and a later call tries again.
  if (m_pTrackingInfo == nullptr) m_pTrackingInfo = newEmptyTrackingRecord();
  return *m_pTrackingInfo;
}

const MTrackingInfo* MData::plainTrackingRecord() {
  const std::type_info& kind = typeid(*this);
  // typeid matches the exact class, unlike downCast: a class derived from MInstance gets null
  // here, since it may override getTrackingInfo.
  if (kind != typeid(MInstance) && kind != typeid(MSequence) && kind != typeid(MUnion) && kind != typeid(MAssocList)) {
    return nullptr;
  }
  return &trackingRecord();
}

MTrackingInfo* MData::releaseTrackingRecord(MData& read) {
  MTrackingInfo* taken = read.m_pTrackingInfo != nullptr ? read.m_pTrackingInfo : newEmptyTrackingRecord();
  // Cleared so that the destructor of `read` does not delete the record the caller now holds.
  read.m_pTrackingInfo = nullptr;
  return taken;
}

// ---- the structured values' writer of MUtilities::serializeData ---------------------------

namespace {

// The return value says whether the kind matched, `written` what serialize answered: a failed
// write of a matching value gives true with `written` false, and a mismatch leaves `written`
// untouched.
template <class Kind>
bool writeAs(MTree& tree, const MData& data, MMessageFormat format, bool& written) {
  const Kind* value = Kind::downCast(&data);
  if (value == nullptr) return false;
  written = value->serialize(tree, format, nullptr);
  return true;
}

bool writeStructured(MTree& tree, const MData& data, MMessageFormat format, bool& written) {
  switch (data.getClassID()) {
    case M_CLASSID_INSTANCE: return writeAs<MInstance>(tree, data, format, written);
    case M_CLASSID_SEQUENCE: return writeAs<MSequence>(tree, data, format, written);
    case M_CLASSID_UNION: return writeAs<MUnion>(tree, data, format, written);
    case M_CLASSID_ASSOC_LIST: return writeAs<MAssocList>(tree, data, format, written);
    default: return false;
  }
}

// Installed with this source, which every program holding a value has loaded.
const struct StructuredWriterInstaller {
  StructuredWriterInstaller() { MUtilities::setStructuredWriter(&writeStructured); }
} g_structuredWriterInstaller;

}  // namespace
