// The working part of the class registry; only the library's sources include it.
//
// Lock order: the registry mutex first, then s_InstanceMutex.
#ifndef METADATA_MCLASSREGISTRYIMPL_H
#define METADATA_MCLASSREGISTRYIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/TSTMap.h"
#include "message/MMessageFormat.h"
#include "metadata/MAssociationDescription.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

class MApp;
class MAttributeDescription;
class MBaseClassDescription;
class MClassRegistry;
class MData;
class MDataDeserializer;
class MDataFactory;
class MDataSerializer;
class MDataXmlParserPool;
class MMemberDescription;
class MMetaDataDeserializer;
class MObject;
class MPropertySource;
class MModeledClassDescription;
class MOperationDescription;
class MOperationExceptionDescription;
class MOperationParameterDescription;
class MPrimitiveClassDescription;
class MRegistryDescription;
class MSequenceClassDescription;
class MUnionDescription;
class MXmlSchema;
class MYxClass2Xsd;

class MClassRegistryImpl {
 public:
  // Live registries of the process; the shared descriptions that every registry
  // holds are built with the first and freed with the last.
  static int s_InstanceCount;
  // Guards s_InstanceCount and the shared descriptions. It must exclude even when the
  // library was loaded under the no-locking strategy, since two applications may start
  // or end on two threads: it is built as a recursive lock explicitly.
  static MMutex s_InstanceMutex;

  MClassRegistryImpl(MApp* app, MClassRegistry* facade);
  virtual ~MClassRegistryImpl();

  virtual MApp* getApp() const { return m_pApp; }
  virtual MBaseClassDescription* getClassDescription(const MBasicString& name);
  virtual MAssociationDescription* getAssociationDescription(const MBasicString& name);
  virtual const MList<MBasicString>* getClassNames() const { return &m_classNames; }
  virtual const char* getClassName() const { return "MClassRegistryImpl"; }
  // From now on short names that nothing else resolves are sought below `root`; a later
  // call replaces root and name. There is no way back.
  virtual void setModelDocumentSearch(const MBasicString& root, const MBasicString& name);
  virtual MBasicString getModelDocumentSearchRoot() const;
  virtual MBasicString getModelDocumentSearchName() const;
  // Formats 1 and 2 give the bus-form prototype, 3 and 4 the XML-form one (null while
  // unset; callers clone it); any other format throws "YXSDKC-0155".
  virtual MDataSerializer* getDataSerializerByMessageFormat(MMessageFormat format) const;
  // The setters keep a clone of the argument, which stays the caller's; null throws
  // "YXSDKC-0079".
  virtual void setDefaultDataQvSerializer(const MDataSerializer* serializer);
  virtual void setDefaultDataXmlSerializer(const MDataSerializer* serializer);
  virtual MDataDeserializer* getDataDeserializerByMessageFormat(MMessageFormat format) const;
  virtual void setDefaultDataQvDeserializer(const MDataDeserializer* deserializer);
  virtual void setDefaultDataXmlDeserializer(const MDataDeserializer* deserializer);
  virtual MDataFactory* getDataFactory() const;
  // Not owned: the factory belongs to the application.
  virtual void setDataFactory(MDataFactory* factory);
  // A short name sought under the model-document search root: below a "kovcr://" root
  // read as a class and then as a union; below any other root only the registry's
  // descriptions are synchronised and the name looked up again. Null when not found.
  virtual MBaseClassDescription* lazyGetClassDescription(const MBasicString& name);
  virtual void addDescriptor(MMetaDescription* description);
  virtual void removeDescriptor(MMetaDescription* description);

  // The class a received message names (a bus data form tag, an XML element or
  // xsi:type). Registered classes and the classes made from their names are found as
  // by getClassDescription; beyond that a peer may not steer the repository: a name
  // with an instance part ("kovcr://...") is refused, only names under the class, union
  // and sequence folders are read from the repository, a short name is sought only
  // when it holds no "/", and a name that was not found is remembered (a bounded
  // number of them) and not sought again. Null when not found.
  MBaseClassDescription* getInboundClassDescription(const MBasicString& name);

  // See MClassRegistry::getChangeCount.
  unsigned long getChangeCount() const { return m_changes.load(std::memory_order_acquire); }

  // Reads one description from the repository at `url` with the registry's metadata
  // reader; category 0 takes the kind from the first folder word in the url. The class
  // gets the schema of the url's parent folder; it and its members are synchronised at
  // once. Every MException gives null: the class stays unresolved and is asked for again
  // on the next lookup.
  MMetaDescription* loadMetaDescription(MBasicString url, unsigned int category);
  // The registry's own reader, made on first use.
  MMetaDataDeserializer* getMetaDataDeserializer();
  // Reads the model document (only a "kovcr://" url opens anything; the request
  // reads nothing of it) and synchronises the registry's descriptions.
  void readModelDocument(const char* url, const char* documentName);

