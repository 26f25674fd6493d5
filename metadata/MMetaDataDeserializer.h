// Reads business class definitions from repository objects into a class registry:
// modeled classes (103, "class"), unions (104), associations (106) and sequences (107),
// one object per request; and the instance configuration's "metadata" element (114),
// whose "loadUrl" elements name folders of such objects and whose optional "searchUrl"
// sets the registry's model-document search.
//
// As it reads it gives new classes their XSD elements in the current schema and their
// attributes and union members their mangled XML names. Reading errors are "YXSDKC-0040"
// naming the element; descriptions built before an error stay in the registry.
//
// One reader serves one reading at a time; it has no lock of its own.
#ifndef METADATA_MMETADATADESERIALIZER_H
#define METADATA_MMETADATADESERIALIZER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "config/MPropertyBasedDeserializer.h"
#include "metadata/MMetaDataDeserializerContext.h"

#include <memory>

class MClassRegistry;
class MMetaDescription;
class MXmlSchema;
class MXsdRegistry;

class MMetaDataDeserializer : public MPropertyBasedDeserializer<MMetaDataDeserializerContext> {
 public:
  // Element kinds, shared with the other configuration readers' numbering.
  enum Category : unsigned int {
    M_CLASS = 103,
    M_UNION = 104,
    M_ATTRIBUTE = 105,
    M_ASSOCIATION = 106,
    M_SEQUENCE = 107,
    M_OPERATION = 108,
    M_RAISES = 109,
    M_PARAMETER = 110,
    M_ENDPOINT = 111,
    M_UNION_MEMBER = 112,
    M_EXTENDED_PROPERTIES = 113,
    M_METADATA = 114,
    M_LOAD_URL = 115,
    M_SEARCH_URL = 116,
  };

  // The kind of a repository object by the folder word that occurs first in its path:
  // "/class/", "/union/", "/association/" or "/sequence/"; 0 when it holds none.
  static unsigned int categoryOfPath(const MBasicString& path);

  MMetaDataDeserializer();
  ~MMetaDataDeserializer() override;

  // Reads the element at the source's root path by the source's category: one
  // description for 103, 104, 106 and 107 (returned), the "metadata" element for 114
  // (null); any other category reads nothing.
  MObject* deserialize(const MPropertySource& source) override;
  MObject* readAny(unsigned int category) override;

  // Not owned. Set before use.
  virtual void setClassRegistry(MClassRegistry* registry) { m_pClassRegistry = registry; }
  // A new reader as just constructed: no registries, no schema.
  virtual MMetaDataDeserializer* clone() const;
  virtual MMetaDescription* readMetadata();
  virtual MMetaDescription* readMetadataLoadUrl();
  virtual MMetaDescription* readMetadataSearchUrl();
  virtual MMetaDescription* readModeledClassDescription();
  virtual MMetaDescription* readUnionDescription();
  virtual MMetaDescription* readAssociationDescription();
  virtual MMetaDescription* readAttributeDescription();
  virtual MMetaDescription* readOperationDescription();
  virtual MMetaDescription* readOperationExceptionDescription();
  virtual MMetaDescription* readOperationParameterDescription();
  virtual MMetaDescription* readAssociationEndpointDescription();
  virtual MMetaDescription* readUnionMemberDescription();
  virtual MMetaDescription* readSequenceDescription();
  virtual MMetaDescription* readExtendedProperties();
  // The endpoint's "keyField" texts, at least one; the caller owns the list.
  virtual MList<MBasicString>* getAssociationEndpointKeyFields();

  // Not owned: the application's.
  void setXsdRegistry(MXsdRegistry* registry) { m_pXsdRegistry = registry; }
  // The schema new classes get their XSD elements in; null for none. Not owned.
  void setXsd(MXmlSchema* schema) { m_pSchema = schema; }

 private:
  MMetaDataDeserializer(const MMetaDataDeserializer&) = delete;
  MMetaDataDeserializer& operator=(const MMetaDataDeserializer&) = delete;

  // A default value of the class from its text; none for an empty text.
  MData* defaultValueOf(const MBasicString& typeName, const MBasicString& text) const;
  // The description of the parent element, or null.
  MMetaDescription* parentDescription() const;

  MClassRegistry* m_pClassRegistry;                   // not owned
  std::unique_ptr<MMetaDataDeserializer> m_pSubReader;  // made for the first object of a "loadUrl" folder
  // Repository paths of the objects read during the current "metadata" element.
  MMap<MBasicString, MBasicString> m_loadedObjects;
  MXmlSchema* m_pSchema;         // not owned
  MXsdRegistry* m_pXsdRegistry;  // not owned
};

#endif
