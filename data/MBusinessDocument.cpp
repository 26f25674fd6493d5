#include "data/MBusinessDocument.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "data/MBool.h"
#include "data/MDateTime.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "metadata/MClassRegistry.h"

#include <memory>

namespace {
const char* const kBusinessClass = "/kovra/public/class/yx/baseDocument/MBusinessDocument";
const char* const kSectionClass = "/kovra/public/class/yx/baseDocument/MDataSection";
const char* const kSectionSequenceClass = "/kovra/public/sequence/yx/class/yx/baseDocument/sequence[MDataSection]";
// The short name resolves to the same sequence class as the full one.
const char* const kSectionSequenceShortName = "sequence[MDataSection]";
const char* const kSections = "DataSection";
}  // namespace

MBusinessDocument::MBusinessDocument(MClassRegistry* registry)
    : m_pClassRegistry(registry), m_pInstance(nullptr), m_pDataSection(nullptr) {
  std::unique_ptr<MInstance> record;
  try {
    record.reset(MHeapNew<MInstance>(registry, kBusinessClass));
  } catch (const MException&) {
    M_THROW(M_ERR_USAGE_BUSINESS_DOCUMENT_NOT_DEFINED, "");
  }
  std::unique_ptr<MSequence> sections;
  try {
    sections.reset(MHeapNew<MSequence>(registry, kSectionSequenceClass));
  } catch (const MException&) {
    M_THROW(M_ERR_USAGE_SEQUENCE_FOR_BUSINESS_DOCUMENT_NOT_DEFINED, "");
  }
  // The record keeps a handle sharing the sequence's body, so sections appended through
  // the document travel with the record.
  record->set(kSections, sections.get());
  m_pInstance = record.release();
  m_pDataSection = sections.release();
}

MBusinessDocument::MBusinessDocument(MClassRegistry* registry, const char* className)
    : m_pClassRegistry(registry), m_pInstance(nullptr), m_pDataSection(nullptr) {
  try {
    m_pInstance = MHeapNew<MInstance>(registry, className != nullptr ? MBasicString(className) : MBasicString());
  } catch (const MException&) {
    M_THROW(M_ERR_USAGE_BUSINESS_DOCUMENT_NOT_DEFINED, "");
  }
}

MBusinessDocument::MBusinessDocument(const MInstance& record)
    : m_pClassRegistry(nullptr), m_pInstance(MHeapNew<MInstance>(record)), m_pDataSection(nullptr) {}

MBusinessDocument::MBusinessDocument(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer)
    : m_pClassRegistry(registry), m_pInstance(nullptr), m_pDataSection(nullptr) {
  std::unique_ptr<MInstance> record(MHeapNew<MInstance>(registry, node, deserializer));
  const MSequence* received = MSequence::downCast(record->get(kSections, 0));
  std::unique_ptr<MSequence> sections;
  if (received != nullptr) {
    sections.reset(MHeapNew<MSequence>(*received));
  } else {
    sections.reset(MHeapNew<MSequence>(registry, kSectionSequenceShortName));
    record->set(kSections, sections.get());
  }
  m_pInstance = record.release();
  m_pDataSection = sections.release();
}

MBusinessDocument::~MBusinessDocument() {
  delete m_pInstance;
  m_pInstance = nullptr;
  delete m_pDataSection;
  m_pDataSection = nullptr;
}

bool MBusinessDocument::isStandardClass() const { return m_pInstance->getName() == kBusinessClass; }

MSequence* MBusinessDocument::sections(const char* operation) const {
  if (m_pDataSection == nullptr) {
    MBasicString detail(operation);
    detail += ": the document was not made with a data-section sequence";
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, detail);
  }
  return m_pDataSection;
}

void MBusinessDocument::setText(const char* attribute, const MBasicString& text) {
  const MStringData value(text);
  m_pInstance->set(attribute, value);
}

void MBusinessDocument::setInt(const char* attribute, int value) {
  const MInteger number(value);
  m_pInstance->set(attribute, number);
}

