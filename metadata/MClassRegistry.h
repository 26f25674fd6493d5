// The class registry of one application: the single owner of every description made
// against it and the single place where class names are resolved.
//
// A thin facade over MClassRegistryImpl, which does the work under the registry mutex.
#ifndef METADATA_MCLASSREGISTRY_H
#define METADATA_MCLASSREGISTRY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "message/MMessageFormat.h"
#include "metadata/MAssociationDescription.h"

class MApp;
class MAttributeDescription;
class MBaseClassDescription;
class MClassRegistryImpl;
class MData;
class MDataDeserializer;
class MDataFactory;
class MDataSerializer;
class MMemberDescription;
class MMetaDescription;
class MModeledClassDescription;
class MOperationDescription;
class MOperationExceptionDescription;
class MOperationParameterDescription;
class MRegistryDescription;
class MSequenceClassDescription;
class MUnionDescription;
class MXmlSchema;
class MXsdRegistry;

class MClassRegistry {
 public:
  explicit MClassRegistry(MApp* app);
  // Deletes every description made against the registry.
  virtual ~MClassRegistry();

  virtual MApp* getApp() const { return m_pApp; }
  virtual const char* getClassName() const { return "MClassRegistry"; }
  // Full names ("/...") are looked up as such, any other name as a short name; the
  // last class registered under a short name wins. A class not registered yet is made
  // from its name (restricted and sequence classes), read from the repository (a full
  // name under a "/class/", "/union/", "/association/" or "/sequence/" folder) or sought
  // by the model-document search (a short name). Null when nothing is found; a name the
  // repository lacks is asked for again on every lookup.
  virtual MBaseClassDescription* getClassDescription(const MBasicString& name);
  // A short name in the registry's associations; a full name among the associations
  // filed, then in the repository.
  virtual MAssociationDescription* getAssociationDescription(const MBasicString& name);
  // The full names of all registered classes in registration order (the registry's own list).
  virtual const MList<MBasicString>* getClassNames() const;
  // The application's data factory, not owned by the registry; null until set.
  virtual MDataFactory* getDataFactory() const;
  virtual void setDataFactory(MDataFactory* factory);
  // Takes ownership: the registry deletes the description with itself.
  virtual void addDescriptor(MMetaDescription* description);
  // Hands the description back to the caller, who must then delete it: from then on no
  // lookup of the registry or its folders finds it (a short name goes back to the class
  // registered under it before, if any).
  virtual void removeDescriptor(MMetaDescription* description);
  // From now on short names that nothing else resolves are sought below `root`
  // (a "kovcr://" root is read as a class, then as a union); a later call replaces both.
  virtual void setModelDocumentSearch(const MBasicString& root, const MBasicString& name);
  virtual MBasicString getModelDocumentSearchRoot() const;
  virtual MBasicString getModelDocumentSearchName() const;

  // Writers and readers per message format: formats 1 and 2 use the bus data form, 3
  // and 4 the XML data form, and any other format throws "YXSDKC-0155". What the
  // getters return are the registry's prototypes (null while unset): callers clone one
  // for each message, give the clone the registry and delete it, and never delete the
  // prototype. The setters keep a clone of their argument, which stays the caller's.
  virtual MDataSerializer* getDefaultDataSerializer() const;
  virtual MDataSerializer* getDataSerializerByMessageFormat(MMessageFormat format) const;
  virtual void setDefaultDataQvSerializer(const MDataSerializer* serializer);
  virtual void setDefaultDataXmlSerializer(const MDataSerializer* serializer);
  virtual MDataDeserializer* getDefaultDataDeserializer() const;
  virtual MDataDeserializer* getDataDeserializerByMessageFormat(MMessageFormat format) const;
  virtual void setDefaultDataQvDeserializer(const MDataDeserializer* deserializer);
  virtual void setDefaultDataXmlDeserializer(const MDataDeserializer* deserializer);

