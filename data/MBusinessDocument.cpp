/*
 * Wraps one record and gives its header attributes names and types. Plain values pass through a
 * short-lived accessor made by record(), while the date stamp, the context and arbitrary values
 * are set straight on the record. Data sections are small records appended through a second handle
 * that shares its body with the record's sequence, so writing the record writes them too. Some
 * constructors leave that handle null, and one has no registry either, so the section methods test
 * the record's class first and the handle later.
 */
#include "data/MBusinessDocument.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "data/MDateTime.h"
#include "data/MDocumentRecord.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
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

// Both parts stay in smart pointers until the last step. The destructor does not run for a
// constructor that throws, so raw members set earlier would leak if the sequence could not be
// made.
MBusinessDocument::MBusinessDocument(MClassRegistry* registry)
    : m_pClassRegistry(registry), m_pInstance(nullptr), m_pDataSection(nullptr) {
  std::unique_ptr<MInstance> record;
  try {
    record.reset(MHeapNew<MInstance>(registry, kBusinessClass));
  } catch (const MException&) {
    // The cause is replaced by one usage error, so callers see the same code whatever kept the
    // registry from supplying the class.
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

// The section handle stays null here even when className is the standard class. Such a document
// passes isStandardClass() and is then refused by sections().
MBusinessDocument::MBusinessDocument(MClassRegistry* registry, const char* className)
    : m_pClassRegistry(registry), m_pInstance(nullptr), m_pDataSection(nullptr) {
  try {
    m_pInstance = MHeapNew<MInstance>(registry, className != nullptr ? MBasicString(className) : MBasicString());
  } catch (const MException&) {
    M_THROW(M_ERR_USAGE_BUSINESS_DOCUMENT_NOT_DEFINED, "");
  }
}

// The copied MInstance is a new handle that this document deletes itself; the caller's handle
// remains the caller's.
MBusinessDocument::MBusinessDocument(const MInstance& record)
    : m_pClassRegistry(nullptr), m_pInstance(MHeapNew<MInstance>(record)), m_pDataSection(nullptr) {}

// Unlike in the other registry constructors, errors raised while the record is rebuilt or the
// sequence is made leave here unchanged.
MBusinessDocument::MBusinessDocument(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer)
    : m_pClassRegistry(registry), m_pInstance(nullptr), m_pDataSection(nullptr) {
  std::unique_ptr<MInstance> record(MHeapNew<MInstance>(registry, node, deserializer));
  // The downcast gives null for a missing attribute and for a value that is no sequence. Both
  // cases take the branch that sets a fresh sequence, replacing what was there.
  const MSequence* received = MSequence::downCast(record->get(kSections, 0));
  std::unique_ptr<MSequence> sections;
  if (received != nullptr) {
    // A handle of the document's own is needed because the destructor deletes it, while the
    // received one belongs to the record.
    sections.reset(MHeapNew<MSequence>(*received));
  } else {
    sections.reset(MHeapNew<MSequence>(registry, kSectionSequenceShortName));
    record->set(kSections, sections.get());
  }
  m_pInstance = record.release();
  m_pDataSection = sections.release();
}

// The two handles are separate heap objects, so each is deleted once although they share a
// sequence body. The section handle may be null, which delete accepts.
MBusinessDocument::~MBusinessDocument() {
  delete m_pInstance;
  m_pInstance = nullptr;
  delete m_pDataSection;
  m_pDataSection = nullptr;
}

// Asks the record for its class rather than remembering which constructor ran, so a document
// wrapped around an existing record of the standard class qualifies as well.
bool MBusinessDocument::isStandardClass() const { return m_pInstance->getName() == kBusinessClass; }

// Callers have already passed the class test; this second test catches documents of the standard
// class that were made without a handle.
MSequence* MBusinessDocument::sections(const char* operation) const {
  if (m_pDataSection == nullptr) {
    MBasicString detail(operation);
    detail += ": the document was not made with a data-section sequence";
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, detail);
  }
  return m_pDataSection;
}

void MBusinessDocument::setName(const MBasicString& name) { record().setText("Name", name); }
void MBusinessDocument::setVersion(int version) { record().setInt("Version", version); }
void MBusinessDocument::setVerbCode(int verbCode) { record().setInt("VerbCode", verbCode); }
void MBusinessDocument::setReferenceId(const MBasicString& referenceId) {
  record().setText("ReferenceId", referenceId);
}
void MBusinessDocument::setDateTimeStamp(const MDateTime& stamp) { m_pInstance->set("DateTimeStamp", stamp); }
void MBusinessDocument::setApplicationId(const MBasicString& applicationId) {
  record().setText("ApplicationId", applicationId);
}
void MBusinessDocument::setApplicationInstanceId(const MBasicString& instanceId) {
  record().setText("ApplicationInstanceId", instanceId);
}
void MBusinessDocument::setLotId(const MBasicString& lotId) { record().setText("LotId", lotId); }
void MBusinessDocument::setLotEnd(unsigned char lotEnd) { record().setBool("LotEnd", lotEnd); }
void MBusinessDocument::setLotItem(int lotItem) { record().setInt("LotItem", lotItem); }
void MBusinessDocument::setComponentId(const MBasicString& componentId) {
  record().setText("ComponentId", componentId);
}
void MBusinessDocument::setEncryption(unsigned char encrypted) { record().setBool("Encrypted", encrypted); }
void MBusinessDocument::setReplyAddress(const MBasicString& address) { record().setText("ReplyAddress", address); }
void MBusinessDocument::setErrorAddress(const MBasicString& address) { record().setText("ErrorAddress", address); }
// The enumerator is stored as its integer, so M_CONFIRM_ON_ERROR becomes 3; getConfirmationCode()
// reverses this and checks the range.
void MBusinessDocument::setConfirmationCode(const MConfirmCode& code) {
  record().setInt("ConfirmCode", static_cast<int>(code));
}
void MBusinessDocument::setApplicationContext(const MData& context) {
  m_pInstance->set("ApplicationContext", context);
}
void MBusinessDocument::set(const MBasicString& attribute, const MData& value) { m_pInstance->set(attribute, value); }

bool MBusinessDocument::getName(MBasicString& name) { return record().getText("Name", name); }
bool MBusinessDocument::getVersion(int& version) { return record().getInt("Version", version); }
bool MBusinessDocument::getVerbCode(int& verbCode) { return record().getInt("VerbCode", verbCode); }
bool MBusinessDocument::getReferenceId(MBasicString& referenceId) {
  return record().getText("ReferenceId", referenceId);
}

// A stamp that is missing and a value of another class both come out as a null pointer with the
// result false.
bool MBusinessDocument::getDateTimeStamp(const MDateTime*& stamp) {
  stamp = MDateTime::downCast(record().lookup("DateTimeStamp"));
  return stamp != nullptr;
}

bool MBusinessDocument::getApplicationId(MBasicString& applicationId) {
  return record().getText("ApplicationId", applicationId);
}
bool MBusinessDocument::getApplicationInstanceId(MBasicString& instanceId) {
  return record().getText("ApplicationInstanceId", instanceId);
}
bool MBusinessDocument::getLotId(MBasicString& lotId) { return record().getText("LotId", lotId); }
bool MBusinessDocument::getLotEnd(unsigned char& lotEnd) { return record().getBool("LotEnd", lotEnd); }
bool MBusinessDocument::getLotItem(int& lotItem) { return record().getInt("LotItem", lotItem); }
bool MBusinessDocument::getComponentId(MBasicString& componentId) {
  return record().getText("ComponentId", componentId);
}
bool MBusinessDocument::getEncryption(unsigned char& encrypted) { return record().getBool("Encrypted", encrypted); }
bool MBusinessDocument::getReplyAddress(MBasicString& address) { return record().getText("ReplyAddress", address); }
bool MBusinessDocument::getErrorAddress(MBasicString& address) { return record().getText("ErrorAddress", address); }

bool MBusinessDocument::getConfirmationCode(MConfirmCode& code) {
  // Read into a local first, so the caller's code stays as it was when the attribute is missing or
  // out of range. A stored 4 lies above M_CONFIRM_ON_ERROR, which is 3, and raises.
  int stored = 0;
  if (!record().getInt("ConfirmCode", stored)) return false;
  if (stored < M_CONFIRM_NONE || stored > M_CONFIRM_ON_ERROR) {
    M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, "MBusinessDocument: MConfirmCode enum out of range");
  }
  code = static_cast<MConfirmCode>(stored);
  return true;
}

