// The per-application store of the generated XML Schema documents: the schemas by
// namespace and their texts, the fixed base scalar schema, the two-way mapping between
// class full names and xsi:type names (keeping classes of the same short name apart),
// and the schema-location text the XML data reader hands its parser. Texts are kept in
// memory and handed out by namespace; nothing is written to files.
//
// Every namespace is the base namespace URI followed by a namespace path; the part
// after the base URI is a schema's key. Every cut of a namespace URI follows the base
// URI's length.
//
// Threads: the class registry fills the maps while it builds classes (under its own
// lock), XML readers read them and add mappings on dispatcher threads.
//   - m_mutex guards every map and the schema-location text. It always locks. It is
//     taken after the class registry's lock, and nothing is called in the class
//     registry while it is held.
//   - m_generationMutex serialises the making of schema texts (serialize(), and get()
//     of a namespace whose text is made on demand). Making a text may resolve class
//     names in the class registry, so it is taken before the class registry's lock;
//     get() and serialize() must not be called while holding that lock.
// A text handed out by get() stays valid until the registry is destroyed: a newer
// text for the same namespace is stored beside it, never over it.
#ifndef METADATA_MXSDREGISTRY_H
#define METADATA_MXSDREGISTRY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"

#include <atomic>

class MBaseClassDescription;
class MClassRegistry;
class MXmlSchema;

class MXsdRegistry {
 public:
  // The base namespace URI, bound to the prefix "yx" in every schema.
  static const char* const BASE_NAMESPACE_URI;
  static unsigned int getBaseUriLength();
  // The folders of the primitive classes.
  static const char* const SCALAR_PREFIX;     // "/kovra/public/scalar"
  static const char* const YX_SCALAR_PREFIX;  // "/kovra/public/scalar/yx"
  // Tried in this order when an xsi:type has to be found in the class registry.
  static const char* const m_yxBasePathList[5];
  // The base scalar schema; built by the first registry constructed.
  static MBasicString s_YX_SCALAR_XSD;

  MXsdRegistry();
  virtual ~MXsdRegistry();

  void setXsdGenerationFlag(unsigned char flag);
  unsigned char getXsdGenerationFlag() const;

  // The schema of a namespace, created on first request and owned by the registry.
  // With `derive`, `path` is a repository folder and the key is derived from it;
  // otherwise `path` is the key itself and `name` the folder.
  MXmlSchema* getXsd(const MBasicString& path, const MBasicString& name, unsigned char derive);
  void resolveCollisions();
  // Finishes the registry once all metadata is read: settles collisions, makes the
  // texts (when generation is on), records foreign elements and the schema locations.
  void serialize();
  // The schema text of a namespace, or null; see the class comment for its lifetime.
  const char* get(const MBasicString& namespaceUri);
  MBasicString getNamespaceForYxType(const MBasicString& fullName);
  // The full name of the class an xsi:type names; the unmangled type name when no
  // class is found. The registry's mutex is not held while the class registry is asked,
  // through its guarded lookup for received names.
  MBasicString getYxTypeForXsiType(const MBasicString& namespaceUri, const MBasicString& typeName,
                                   MClassRegistry* classRegistry);
  void updateAndMapXsiTypeInfoForYxType(MBaseClassDescription* description);
  MBasicString getOrInsertNSPrefixForYxPath(const MBasicString& relPath, const MBasicString& shortName, int priority);
  MBasicString createXsiTypeFromNSAndClassName(const MBasicString& nsPath, const MBasicString& shortName);
  int getPriority(MBasicString path);
  MBasicString getRelativeNSPrefixByPriority(MBasicString path, int priority);
  MBasicString getUnknownNSPrefixByPriority(int priority);
  void addToForeignElementRegistry(const MBasicString& nsPath, const MBasicString& schemaKey);
  MBasicString getExtSchemaLocationPropString();
  // Moves on whenever a schema text is stored or a schema location added: grammars
  // compiled from the texts at one version are stale once it has moved. Takes no lock.
  unsigned long getSchemaVersion() const { return m_schemaVersion.load(std::memory_order_acquire); }
  // Moves on whenever the map from xsi:type names to classes changes: what
  // getYxTypeForXsiType answered at one count holds while it stays. Takes no lock.
  unsigned long getTypeMapVersion() const { return m_typeMapVersion.load(std::memory_order_acquire); }
  static void initYxScalarXsd();

 private:
  MXsdRegistry(const MXsdRegistry&) = delete;
  MXsdRegistry& operator=(const MXsdRegistry&) = delete;

  // Stores a text for a key; an earlier text of the key stays alive for its holders.
  const char* storeText(const MBasicString& key, const MBasicString& text);
  // The (key, schema) pairs in the schemas map's walk order.
  void snapshotSchemas(MList<MBasicString>& keys, MList<MXmlSchema*>& schemas);

  MMap<MBasicString, const MBasicString*> m_schemaTexts;  // namespace key to its latest text
  MList<MBasicString*> m_textStore;                       // every text ever stored; owned
  MMap<MBasicString, MBasicString> m_foreignElements;     // namespace path to schema key
  MMap<MBasicString, MXmlSchema*> m_schemas;              // namespace key to schema; owned
  MMap<MBasicString, MBasicString> m_xsiTypesToClasses;
  MMap<MBasicString, MBasicString> m_classesToXsiTypes;
  // Relative namespace path to (class short name to the priority of its holder); owned.
  MMap<MBasicString, MMap<MBasicString, int>*> m_shortNamesByPath;
  MBasicString m_extSchemaLocation;
  unsigned char m_bXsdGenerationFlag;
  std::atomic<unsigned long> m_schemaVersion{0};
  std::atomic<unsigned long> m_typeMapVersion{0};
  MMutex m_mutex;
  MMutex m_generationMutex;
};

#endif
