/*
 * Gives callers one stable object for class lookup and registration, and passes nearly all of the
 * work to the implementation object it creates and deletes. Calls that add classes or associations
 * without naming a folder put them in the root folder. Only the default message format, the XSD
 * flag and the way to the application's XSD registry are handled here. Construction has two steps,
 * because the implementation calls back into this object while it registers its first classes.
 */
#include "metadata/MClassRegistry.h"

#include "KovUtil/MHeap.h"
#include "app/MApp.h"
#include "metadata/MClassRegistryImpl.h"
#include "metadata/MXsdRegistry.h"

MClassRegistry::MClassRegistry(MApp* app)
    : m_pApp(app), m_pImpl(nullptr), m_eDefaultMessageFormat(M_YXQV_MESSAGE_FORMAT), m_bXsdGenerationFlag(0) {
  // m_pImpl is set before PostConstructorInit() runs, since the descriptions made there are given
  // this facade. Registering the system class also calls getXsdRegistry() here, which reads
  // m_pApp, so that field must be set by then too.
  m_pImpl = MHeapNew<MClassRegistryImpl>(app, this);
  try {
    m_pImpl->PostConstructorInit();
  } catch (...) {
    // A constructor that throws does not get its destructor run, so the half-initialised
    // implementation is deleted here. Its destructor copes with that state by means of m_bCounted.
    delete m_pImpl;
    throw;
  }
}

MClassRegistry::~MClassRegistry() { delete m_pImpl; }

MBaseClassDescription* MClassRegistry::getClassDescription(const MBasicString& name) {
  return m_pImpl->getClassDescription(name);
}

MAssociationDescription* MClassRegistry::getAssociationDescription(const MBasicString& name) {
  return m_pImpl->getAssociationDescription(name);
}

// Used for names taken from messages: the implementation marks the thread for the length of the
// lookup, so that the ordinary lookup it runs inside keeps to the narrower limits.
MBaseClassDescription* MClassRegistry::getInboundClassDescription(const MBasicString& name) {
  return m_pImpl->getInboundClassDescription(name);
}

unsigned long MClassRegistry::getChangeCount() const { return m_pImpl->getChangeCount(); }

void MClassRegistry::setModelDocumentSearch(const MBasicString& root, const MBasicString& name) {
  m_pImpl->setModelDocumentSearch(root, name);
}

MBasicString MClassRegistry::getModelDocumentSearchRoot() const { return m_pImpl->getModelDocumentSearchRoot(); }

MBasicString MClassRegistry::getModelDocumentSearchName() const { return m_pImpl->getModelDocumentSearchName(); }

const MList<MBasicString>* MClassRegistry::getClassNames() const { return m_pImpl->getClassNames(); }

MDataFactory* MClassRegistry::getDataFactory() const { return m_pImpl->getDataFactory(); }

void MClassRegistry::setDataFactory(MDataFactory* factory) { m_pImpl->setDataFactory(factory); }

MDataSerializer* MClassRegistry::getDefaultDataSerializer() const {
  // The format is read at each call, so a later setMessageFormat() changes which prototype is
  // returned. A format that the lookup does not know throws here, not when it was set.
  return getDataSerializerByMessageFormat(getDefaultMessageFormat());
}

MDataSerializer* MClassRegistry::getDataSerializerByMessageFormat(MMessageFormat format) const {
  return m_pImpl->getDataSerializerByMessageFormat(format);
}

void MClassRegistry::setDefaultDataQvSerializer(const MDataSerializer* serializer) {
  m_pImpl->setDefaultDataQvSerializer(serializer);
}

void MClassRegistry::setDefaultDataXmlSerializer(const MDataSerializer* serializer) {
  m_pImpl->setDefaultDataXmlSerializer(serializer);
}

MDataDeserializer* MClassRegistry::getDefaultDataDeserializer() const {
  // Uses the same default format as the serializer getter, so by default writing and reading stay
  // on the same data form.
  return getDataDeserializerByMessageFormat(getDefaultMessageFormat());
}

MDataDeserializer* MClassRegistry::getDataDeserializerByMessageFormat(MMessageFormat format) const {
  return m_pImpl->getDataDeserializerByMessageFormat(format);
}

void MClassRegistry::setDefaultDataQvDeserializer(const MDataDeserializer* deserializer) {
  m_pImpl->setDefaultDataQvDeserializer(deserializer);
}

void MClassRegistry::setDefaultDataXmlDeserializer(const MDataDeserializer* deserializer) {
  m_pImpl->setDefaultDataXmlDeserializer(deserializer);
}

// Takes over ownership only: it does not make the name known to lookups. The add methods for
// classes do that as a separate step.
void MClassRegistry::addDescriptor(MMetaDescription* description) { m_pImpl->addDescriptor(description); }

// Undoes both ownership and registration, so the description can no longer be found once this
// returns.
void MClassRegistry::removeDescriptor(MMetaDescription* description) { m_pImpl->removeDescriptor(description); }

