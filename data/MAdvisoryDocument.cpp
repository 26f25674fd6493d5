/*
 * Keeps an advisory in one generic record and offers named setters and getters for its attributes.
 * Texts and integers go through the helper that record() returns, while the setters for other data
 * call the record directly. The constructors make a new record of a class, share a given one or
 * rebuild one from a tree, and every later call relies on the handle they leave in m_pInstance.
 * Attribute names are plain strings, so a setter and its getter must spell them alike.
 */
#include "data/MAdvisoryDocument.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "data/MDateTime.h"
#include "data/MDocumentRecord.h"
#include "data/MInstance.h"
#include "metadata/MClassRegistry.h"

namespace {
const char* const kAdvisoryClass = "/kovra/public/class/yx/baseDocument/MAdvisoryDocument";
}  // namespace

// m_pInstance stays null until makeRecord succeeds. If that raises, the destructor does not run,
// but there is no handle to release yet either.
MAdvisoryDocument::MAdvisoryDocument(MClassRegistry* registry)
    : m_pInstance(nullptr), m_pClassRegistry(registry) {
  makeRecord(kAdvisoryClass);
}

MAdvisoryDocument::MAdvisoryDocument(MClassRegistry* registry, const char* className)
    : m_pInstance(nullptr), m_pClassRegistry(registry) {
  // A null name becomes an empty one, so that makeRecord deals with it like any other class name.
  makeRecord(className != nullptr ? MBasicString(className) : MBasicString());
}

MAdvisoryDocument::MAdvisoryDocument(const MInstance& record)
    : m_pInstance(MHeapNew<MInstance>(record)), m_pClassRegistry(nullptr) {}

MAdvisoryDocument::MAdvisoryDocument(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer)
    : m_pInstance(MHeapNew<MInstance>(registry, node, deserializer)), m_pClassRegistry(registry) {}

MAdvisoryDocument::~MAdvisoryDocument() {
  // Only the handle is given up here; a body shared with other handles lives on with them.
  delete m_pInstance;
  m_pInstance = nullptr;
}

void MAdvisoryDocument::makeRecord(const MBasicString& className) {
  // Whatever keeps the record from being made, the adapter's remedy is the same: the
  // repository lacks the advisory class.
  try {
    m_pInstance = MHeapNew<MInstance>(m_pClassRegistry, className);
  } catch (const MException&) {
    // The original code and text are dropped on purpose of the single error above. Exceptions that
    // are not an MException pass through untranslated.
    M_THROW(M_ERR_USAGE_ADVISORY_DOCUMENT_NOT_DEFINED, "");
  }
}

void MAdvisoryDocument::setName(const MBasicString& name) { record().setText("Name", name); }
void MAdvisoryDocument::setVersion(int version) { record().setInt("Version", version); }
void MAdvisoryDocument::setReferenceId(const MBasicString& referenceId) {
  record().setText("ReferenceId", referenceId);
}
void MAdvisoryDocument::setApplicationId(const MBasicString& applicationId) {
  record().setText("ApplicationId", applicationId);
}
void MAdvisoryDocument::setApplicationInstanceId(const MBasicString& instanceId) {
  record().setText("ApplicationInstanceId", instanceId);
}
void MAdvisoryDocument::setClass(const MBasicString& advisoryClass) { record().setText("Class", advisoryClass); }
void MAdvisoryDocument::setComponentId(const MBasicString& componentId) {
  record().setText("ComponentId", componentId);
}
// The enum is kept as its number, for instance M_ADV_ERROR as 3, and getSeverity turns it back.
void MAdvisoryDocument::setSeverity(MAdvisorySeverity severity) {
  record().setInt("Severity", static_cast<int>(severity));
}
void MAdvisoryDocument::setDescription(const MBasicString& description) {
  record().setText("Description", description);
}
void MAdvisoryDocument::setAnalysis(const MBasicString& analysis) { record().setText("Analysis", analysis); }
void MAdvisoryDocument::setDateTimeStamp(const MDateTime& stamp) { m_pInstance->set("DateTimeStamp", stamp); }
void MAdvisoryDocument::setSubject(const MBasicString& subject) { record().setText("Subject", subject); }
void MAdvisoryDocument::setApplicationContext(const MData& context) {
  m_pInstance->set("ApplicationContext", context);
}
void MAdvisoryDocument::setData(const MData& data) { m_pInstance->set("Data", data); }
void MAdvisoryDocument::setData(const MData* data) { m_pInstance->set("Data", data); }
void MAdvisoryDocument::set(const MBasicString& attribute, const MData& value) { m_pInstance->set(attribute, value); }

