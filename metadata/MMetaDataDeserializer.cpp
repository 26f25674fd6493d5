/*
 * Builds class descriptions in the class registry from a property tree. A request enters through
 * deserialize, which opens a context at the source's root path and runs the reader for its
 * category; readAny pairs nested categories with their readers. A reader that has nested elements
 * records its new description in the current context first, because members, parameters and
 * extended properties find their owner through the parent context. When a schema is set, the
 * owner's schema writer travels the same way and supplies the members' XML names. The class
 * registry must be set before a request, since the readers call straight through it.
 */
#include "metadata/MMetaDataDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "config/MPropertiesEnumerator.h"
#include "data/MData.h"
#include "data/MDataFactory.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMemberDescription.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationExceptionDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MYxAttribute2Xsd.h"
#include "metadata/MYxClass2Xsd.h"
#include "metadata/MYxUnion2Xsd.h"

namespace {

// One row feeds two tables of the reader: the categories it takes as a request and the element
// name of each category.
struct CategoryName {
  unsigned int category;
  const char* elementName;
  bool supported;  // accepted as the category of a request
};

// The five rows marked true are the ones deserialize has a case for, so a new kind of request
// needs both a row here and a case there.
const CategoryName kCategories[] = {
    {MMetaDataDeserializer::M_CLASS, "class", true},
    {MMetaDataDeserializer::M_UNION, "union", true},
    {MMetaDataDeserializer::M_ATTRIBUTE, "attribute", false},
    {MMetaDataDeserializer::M_ASSOCIATION, "association", true},
    {MMetaDataDeserializer::M_SEQUENCE, "sequence", true},
    {MMetaDataDeserializer::M_OPERATION, "operation", false},
    {MMetaDataDeserializer::M_RAISES, "raises", false},
    {MMetaDataDeserializer::M_PARAMETER, "parameter", false},
    {MMetaDataDeserializer::M_ENDPOINT, "endpoint", false},
    {MMetaDataDeserializer::M_UNION_MEMBER, "unionMember", false},
    {MMetaDataDeserializer::M_EXTENDED_PROPERTIES, "extendedProperties", false},
    {MMetaDataDeserializer::M_METADATA, "metadata", true},
    {MMetaDataDeserializer::M_LOAD_URL, "loadUrl", false},
    {MMetaDataDeserializer::M_SEARCH_URL, "searchUrl", false},
};

// The folder words that tell a repository object's kind, each with its category.
struct FolderWord {
  // The slashes on both sides make the match cover a whole folder: "/class/" is not found in
  // "/subclass/x", nor in a path that ends with "/class".
  const char* word;
  unsigned int category;
};

// The order of the rows does not matter, because categoryOfPath picks by position in the path and
// no two of these words can start at the same place.
const FolderWord kFolderWords[] = {
    {"/class/", MMetaDataDeserializer::M_CLASS},
    {"/union/", MMetaDataDeserializer::M_UNION},
    {"/association/", MMetaDataDeserializer::M_ASSOCIATION},
    {"/sequence/", MMetaDataDeserializer::M_SEQUENCE},
};

// Gives a member its element name in the XML data form from the schema writer of its
// class or union, when the owner has one.
template <class Writer, class Owner>
void nameForXml(MYx2XsdBase* ownerWriter, Owner* owner, MMemberDescription* member, const MBasicString& name) {
  // If the owner has no writer of this kind, as when no schema is set, the member gets no mangled
  // name here and the owner's map no entry.
  Writer* writer = Writer::downCast(ownerWriter);
  if (writer == nullptr) return;
  // The same name goes to the member and to the owner's map, so that a lookup from either side
  // agrees on it.
  const MBasicString mangled = writer->createYxAttribute2Xsd(member)->getMangledName();
  member->setMangledMemberName(mangled);
  owner->addMangledNameToMap(name, mangled);
}

}  // namespace

// The folder word nearest the start of the path decides, and 0 means that none occurs, which
// loadMetaDescription answers with null. For "/union/a/class/b", "/class/" is tried first and
// found at 8, then "/union/" is found at 0 and replaces it, so the result is M_UNION.
unsigned int MMetaDataDeserializer::categoryOfPath(const MBasicString& path) {
  unsigned int category = 0;
  unsigned int earliest = MBasicString::npos;
  for (const FolderWord& folder : kFolderWords) {
    const unsigned int at = path.find_cstr(folder.word);
    if (at != MBasicString::npos && at < earliest) {
      earliest = at;
      category = folder.category;
    }
  }
  return category;
}