MRegistryDescription* MClassRegistry::getRootRegistry() const { return m_pImpl->getRootRegistry(); }

// Resolves references but leaves inheritance alone; syncInheritance() is a separate call and is
// run after this one where both are needed.
void MClassRegistry::sync() { m_pImpl->sync(); }

void MClassRegistry::syncInheritance() { m_pImpl->syncInheritance(); }

MModeledClassDescription* MClassRegistry::addModeledClass(const MBasicString& name, const MBasicString& parentName) {
  // The implementation's version takes any folder, or none; through this facade the class is filed
  // in the root folder, which is also the folder that syncInheritance() walks.
  return m_pImpl->addModeledClass(m_pImpl->getRootRegistry(), name, parentName);
}

MUnionDescription* MClassRegistry::addUnion(const MBasicString& name) {
  return m_pImpl->addUnion(m_pImpl->getRootRegistry(), name);
}

MSequenceClassDescription* MClassRegistry::addSequenceClass(const MBasicString& name, const MBasicString& elementName,
                                                            unsigned int maxLength) {
  return m_pImpl->addSequenceClass(m_pImpl->getRootRegistry(), name, elementName, maxLength);
}

MAttributeDescription* MClassRegistry::addAttribute(MModeledClassDescription* modeledClass, const MBasicString& name,
                                                    const MBasicString& typeName, unsigned char isKey,
                                                    unsigned char isReadOnly, unsigned char isWriteOnly,
                                                    MData* defaultValue) {
  return m_pImpl->addAttribute(modeledClass, name, typeName, isKey, isReadOnly, isWriteOnly, defaultValue);
}

MMemberDescription* MClassRegistry::addUnionMember(MUnionDescription* unionDescription, const MBasicString& name,
                                                   const MBasicString& typeName) {
  return m_pImpl->addUnionMember(unionDescription, name, typeName);
}

MAssociationEndpointDescription* MClassRegistry::newAssociationEndpointDescription(
    const MBasicString& roleName, const MBasicString& className, MList<MBasicString>* keyFields, int minMultiplicity,
    int maxMultiplicity, MAssociationEndpointDescription::MAssociationType type, unsigned char isNavigable) {
  // The endpoint is created without an owner and is tied to an association only when it is passed
  // to addAssociation().
  return m_pImpl->newAssociationEndpointDescription(roleName, className, keyFields, minMultiplicity, maxMultiplicity,
                                                    type, isNavigable);
}

MAssociationDescription* MClassRegistry::addAssociation(const MBasicString& name,
                                                        MAssociationEndpointDescription* endpointA,
                                                        MAssociationEndpointDescription* endpointB) {
  // The short name is filed for lookup as well as the full one, so a later association with the
  // same short name takes it over.
  return m_pImpl->addAssociation(m_pImpl->getRootRegistry(), name, endpointA, endpointB);
}

MOperationDescription* MClassRegistry::addOperation(MModeledClassDescription* modeledClass, const MBasicString& name,
                                                    unsigned char isOneway, const MBasicString& returnTypeName) {
  return m_pImpl->addOperation(modeledClass, name, isOneway, returnTypeName);
}

MOperationParameterDescription* MClassRegistry::addOperationParameter(MOperationDescription* operation,
                                                                      const MBasicString& name,
                                                                      const MBasicString& typeName,
                                                                      const MBasicString& direction,
                                                                      MData* defaultValue) {
  return m_pImpl->addOperationParameter(operation, name, typeName, direction, defaultValue);
}

MOperationExceptionDescription* MClassRegistry::addOperationException(MOperationDescription* operation,
                                                                      const MBasicString& name,
                                                                      const MBasicString& typeName) {
  return m_pImpl->addOperationException(operation, name, typeName);
}

void MClassRegistry::addProperty(MMetaDescription* description, const MBasicString& name,
                                 const MBasicString& value) {
  m_pImpl->addProperty(description, name, value);
}

// Null is a normal result for a registry without an application; the implementation then skips the
// XSI type mapping.
MXsdRegistry* MClassRegistry::getXsdRegistry() const { return m_pApp != nullptr ? m_pApp->getXsdRegistry() : nullptr; }

const char* MClassRegistry::getXSD(const MBasicString& name) const {
  MXsdRegistry* xsdRegistry = getXsdRegistry();
  // Goes from the type name to its namespace and from there to the text, so two classes of one
  // namespace give the same result.
  return xsdRegistry != nullptr ? xsdRegistry->get(xsdRegistry->getNamespaceForYxType(name)) : nullptr;
}

void MClassRegistry::createSystemOperationClasses(const MOperationDescription* operation, MXmlSchema* schema) {
  m_pImpl->createSystemOperationClasses(operation, schema);
}

// Runs a full lookup first, so dumping a class that is not registered yet may make or load it.
void MClassRegistry::DumpDescription(MBasicString& name) { m_pImpl->DumpDescription(name); }