bool MAdvisoryDocument::getName(MBasicString& name) { return record().getText("Name", name); }
bool MAdvisoryDocument::getVersion(int& version) { return record().getInt("Version", version); }
bool MAdvisoryDocument::getReferenceId(MBasicString& referenceId) {
  return record().getText("ReferenceId", referenceId);
}
bool MAdvisoryDocument::getApplicationId(MBasicString& applicationId) {
  return record().getText("ApplicationId", applicationId);
}
bool MAdvisoryDocument::getApplicationInstanceId(MBasicString& instanceId) {
  return record().getText("ApplicationInstanceId", instanceId);
}
bool MAdvisoryDocument::getClass(MBasicString& advisoryClass) { return record().getText("Class", advisoryClass); }
bool MAdvisoryDocument::getComponentId(MBasicString& componentId) {
  return record().getText("ComponentId", componentId);
}

// Reads into a local first, so that severity is written only after the range test: a stored 4
// gives M_ADV_CRITICAL, while 0 or 5 raises. The test is needed because setSeverity stores its
// number unchecked.
bool MAdvisoryDocument::getSeverity(MAdvisorySeverity& severity) {
  int stored = 0;
  if (!record().getInt("Severity", stored)) return false;
  if (stored < M_ADV_INFO || stored > M_ADV_CRITICAL) {
    M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, "MAdvisoryDocument: MAdvisorySeverity enum out of range");
  }
  severity = static_cast<MAdvisorySeverity>(stored);
  return true;
}

bool MAdvisoryDocument::getDescription(MBasicString& description) {
  return record().getText("Description", description);
}
bool MAdvisoryDocument::getAnalysis(MBasicString& analysis) { return record().getText("Analysis", analysis); }

// stamp is assigned before the test, so a false result leaves null in it and not the caller's
// earlier pointer. False can also mean that the attribute has a value which is no MDateTime.
bool MAdvisoryDocument::getDateTimeStamp(const MDateTime*& stamp) {
  stamp = MDateTime::downCast(record().lookup("DateTimeStamp"));
  return stamp != nullptr;
}

bool MAdvisoryDocument::getSubject(MBasicString& subject) { return record().getText("Subject", subject); }

// As in getDateTimeStamp, the output becomes null when there is no value, but here a value of any
// kind is accepted.
bool MAdvisoryDocument::getApplicationContext(const MData*& context) {
  context = record().lookup("ApplicationContext");
  return context != nullptr;
}

bool MAdvisoryDocument::getData(const MData*& data) {
  data = record().lookup("Data");
  return data != nullptr;
}

bool MAdvisoryDocument::get(const MBasicString& attribute, const MData*& value) {
  return record().get(attribute, value);
}

// Picks the format and then calls the overload below. That one is virtual, so a subclass
// overriding it changes both ways of serializing.
bool MAdvisoryDocument::serialize(MTree& tree, MDataSerializer* serializer) const {
  return serialize(tree, record().defaultFormat(m_pClassRegistry, "MAdvisoryDocument"), serializer);
}

bool MAdvisoryDocument::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  return m_pInstance->serialize(tree, format, serializer);
}

MBasicString MAdvisoryDocument::toString() const { return m_pInstance->toString(); }

void MAdvisoryDocument::setTrackingInfo(const MTrackingInfo& info) { m_pInstance->setTrackingInfo(info); }

MTrackingInfo MAdvisoryDocument::getTrackingInfo() { return m_pInstance->getTrackingInfo(); }

// Compares the records alone: documents made with different registries can still be equal.
bool MAdvisoryDocument::operator==(const MAdvisoryDocument& other) const {
  return *m_pInstance == *other.m_pInstance;
}

// Builds a new helper over the same record for each call, and needs m_pInstance to be set because
// it is dereferenced here. It can be const although setters write through it, since constness
// covers the pointer and not the record behind it.
MDocumentRecord MAdvisoryDocument::record() const { return MDocumentRecord(*m_pInstance); }