// The registries and the schema start as null and are handed in through setters before a request,
// as readWithRegistryReader does for a nested reader.
MMetaDataDeserializer::MMetaDataDeserializer()
    : m_pClassRegistry(nullptr), m_loadedObjects(101), m_pSchema(nullptr), m_pXsdRegistry(nullptr) {
  for (const CategoryName& entry : kCategories) {
    // This table is used as a set, so the category is both key and value.
    if (entry.supported) supportedCategories()->put(entry.category, entry.category, 1);
    getCategoryStringMap()->put(entry.category, MBasicString(entry.elementName), 1);
  }
}

MMetaDataDeserializer::~MMetaDataDeserializer() {}

// The copy is a fresh reader that takes over neither registries nor schema nor any reading in
// progress; the caller has to set them.
MMetaDataDeserializer* MMetaDataDeserializer::clone() const { return MHeapNew<MMetaDataDeserializer>(); }

// Null does not by itself mean failure: a metadata request describes no class, and a category
// without a case opens and closes the root context without reading anything. The request of
// readModelDocument relies on the latter.
MObject* MMetaDataDeserializer::deserialize(const MPropertySource& source) {
  const MBasicString rootPath = source.getRootPath();
  // The context manager has to exist before the root context is pushed, and the two are taken down
  // in reverse order at the end.
  createContextMgr(source);
  pushContext(rootPath);
  MMetaDescription* result = nullptr;
  switch (source.getCategory()) {
    case M_CLASS: result = readModeledClassDescription(); break;
    case M_UNION: result = readUnionDescription(); break;
    case M_ASSOCIATION: result = readAssociationDescription(); break;
    case M_SEQUENCE: result = readSequenceDescription(); break;
    case M_METADATA: result = readMetadata(); break;
    default: break;
  }
  popContext();
  discardContextMgr();
  return result;
}

// A null result is normal for some categories: extended properties and metadata act on the
// registry and have no description of their own to return.
MObject* MMetaDataDeserializer::readAny(unsigned int category) {
  switch (category) {
    case M_CLASS: return readModeledClassDescription();
    case M_UNION: return readUnionDescription();
    case M_ATTRIBUTE: return readAttributeDescription();
    case M_ASSOCIATION: return readAssociationDescription();
    case M_OPERATION: return readOperationDescription();
    case M_RAISES: return readOperationExceptionDescription();
    case M_PARAMETER: return readOperationParameterDescription();
    case M_ENDPOINT: return readAssociationEndpointDescription();
    case M_UNION_MEMBER: return readUnionMemberDescription();
    case M_EXTENDED_PROPERTIES: return readExtendedProperties();
    case M_METADATA: return readMetadata();
    case M_LOAD_URL: return readMetadataLoadUrl();
    case M_SEARCH_URL: return readMetadataSearchUrl();
    default: return nullptr;  // a sequence is read only as a request
  }
}

// The current context belongs to the element being read, so its owner's description is one level
// up. Member readers downcast it to check that they are nested in the right kind of element.
MMetaDescription* MMetaDataDeserializer::parentDescription() const { return getParentContext()->getMD(); }

// The caller owns the value returned. Empty text gives null, so a default written as an empty
// string counts the same as no default.
MData* MMetaDataDeserializer::defaultValueOf(const MBasicString& typeName, const MBasicString& text) const {
  if (text.empty()) return nullptr;
  MDataFactory* factory = m_pClassRegistry->getDataFactory();
  if (factory != nullptr) return factory->create(typeName, text);
  // Before the application has set its factory, one over the same registry builds the
  // same value.
  const MDataFactory own(m_pClassRegistry);
  return own.create(typeName, text);
}

MMetaDescription* MMetaDataDeserializer::readMetadata() {
  readAllOf(M_LOAD_URL);
  readOptionalOf(M_SEARCH_URL);
  // What was recorded as loaded holds for one metadata request; the next one starts with an empty
  // table.
  m_loadedObjects.clear();
  return nullptr;
}