  // The lookup for class names that arrive in received messages; the data-form readers
  // use it instead of getClassDescription. It finds what getClassDescription finds among
  // registered classes and the classes made from their names, but a peer cannot steer
  // the repository with it: a name with an instance part ("kovcr://...") is refused,
  // only full names under the class, union and sequence folders are read, and a name not
  // found is remembered (a bounded number) and not sought again. Null when not found.
  MBaseClassDescription* getInboundClassDescription(const MBasicString& name);
  // A number that changes whenever the registry registers a class (a class made from
  // its name at a lookup included), takes over or hands back a description, adds an
  // attribute or a union member, synchronises inheritance, or takes a new default data
  // form writer or reader; it never changes otherwise. A reader may keep the classes it
  // looked up (and a writer the prototypes) for as long as it stays the
  // same: a registered description lives as long as the registry unless it is handed
  // back, which changes the number too. No two registries of the process have had the
  // same number, so the registry's address with its number names one state of one
  // registry even where a new registry takes a freed one's address. Takes no lock.
  unsigned long getChangeCount() const;

  MRegistryDescription* getRootRegistry() const;
  // Resolves the references of every description that exists when the pass starts.
  void sync();
  void syncInheritance();

  // Throws "YXSDKC-0082" when the full name is taken; the first class stays.
  MModeledClassDescription* addModeledClass(const MBasicString& name, const MBasicString& parentName);
  MUnionDescription* addUnion(const MBasicString& name);
  // A sequence class of the given element class; `maxLength` 0 means unbounded.
  MSequenceClassDescription* addSequenceClass(const MBasicString& name, const MBasicString& elementName,
                                              unsigned int maxLength);
  MAttributeDescription* addAttribute(MModeledClassDescription* modeledClass, const MBasicString& name,
                                      const MBasicString& typeName, unsigned char isKey, unsigned char isReadOnly,
                                      unsigned char isWriteOnly, MData* defaultValue);
  MMemberDescription* addUnionMember(MUnionDescription* unionDescription, const MBasicString& name,
                                     const MBasicString& typeName);
  MAssociationEndpointDescription* newAssociationEndpointDescription(
      const MBasicString& roleName, const MBasicString& className, MList<MBasicString>* keyFields,
      int minMultiplicity, int maxMultiplicity, MAssociationEndpointDescription::MAssociationType type,
      unsigned char isNavigable);
  MAssociationDescription* addAssociation(const MBasicString& name, MAssociationEndpointDescription* endpointA,
                                          MAssociationEndpointDescription* endpointB);
  MOperationDescription* addOperation(MModeledClassDescription* modeledClass, const MBasicString& name,
                                      unsigned char isOneway, const MBasicString& returnTypeName);
  MOperationParameterDescription* addOperationParameter(MOperationDescription* operation, const MBasicString& name,
                                                        const MBasicString& typeName, const MBasicString& direction,
                                                        MData* defaultValue);
  MOperationExceptionDescription* addOperationException(MOperationDescription* operation, const MBasicString& name,
                                                        const MBasicString& typeName);
  void addProperty(MMetaDescription* description, const MBasicString& name, const MBasicString& value);
  // Builds the request class and, unless the operation is one-way, the reply class that
  // carry the operation's calls, with their XSD writers in `schema` (none without one).
  // Throws "YXSDKC-0086" when the request class exists already.
  void createSystemOperationClasses(const MOperationDescription* operation, MXmlSchema* schema);

  // Not checked here: a format the lookups refuse is reported when it is used.
  void setMessageFormat(MMessageFormat format) { m_eDefaultMessageFormat = format; }
  MMessageFormat getDefaultMessageFormat() const { return m_eDefaultMessageFormat; }
  void setXsdGenerationFlag(unsigned char flag) { m_bXsdGenerationFlag = flag; }
  unsigned char getXsdGenerationFlag() const { return m_bXsdGenerationFlag; }
  // The application's XSD registry; null when the application keeps none.
  MXsdRegistry* getXsdRegistry() const;
  // The XSD text of a class's namespace, or null; takes no registry lock.
  const char* getXSD(const MBasicString& name) const;

  // Prints the attributes of a modeled class on standard output.
  void DumpDescription(MBasicString& name);

  MClassRegistryImpl* getImpl() const { return m_pImpl; }

 private:
  MClassRegistry(const MClassRegistry&) = delete;
  MClassRegistry& operator=(const MClassRegistry&) = delete;

  MApp* m_pApp;                       // not owned
  MClassRegistryImpl* m_pImpl;        // owned
  MMessageFormat m_eDefaultMessageFormat;  // set once at start-up, read without a lock
  unsigned char m_bXsdGenerationFlag;  // set once at start-up, read without a lock
};

#endif