void MBusinessDocument::setBool(const char* attribute, unsigned char value) {
  const MBool flag(value);
  m_pInstance->set(attribute, flag);
}

const MData* MBusinessDocument::lookup(const char* attribute) const { return m_pInstance->get(attribute, 0); }

bool MBusinessDocument::getText(const char* attribute, MBasicString& text) const {
  const MData* value = lookup(attribute);
  if (value == nullptr) return false;
  text = value->getAsString();
  return true;
}

bool MBusinessDocument::getInt(const char* attribute, int& number) const {
  const MData* value = lookup(attribute);
  if (value == nullptr) return false;
  number = value->getAsInt();
  return true;
}

bool MBusinessDocument::getBool(const char* attribute, unsigned char& flag) const {
  const MData* value = lookup(attribute);
  if (value == nullptr) return false;
  flag = value->getAsBoolean();
  return true;
}

void MBusinessDocument::setName(const MBasicString& name) { setText("Name", name); }
void MBusinessDocument::setVersion(int version) { setInt("Version", version); }
void MBusinessDocument::setVerbCode(int verbCode) { setInt("VerbCode", verbCode); }
void MBusinessDocument::setReferenceId(const MBasicString& referenceId) { setText("ReferenceId", referenceId); }
void MBusinessDocument::setDateTimeStamp(const MDateTime& stamp) { m_pInstance->set("DateTimeStamp", stamp); }
void MBusinessDocument::setApplicationId(const MBasicString& applicationId) {
  setText("ApplicationId", applicationId);
}
void MBusinessDocument::setApplicationInstanceId(const MBasicString& instanceId) {
  setText("ApplicationInstanceId", instanceId);
}
void MBusinessDocument::setLotId(const MBasicString& lotId) { setText("LotId", lotId); }
void MBusinessDocument::setLotEnd(unsigned char lotEnd) { setBool("LotEnd", lotEnd); }
void MBusinessDocument::setLotItem(int lotItem) { setInt("LotItem", lotItem); }
void MBusinessDocument::setComponentId(const MBasicString& componentId) { setText("ComponentId", componentId); }
void MBusinessDocument::setEncryption(unsigned char encrypted) { setBool("Encrypted", encrypted); }
void MBusinessDocument::setReplyAddress(const MBasicString& address) { setText("ReplyAddress", address); }
void MBusinessDocument::setErrorAddress(const MBasicString& address) { setText("ErrorAddress", address); }
void MBusinessDocument::setConfirmationCode(const MConfirmCode& code) {
  setInt("ConfirmCode", static_cast<int>(code));
}
void MBusinessDocument::setApplicationContext(const MData& context) {
  m_pInstance->set("ApplicationContext", context);
}
void MBusinessDocument::set(const MBasicString& attribute, const MData& value) { m_pInstance->set(attribute, value); }

bool MBusinessDocument::getName(MBasicString& name) { return getText("Name", name); }
bool MBusinessDocument::getVersion(int& version) { return getInt("Version", version); }
bool MBusinessDocument::getVerbCode(int& verbCode) { return getInt("VerbCode", verbCode); }
bool MBusinessDocument::getReferenceId(MBasicString& referenceId) { return getText("ReferenceId", referenceId); }

bool MBusinessDocument::getDateTimeStamp(const MDateTime*& stamp) {
  stamp = MDateTime::downCast(lookup("DateTimeStamp"));
  return stamp != nullptr;
}