MMetaDescription* MMetaDataDeserializer::readMetadataSearchUrl() {
  m_pClassRegistry->setModelDocumentSearch(getRequiredString("name"), "unused");
  return nullptr;
}

// The superclass is passed on by name, and an empty name stands for a class without one.
MMetaDescription* MMetaDataDeserializer::readModeledClassDescription() {
  const MBasicString parentName = getOptionalString("superclass/name", "");
  const MBasicString name = getRequiredString("name");
  MModeledClassDescription* modeledClass = m_pClassRegistry->addModeledClass(name, parentName);
  // Must come before the nested reads: the attribute and operation readers look for this class in
  // their parent context and raise an error if they do not find it.
  getContext()->setMD(modeledClass);
  // Also set ahead of the attributes, because each of them asks this writer for its XML name.
  if (m_pSchema != nullptr) getContext()->setXsd(m_pSchema->createXsdElement(modeledClass));
  readAllOf(M_ATTRIBUTE);
  readAllOf(M_OPERATION);
  readAllOf(M_EXTENDED_PROPERTIES);
  return modeledClass;
}

MMetaDescription* MMetaDataDeserializer::readUnionDescription() {
  const MBasicString name = getRequiredString("name");
  MUnionDescription* unionDescription = m_pClassRegistry->addUnion(name);
  // As for a class, the description and its writer must be in the context before the members are
  // read.
  getContext()->setMD(unionDescription);
  if (m_pSchema != nullptr) getContext()->setXsd(m_pSchema->createXsdElement(unionDescription));
  readAllOf(M_EXTENDED_PROPERTIES);
  readAllOf(M_UNION_MEMBER);
  return unionDescription;
}

// The endpoints are read before the association exists, since addAssociation takes both of them.
// Their reader therefore does not look for a parent description.
MMetaDescription* MMetaDataDeserializer::readAssociationDescription() {
  const MBasicString name = getRequiredString("name");
  // The cast holds because readAny sends M_ENDPOINT to the endpoint reader, which returns no other
  // type. Index 0 becomes endpoint A and index 1 endpoint B.
  MAssociationEndpointDescription* endpointA =
      static_cast<MAssociationEndpointDescription*>(readNthOf(M_ENDPOINT, 0));
  MAssociationEndpointDescription* endpointB =
      static_cast<MAssociationEndpointDescription*>(readNthOf(M_ENDPOINT, 1));
  MAssociationDescription* association = m_pClassRegistry->addAssociation(name, endpointA, endpointB);
  getContext()->setMD(association);
  readAllOf(M_EXTENDED_PROPERTIES);
  return association;
}

MMetaDescription* MMetaDataDeserializer::readSequenceDescription() {
  const MBasicString name = getRequiredString("name");
  // The length is read as a signed number and cast back below, which restores the unlimited
  // default. With 32-bit integers, a stored -1 would arrive as 4294967295.
  const int maxLength =
      getOptionalInteger("maxLength", static_cast<int>(MSequenceClassDescription::unlimited));
  const MBasicString elementName = getRequiredString("elementType/name");
  MSequenceClassDescription* sequence =
      m_pClassRegistry->addSequenceClass(name, elementName, static_cast<unsigned int>(maxLength));
  // The writer is kept for the element; the sequence itself is not recorded in it.
  if (m_pSchema != nullptr) getContext()->setXsd(m_pSchema->createXsdElement(sequence));
  return sequence;
}