  // Builds the root folder and the shared primitive classes on first use, registers
  // them, then the system exception class.
  void PostConstructorInit();
  // Throws "YXSDKC-0079" for null and "YXSDKC-0082" for a full name already taken.
  void registerClassDescription(MBaseClassDescription* description);
  MBaseClassDescription* lookupClassDescription(const MBasicString& name, MBasicString& effectiveName);
  void sync();
  void syncInheritance();
  void syncAll();

  MRegistryDescription* getRootRegistry() const { return m_pRootRegistry; }
  MRegistryDescription* addRegistry(MRegistryDescription* parent, const MBasicString& name);
  MModeledClassDescription* addModeledClass(MRegistryDescription* registry, const MBasicString& name,
                                            const MBasicString& parentName);
  MModeledClassDescription* addSystemModeledClass(MRegistryDescription* registry, const MBasicString& name,
                                                  const MBasicString& parentName);
  MUnionDescription* addUnion(MRegistryDescription* registry, const MBasicString& name);
  MPrimitiveClassDescription* addPrimitiveClass(MRegistryDescription* registry, const MBasicString& name,
                                                int maximumSize);
  // A name without "/" is a scalar: it is placed under "/kovra/public/scalar/yx/".
  MPrimitiveClassDescription* addRestrictedSizeClass(MRegistryDescription* registry, const MBasicString& name);
  MPrimitiveClassDescription* addRestrictedFixedClass(MRegistryDescription* registry, const MBasicString& name);
  // Contained class and bound come from the full-form name.
  MSequenceClassDescription* addSequenceClass(MRegistryDescription* registry, const MBasicString& name);
  MSequenceClassDescription* addSequenceClass(MRegistryDescription* registry, const MBasicString& name,
                                              const MBasicString& elementName, unsigned int maxLength);
  // Classes made from their names on the first lookup; null when the name is not of
  // the form.
  MBaseClassDescription* createComplexClassDescription(const MBasicString& name);
  MBaseClassDescription* createSequenceClassDescription(const MBasicString& name);
  MAssociationDescription* addAssociation(MRegistryDescription* registry, const MBasicString& name,
                                          MAssociationEndpointDescription* endpointA,
                                          MAssociationEndpointDescription* endpointB);
  MAttributeDescription* addAttribute(MModeledClassDescription* modeledClass, const MBasicString& name,
                                      const MBasicString& typeName, unsigned char isKey, unsigned char isReadOnly,
                                      unsigned char isWriteOnly, MData* defaultValue);
  MMemberDescription* addUnionMember(MUnionDescription* unionDescription, const MBasicString& name,
                                     const MBasicString& typeName);
  MAssociationEndpointDescription* newAssociationEndpointDescription(
      const MBasicString& roleName, const MBasicString& className, MList<MBasicString>* keyFields,
      int minMultiplicity, int maxMultiplicity, MAssociationEndpointDescription::MAssociationType type,
      unsigned char isNavigable);
  MOperationDescription* addOperation(MModeledClassDescription* modeledClass, const MBasicString& name,
                                      unsigned char isOneway, const MBasicString& returnTypeName);
  MOperationParameterDescription* addOperationParameter(MOperationDescription* operation, const MBasicString& name,
                                                        const MBasicString& typeName, const MBasicString& direction,
                                                        MData* defaultValue);
  MOperationExceptionDescription* addOperationException(MOperationDescription* operation, const MBasicString& name,
                                                        const MBasicString& typeName);
  void addProperty(MMetaDescription* description, const MBasicString& name, const MBasicString& value);
  void DumpDescription(MBasicString& name);
  // Gives a class its xsi:type name and namespace in the application's XSD registry;
  // nothing when the application keeps none.
  void addXsiTypeInformation(MBaseClassDescription* description);
  // Throws "YXSDKC-0086" when the request class exists already. Without a schema the
  // classes get no XSD writers and their attributes no mangled names; a one-way
  // operation has no reply class, so its output parameters are left out.
  void createSystemOperationClasses(const MOperationDescription* operation, MXmlSchema* schema);

  // The parsers and compiled schemas that every XML data form reader of this registry
  // shares; made on first use. Takes its own lock only, never the registry mutex.
  std::shared_ptr<MDataXmlParserPool> getXmlParserPool();

 private:
  // Sets a variable for one scope and gives it back its former value.
  template <class T>
  class ValueScope {
   public:
    ValueScope(T& variable, T value) : m_rVariable(variable), m_former(variable) { variable = value; }
    ~ValueScope() { m_rVariable = m_former; }
    ValueScope(const ValueScope&) = delete;
    ValueScope& operator=(const ValueScope&) = delete;

   private:
    T& m_rVariable;
    T m_former;
  };

  // The registry whose lookup for a received message this thread is running, if any.
  // Kept per thread: under the no-locking strategy lookups of several threads may run
  // at once, and one thread's guard must not change what another's lookup may do.
  static thread_local const MClassRegistryImpl* t_pInboundRegistry;
  bool inInboundLookup() const { return t_pInboundRegistry == this; }