bool MBusinessDocument::getApplicationContext(const MData*& context) {
  context = record().lookup("ApplicationContext");
  return context != nullptr;
}

bool MBusinessDocument::get(const MBasicString& attribute, const MData*& value) {
  return record().get(attribute, value);
}

void MBusinessDocument::setDataSection(const MVerbCode& verbCode, const MData& data) {
  if (!isStandardClass()) M_THROW(M_ERR_USAGE_DEPRECATED, "MBusinessDocument::setDataSection()");
  // Made against the document's registry, so a document made from a record (which has
  // none) is refused here with the record's null-registry error.
  MInstance section(m_pClassRegistry, kSectionClass);
  // The section is filled before it is appended, so a failure while setting either attribute
  // leaves the list as it was.
  section.set("VerbCode", MInteger(static_cast<int>(verbCode)));
  section.set("Data", data);
  // The handle is tested only now, after the section was built; without one, the new section is
  // simply dropped with the error.
  sections("MBusinessDocument::setDataSection()")->append(section);
}

unsigned int MBusinessDocument::getDataSectionCount() const {
  if (!isStandardClass()) M_THROW(M_ERR_USAGE_DEPRECATED, "MBusinessDocument::getDataSectionCount()");
  return sections("MBusinessDocument::getDataSectionCount()")->size();
}