MMetaDescription* MMetaDataDeserializer::readAttributeDescription() {
  MModeledClassDescription* modeledClass = MModeledClassDescription::downCast(parentDescription());
  if (modeledClass == nullptr) raiseError("Attribute should be held in MClassDesciption");
  const MBasicString name = getRequiredString("name");
  const MBasicString typeName = getRequiredString("attributeType/name");
  // Held here until addAttribute has returned, so that an exception on the way frees the value;
  // after that the pointer is released without deleting it.
  std::unique_ptr<MData> defaultValue(defaultValueOf(typeName, getOptionalString("default", "")));
  const bool isKey = getOptionalBoolean("isKey", 0);
  const bool readable = getOptionalBoolean("isReadable", 1);
  const bool writeable = getOptionalBoolean("isWriteable", 1);
  // The last two flags mean read-only and write-only. isReadable 1 with isWriteable 0 passes 1 and
  // 0, the reverse passes 0 and 1, and equal values pass 0 and 0.
  MAttributeDescription* attribute =
      m_pClassRegistry->addAttribute(modeledClass, name, typeName, isKey ? 1 : 0, readable && !writeable ? 1 : 0,
                                     !readable && writeable ? 1 : 0, defaultValue.get());
  defaultValue.release();  // the attribute's now
  getContext()->setMD(attribute);
  // The writer comes from the parent context, where the class reader put it; the attribute's own
  // context has been given none.
  nameForXml<MYxClass2Xsd>(getParentContext()->getXsd(), modeledClass, attribute, name);
  readAllOf(M_EXTENDED_PROPERTIES);
  return attribute;
}

MMetaDescription* MMetaDataDeserializer::readOperationDescription() {
  MModeledClassDescription* modeledClass = MModeledClassDescription::downCast(parentDescription());
  if (modeledClass == nullptr) raiseError("Operation should be held in MClassDesciption");
  const MBasicString name = getRequiredString("name");
  const MBasicString returnTypeName = getOptionalString("returnType/name", "");
  const bool isOneway = getOptionalBoolean("oneway", 0);
  // The one-way flag is given at creation because the parameter reader checks it for each
  // parameter that follows.
  MOperationDescription* operation = m_pClassRegistry->addOperation(modeledClass, name, isOneway ? 1 : 0,
                                                                    returnTypeName);
  getContext()->setMD(operation);
  // Parameters and exceptions are added to the operation before its request and reply classes are
  // created from it below.
  readAllOf(M_PARAMETER);
  readAllOf(M_RAISES);
  readAllOf(M_EXTENDED_PROPERTIES);
  // Without a schema the request and reply classes are built without XSD writers.
  m_pClassRegistry->createSystemOperationClasses(operation, m_pSchema);
  return operation;
}

// The exception is not recorded in the context, and nothing nested in it is read.
MMetaDescription* MMetaDataDeserializer::readOperationExceptionDescription() {
  MOperationDescription* operation = MOperationDescription::downCast(parentDescription());
  if (operation == nullptr) raiseError("OpException should be held in MOperationDesciption");
  const MBasicString typeName = getRequiredString("raisesType/name");
  const MBasicString name = getRequiredString("name");
  return m_pClassRegistry->addOperationException(operation, name, typeName);
}

MMetaDescription* MMetaDataDeserializer::readOperationParameterDescription() {
  MOperationDescription* operation = MOperationDescription::downCast(parentDescription());
  if (operation == nullptr) raiseError("OpParam should be held in MOperationDesciption");
  const MBasicString defaultText = getOptionalString("default", "");
  const MBasicString typeName = getRequiredString("parameterType/name");
  std::unique_ptr<MData> defaultValue(defaultValueOf(typeName, defaultText));
  const MBasicString direction = getOptionalString("direction", "in");
  // Checked before the parameter is added, so a refused one leaves no trace on the operation. A
  // one-way operation accepts "in", which is also the default; "out" raises the error.
  if (operation->isOneway() && direction != "in") {
    M_THROW(M_ERR_CONFIG_INVALID_FOR_ONEWAY_OPERATION, "direction=" + direction);
  }
  const MBasicString name = getRequiredString("name");
  MOperationParameterDescription* parameter =
      m_pClassRegistry->addOperationParameter(operation, name, typeName, direction, defaultValue.get());
  defaultValue.release();  // the parameter's now
  getContext()->setMD(parameter);
  readAllOf(M_EXTENDED_PROPERTIES);
  return parameter;
}