bool MBusinessDocument::getApplicationId(MBasicString& applicationId) {
  return getText("ApplicationId", applicationId);
}
bool MBusinessDocument::getApplicationInstanceId(MBasicString& instanceId) {
  return getText("ApplicationInstanceId", instanceId);
}
bool MBusinessDocument::getLotId(MBasicString& lotId) { return getText("LotId", lotId); }
bool MBusinessDocument::getLotEnd(unsigned char& lotEnd) { return getBool("LotEnd", lotEnd); }
bool MBusinessDocument::getLotItem(int& lotItem) { return getInt("LotItem", lotItem); }
bool MBusinessDocument::getComponentId(MBasicString& componentId) { return getText("ComponentId", componentId); }
bool MBusinessDocument::getEncryption(unsigned char& encrypted) { return getBool("Encrypted", encrypted); }
bool MBusinessDocument::getReplyAddress(MBasicString& address) { return getText("ReplyAddress", address); }
bool MBusinessDocument::getErrorAddress(MBasicString& address) { return getText("ErrorAddress", address); }

bool MBusinessDocument::getConfirmationCode(MConfirmCode& code) {
  int stored = 0;
  if (!getInt("ConfirmCode", stored)) return false;
  if (stored < M_CONFIRM_NONE || stored > M_CONFIRM_ON_ERROR) {
    M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, "MBusinessDocument: MConfirmCode enum out of range");
  }
  code = static_cast<MConfirmCode>(stored);
  return true;
}

bool MBusinessDocument::getApplicationContext(const MData*& context) {
  context = lookup("ApplicationContext");
  return context != nullptr;
}

bool MBusinessDocument::get(const MBasicString& attribute, const MData*& value) {
  value = m_pInstance->get(attribute, 0);
  return value != nullptr;
}

void MBusinessDocument::setDataSection(const MVerbCode& verbCode, const MData& data) {
  if (!isStandardClass()) M_THROW(M_ERR_USAGE_DEPRECATED, "MBusinessDocument::setDataSection()");
  // Made against the document's registry, so a document made from a record (which has
  // none) is refused here with the record's null-registry error.
  MInstance section(m_pClassRegistry, kSectionClass);
  section.set("VerbCode", MInteger(static_cast<int>(verbCode)));
  section.set("Data", data);
  sections("MBusinessDocument::setDataSection()")->append(section);
}

unsigned int MBusinessDocument::getDataSectionCount() const {
  if (!isStandardClass()) M_THROW(M_ERR_USAGE_DEPRECATED, "MBusinessDocument::getDataSectionCount()");
  return sections("MBusinessDocument::getDataSectionCount()")->size();
}

bool MBusinessDocument::getDataSection(MVerbCode& verbCode, const MData*& data, unsigned int index) {
  if (!isStandardClass()) M_THROW(M_ERROR_UNSUPPORTED, "MBusinessDocument::getDataSection()");
  const MInstance* section = MInstance::downCast((*sections("MBusinessDocument::getDataSection()"))[index]);
  if (section == nullptr) return false;
  const MData* verb = section->get("VerbCode", 0);
  if (verb != nullptr) {
    const int stored = verb->getAsInt();
    if (stored < M_VERB_ADD || stored > M_VERB_QUERY) {
      M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, "MBusinessDocument: MVerbCode enum out of range");
    }
    verbCode = static_cast<MVerbCode>(stored);
  }
  data = section->get("Data", 0);
  return verb != nullptr && data != nullptr;
}

bool MBusinessDocument::serialize(MTree& tree, MDataSerializer* serializer) const {
  // A document made from a record has no registry of its own; the record's registry
  // is the one the record was made against, so its default format is the right one.
  const MClassRegistry* registry =
      m_pClassRegistry != nullptr ? m_pClassRegistry : m_pInstance->getInstanceImpl()->getClassRegistry();
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  return serialize(tree, registry->getDefaultMessageFormat(), serializer);
}

bool MBusinessDocument::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  return m_pInstance->serialize(tree, format, serializer);
}

MBasicString MBusinessDocument::toString() const { return m_pInstance->toString(); }

void MBusinessDocument::setTrackingInfo(const MTrackingInfo& info) { m_pInstance->setTrackingInfo(info); }

MTrackingInfo MBusinessDocument::getTrackingInfo() { return m_pInstance->getTrackingInfo(); }

bool MBusinessDocument::operator==(const MBusinessDocument& other) const {
  return *m_pInstance == *other.m_pInstance;
}