  // Names of received messages not found, kept at most this many (the oldest goes).
  static const unsigned int kFailedInboundLimit = 1024;

  // Whether a lookup for a received message may read `name` from the repository.
  bool mayLoadInbound(const MBasicString& name) const;
  bool isFailedInbound(const std::string& name);
  void rememberFailedInbound(const std::string& name);
  // Synchronises the owned descriptions from list position `first` on, those that
  // exist when the pass starts; the caller holds the mutex.
  void syncFrom(unsigned int first);
  // Reads the source with the registry's reader, giving it the schema first.
  MObject* readWithRegistryReader(const MPropertySource& source, MXmlSchema* schema);

  // The class registered under the name (full when it starts with "/", short otherwise),
  // or null; the caller holds the mutex.
  const MBaseClassDescription* findRegistered(const char* effectiveName) const;
  MClassRegistryImpl(const MClassRegistryImpl&) = delete;
  MClassRegistryImpl& operator=(const MClassRegistryImpl&) = delete;

  // A class whose full name is taken is refused before it is filed anywhere.
  void refuseDuplicate(const MBaseClassDescription* description) const;
  // Adds an attribute to a request or reply class and, with a writer, names it for XSD.
  MAttributeDescription* addOperationMessageAttribute(MModeledClassDescription* messageClass, MYxClass2Xsd* writer,
                                                      const MBasicString& name, const MBasicString& typeName,
                                                      MData* defaultValue);
  void initializePrimitiveClasses();
  void initializeSystemModeledClasses();
  // The one path of every add operation that makes a class: refuse a taken name, file the
  // class under its folder, give it its xsi:type (when the kind takes one), register it.
  // Each step runs once.
  void fileAndRegister(MRegistryDescription* registry, MBaseClassDescription* description, bool mapXsiType);
  // Enters an accepted class in the name maps and the class-name list.
  void mapClassDescription(MBaseClassDescription* description);
  void forgetDescription(MMetaDescription* description);
  void noteChange() { m_changes.fetch_add(1, std::memory_order_acq_rel); }
  // Where a new registry's numbers start: apart from every other registry's in the
  // process, so that a reader keeping a registry's address with its number cannot take
  // a new registry made at a freed one's address for the old one.
  static unsigned long firstChangeNumber();

  // All fields below are guarded by m_mutex.
  MApp* m_pApp;  // not owned
  MList<MBasicString> m_classNames;  // full names, in registration order
  MRegistryDescription* m_pRootRegistry;  // "Root"; also in the owned list
  MList<MMetaDescription*> m_ownedDescriptions;  // in construction order; deleted with the registry
  TSTMap<const MBaseClassDescription> m_fullNames;
  TSTMap<const MBaseClassDescription> m_shortNames;  // the last class of a short name wins
  TSTMap<const MAssociationDescription> m_associations;  // by short name
  std::unique_ptr<MDataSerializer> m_pQvSerializer;  // prototypes, one per data form
  std::unique_ptr<MDataSerializer> m_pXmlSerializer;
  std::unique_ptr<MDataDeserializer> m_pQvDeserializer;
  std::unique_ptr<MDataDeserializer> m_pXmlDeserializer;
  MDataFactory* m_pDataFactory;  // not owned
  MClassRegistry* m_pFacade;  // the registry pointer every description is built with
  MBasicString m_modelDocumentSearchRoot;
  MBasicString m_modelDocumentSearchName;
  bool m_bModelDocumentSearch;  // set for good by setModelDocumentSearch
  std::unique_ptr<MMetaDataDeserializer> m_pMetaDataDeserializer;  // made on first use
  // While the registry's reader reads, a nested repository load (a request class
  // sought while an operation is read) takes a reader of its own.
  bool m_bReaderBusy;
  // Names of received messages that were not found. Their own mutex, which always
  // locks: lookups of several threads add to them even where the registry mutex does
  // nothing.
  std::mutex m_failedInboundMutex;
  std::unordered_set<std::string> m_failedInbound;  // guarded by m_failedInboundMutex
  std::deque<std::string> m_failedInboundOrder;     // oldest first; guarded by m_failedInboundMutex
  bool m_bCounted;  // whether this registry is in s_InstanceCount
  std::mutex m_xmlParsersMutex;
  std::shared_ptr<MDataXmlParserPool> m_pXmlParsers;  // guarded by m_xmlParsersMutex
  // Writer-preferring reader/writer lock when locking is on; every operation takes its
  // write side and may call the others, so it is re-entrant for the writing thread.
  // Mutable: the const getters of the prototypes take it too.
  mutable MMutex m_mutex;
  // Read without the lock by readers that keep what they looked up.
  std::atomic<unsigned long> m_changes{firstChangeNumber()};
};

#endif