MMetaDescription* MMetaDataDeserializer::readAssociationEndpointDescription() {
  const MBasicString roleName = getOptionalString("roleName", "");
  const MBasicString className = getRequiredString("class/name");
  const int minMultiplicity = getRequiredInteger("minMultiplicity");
  const int maxMultiplicity = getRequiredInteger("maxMultiplicity");
  const MBasicString typeText = getOptionalString("endpointType", "reference");
  const bool isNavigable = getOptionalBoolean("isNavigable", 1);
  // Kept when the text matches none of the kinds below, so an unknown endpointType is read as a
  // reference rather than refused.
  MAssociationEndpointDescription::MAssociationType type = MAssociationEndpointDescription::REFERENCE;
  const MAssociationEndpointDescription::MAssociationType kinds[] = {
      MAssociationEndpointDescription::REFERENCE, MAssociationEndpointDescription::CONTAINMENT,
      MAssociationEndpointDescription::CONSTRAINT_REF};
  for (MAssociationEndpointDescription::MAssociationType kind : kinds) {
    // Upper and lower case are treated alike, and the first kind that matches ends the search.
    if (MStrUtil::caseInsensitiveCompare(typeText, MAssociationEndpointDescription::getAssociationTypeString(kind),
                                         MBasicString::npos)) {
      type = kind;
      break;
    }
  }
  // The endpoint is created on its own, without an owner; readAssociationDescription joins it to
  // its association afterwards.
  MAssociationEndpointDescription* endpoint = m_pClassRegistry->newAssociationEndpointDescription(
      roleName, className, getAssociationEndpointKeyFields(), minMultiplicity, maxMultiplicity, type,
      isNavigable ? 1 : 0);
  getContext()->setMD(endpoint);
  readAllOf(M_EXTENDED_PROPERTIES);
  return endpoint;
}

// Returns a list that the caller takes over. At least one key field is required; on an error the
// list is freed here.
MList<MBasicString>* MMetaDataDeserializer::getAssociationEndpointKeyFields() {
  std::unique_ptr<MList<MBasicString>> keyFields(MHeapNew<MList<MBasicString>>());
  // Taken before the loop, while the endpoint's context is still the current one. With two key
  // fields the contexts pushed are this path followed by 0 and then by 1.
  const MBasicString path = getContext()->getPath() + "/keyField|";
  const int count = getPropertyCount("keyField");
  for (int i = 0; i < count; ++i) {
    pushContext(path + MStrUtil::int2string(i, 0));
    keyFields->append(requiredStringAt(getContext()->getPath()));
    popContext();
  }
  if (keyFields->size() == 0) raiseError("Key Fields for assoication endpoint should not be empty");
  return keyFields.release();
}

MMetaDescription* MMetaDataDeserializer::readUnionMemberDescription() {
  MUnionDescription* unionDescription = MUnionDescription::downCast(parentDescription());
  // A union member has to be nested in a union; any other parent, or none, ends the reading with
  // an error.
  if (unionDescription == nullptr) raiseError("Member should be held in MUnionDescription");
  const MBasicString name = getRequiredString("name");
  const MBasicString typeName = getRequiredString("memberType/name");
  MMemberDescription* member = m_pClassRegistry->addUnionMember(unionDescription, name, typeName);
  getContext()->setMD(member);
  // Same step as for an attribute, but with the union's writer, which readUnionDescription put in
  // the parent context.
  nameForXml<MYxUnion2Xsd>(getParentContext()->getXsd(), unionDescription, member, name);
  readAllOf(M_EXTENDED_PROPERTIES);
  return member;
}

// Adds the entries under the current path to the enclosing element's description, which is why
// every reader that has extended properties sets its description first. Without an owner or an
// enumerator nothing is added.
MMetaDescription* MMetaDataDeserializer::readExtendedProperties() {
  MMetaDescription* owner = parentDescription();
  const std::unique_ptr<MPropertiesEnumerator> entries(getProperties().newEnumerator(getContext()->getPath()));
  if (owner == nullptr || entries == nullptr) return nullptr;
  unsigned char hasChildren = 0;
  MBasicString name;
  MData* value = nullptr;
  MPropertiesEnumerator* children = nullptr;
  while (entries->next(hasChildren, name, value, &children)) {
    // The enumerator hands over each value, so it is wrapped before the test below and is also
    // freed when the entry is skipped.
    const std::unique_ptr<MData> owned(value);
    // Entries that have children, or no value, are passed over: extended properties are a flat
    // list of names and texts.
    if (hasChildren != 0 || value == nullptr) continue;
    // The value is stored as text whatever its type was, and the registry call gets that text, not
    // the value object.
    m_pClassRegistry->addProperty(owner, name, value->getAsString());
  }
  return nullptr;
}