// The verb code is read and checked before the data output is touched. A section without a verb
// code still delivers its value, but the result is then false and verbCode keeps the caller's
// value.
bool MBusinessDocument::getDataSection(MVerbCode& verbCode, const MData*& data, unsigned int index) {
  if (!isStandardClass()) M_THROW(M_ERROR_UNSUPPORTED, "MBusinessDocument::getDataSection()");
  const MInstance* section = MInstance::downCast((*sections("MBusinessDocument::getDataSection()"))[index]);
  if (section == nullptr) return false;
  const MData* verb = section->get("VerbCode", 0);
  if (verb != nullptr) {
    const int stored = verb->getAsInt();
    // The enumerators run without gaps from 1 to 4, so two comparisons cover them: 0 and 5 raise,
    // 1 and 4 pass.
    if (stored < M_VERB_ADD || stored > M_VERB_QUERY) {
      M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, "MBusinessDocument: MVerbCode enum out of range");
    }
    verbCode = static_cast<MVerbCode>(stored);
  }
  data = section->get("Data", 0);
  return verb != nullptr && data != nullptr;
}

// Only picks the format, then hands over to the overload below. The null registry of a document
// made from a record is passed on as it is, and defaultFormat() deals with it.
bool MBusinessDocument::serialize(MTree& tree, MDataSerializer* serializer) const {
  return serialize(tree, record().defaultFormat(m_pClassRegistry, "MBusinessDocument"), serializer);
}

bool MBusinessDocument::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  return m_pInstance->serialize(tree, format, serializer);
}

MBasicString MBusinessDocument::toString() const { return m_pInstance->toString(); }

void MBusinessDocument::setTrackingInfo(const MTrackingInfo& info) { m_pInstance->setTrackingInfo(info); }

MTrackingInfo MBusinessDocument::getTrackingInfo() { return m_pInstance->getTrackingInfo(); }

// Only the records are compared; the registry pointers and section handles take no part.
bool MBusinessDocument::operator==(const MBusinessDocument& other) const {
  return *m_pInstance == *other.m_pInstance;
}

// Made anew for each call from the record every constructor has set. Const methods can use it too,
// because a const document still points to a record that can be changed.
MDocumentRecord MBusinessDocument::record() const { return MDocumentRecord(*m_pInstance); }
