/*
 * Keeps the generated schemas, their finished texts, and the two-way mapping between class names
 * and the type names used in XML. Writers gather in schemas obtained from getXsd; serialize first
 * moves misplaced writers, then makes the texts at once or leaves them for get to make on first
 * request. Classes are mapped as they are looked up, and when two kinds share a path and short
 * name, the higher folder priority keeps the short namespace. Two locks guard this: the generation
 * lock covers making and deleting schemas and is taken before the map lock, never after it.
 */
#include "metadata/MXsdRegistry.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "metadata/MBaseClassDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdText.h"

#include <cstring>
#include <mutex>

const char* const MXsdRegistry::BASE_NAMESPACE_URI = "http://zephrin.local/xmlns/yx2xsd/2002/05";
const char* const MXsdRegistry::SCALAR_PREFIX = "/kovra/public/scalar";
const char* const MXsdRegistry::YX_SCALAR_PREFIX = "/kovra/public/scalar/yx";
// Folders tried in order when a received type name is looked up. Each gets the part of the
// namespace after "/yx" appended; the empty last entry stands for classes whose path lies outside
// the public folders.
const char* const MXsdRegistry::m_yxBasePathList[5] = {
    "/kovra/public/class/yx", "/kovra/public/union/yx", "/kovra/public/sequence/yx/class/yx",
    "/kovra/public/sequence/yx/union/yx", ""};
// Shared by all registries and filled once, by the first one built.
MBasicString MXsdRegistry::s_YX_SCALAR_XSD;

namespace {

struct FolderPriority {
  const char* folder;
  int priority;
};
// Tested in this order: classes outrank unions, unions outrank sequences of classes,
// which outrank sequences of unions.
const FolderPriority kFolders[] = {
    {"/kovra/public/class", 4},
    {"/kovra/public/sequence/yx/class", 2},
    {"/kovra/public/sequence/yx/union", 1},
    {"/kovra/public/union", 3},
};

// The reverse of getPriority: gives the folder for a priority, and an empty text for 0.
const char* folderOf(int priority) {
  for (const FolderPriority& f : kFolders) {
    if (f.priority == priority) return f.folder;
  }
  return "";
}

// True only for a match at position 0; a match further inside the text does not count.
bool beginsWith(const MBasicString& text, const char* prefix) { return text.find_cstr(prefix) == 0; }

// What follows the base namespace URI in a namespace URI.
MBasicString afterBase(const MBasicString& namespaceUri, unsigned int extra = 0) {
  // Cuts by length without comparing, so the URI must begin with the base. `extra` drops further
  // characters, such as the three of "/yx".
  return namespaceUri.substr(MXsdRegistry::getBaseUriLength() + extra);
}

std::once_flag g_scalarXsdOnce;

}  // namespace

unsigned int MXsdRegistry::getBaseUriLength() {
  static const unsigned int length = static_cast<unsigned int>(std::strlen(BASE_NAMESPACE_URI));
  return length;
}

// Builds the schema of the base namespace, on which the generated ones rest: the primitive names
// here are those getBaseXsdType returns after "yx:", so a rename must be made in both places. The
// default namespace and the xsd prefix are bound to the same URI, so elements written with and
// without the prefix mean the same.
void MXsdRegistry::initYxScalarXsd() {
  const MBasicString base(BASE_NAMESPACE_URI);
  const char* const xsd = MXsdText::XSD_NAMESPACE;
  MBasicString t("<?xml version = \"1.0\" encoding = \"UTF-8\"?> \n");
  t += MBasicString("<schema xmlns = \"") + xsd + "\" targetNamespace = \"" + base + "\" xmlns:yx = \"" + base +
       "\" xmlns:xsd = \"" + xsd + "\" elementFormDefault = \"unqualified\"> \n";
  // Adds a named type that restricts an XML Schema type without narrowing it, so it accepts the
  // same values.
  const auto simple = [&t](const char* name, const char* restriction) {
    t += MBasicString("\t<simpleType name = \"") + name + "\"> \n\t\t<restriction base = \"" + restriction +
         "\"/> \n\t</simpleType> \n";
  };
  simple("string", "xsd:string");
  simple("binary", "xsd:base64Binary");
  simple("fixed", "xsd:decimal");
  simple("ui8", "xsd:unsignedLong");
  simple("dateTime", "xsd:dateTime");
  simple("time", "xsd:time");
  simple("ui4", "xsd:unsignedInt");
  simple("ui2", "xsd:unsignedShort");
  simple("ui1", "xsd:unsignedByte");
  simple("i8", "xsd:long");
  // Its base has no prefix and resolves through the default namespace to the built-in string; the
  // length of 0 permits only empty content.
  t += "\t<simpleType name = \"void\"> \n\t\t<restriction base = \"string\"> \n\t\t\t<length value = \"0\"/> \n"
       "\t\t</restriction> \n\t</simpleType> \n";
  simple("r8", "xsd:double");
  simple("i4", "xsd:int");
  simple("i2", "xsd:short");
  simple("r4", "xsd:float");
  simple("i1", "xsd:byte");
  simple("interval", "xsd:duration");
  simple("char", "xsd:string");
  simple("boolean", "xsd:boolean");
  simple("date", "xsd:date");
  // Lax processing lets entries of undeclared types through, while those with a known declaration
  // are still checked.
  t += "\t<complexType name = \"assocList\"> \n\t\t<sequence> \n"
       "\t\t\t<any processContents = \"lax\" minOccurs = \"0\" maxOccurs = \"unbounded\"/> \n"
       "\t\t</sequence> \n\t</complexType> \n";
  simple("charString", "xsd:string");
  t += "\t<complexType name = \"operationBaseType\"> \n\t\t<sequence> \n"
       "\t\t\t<xsd:element name = \"closure\" type = \"xsd:anyType\" minOccurs = \"0\" form = \"qualified\"/> \n"
       "\t\t\t<xsd:element name = \"userClosure\" type = \"xsd:anyType\" minOccurs = \"0\" form = \"qualified\"/> \n"
       "\t\t</sequence> \n\t</complexType> \n";
  t += "\t<complexType name = \"operationRequestType\"> \n\t\t<complexContent> \n"
       "\t\t\t<extension base = \"yx:operationBaseType\"/> \n\t\t</complexContent> \n\t</complexType> \n";
  t += "\t<complexType name = \"operationReplyType\"> \n\t\t<complexContent> \n"
       "\t\t\t<extension base = \"yx:operationBaseType\"/> \n\t\t</complexContent> \n\t</complexType> \n";
  t += "\t<complexType name = \"operationExceptionType\"> \n\t\t<sequence/> \n\t</complexType> \n";
  // The element names are the mangled forms of "^closure^" and "^userClosure^", as
  // MXmlSchemaUtil::mangle writes them. This type and the reply type below are the parents that
  // MXmlSchema::createXsdClassOpElement names.
  t += "\t<complexType name = \"new-operationRequestType\"> \n\t\t<sequence> \n"
       "\t\t\t<element minOccurs = \"0\" maxOccurs = \"unbounded\" nillable = \"true\" type = \"xsd:anyType\" "
       "name = \"__caret_closure_caret_\"/> \n"
       "\t\t\t<element minOccurs = \"0\" maxOccurs = \"unbounded\" nillable = \"true\" type = \"xsd:anyType\" "
       "name = \"__caret_userClosure_caret_\"/> \n"
       "\t\t</sequence> \n\t</complexType> \n";
  t += "\t<complexType name = \"new-operationReplyType\"> \n\t\t<sequence/> \n\t</complexType> \n";
  t += "\t<complexType name = \"classType\"> \n\t\t<sequence/> \n\t</complexType> \n";
  t += "\t<complexType name = \"unionType\"> \n\t\t<choice/> \n\t</complexType> \n";
  t += "\t<attribute name = \"directory\" type = \"xsd:normalizedString\"/> \n";
  t += "\t<attribute name = \"name\" type = \"xsd:normalizedString\"/> \n";
  t += "\t<attribute name = \"sequenceGN\" type = \"xsd:normalizedString\"/> \n";
  t += "\t<xsd:attribute name = \"key\" type = \"xsd:boolean\"/> \n";
  t += "\t<xsd:attribute name = \"readable\" type = \"xsd:boolean\"/> \n";
  t += "\t<xsd:attribute name = \"writeable\" type = \"xsd:boolean\"/> \n";
  t += "\t<xsd:attribute name = \"default\" type = \"xsd:normalizedString\"/> \n";
  t += "\t<xsd:element name = \"assocList\" type = \"yx:assocList\"/> \n";
  t += "</schema> \n";
  s_YX_SCALAR_XSD = t;
}

MXsdRegistry::MXsdRegistry()
    : m_schemaTexts(101),
      m_foreignElements(101),
      m_schemas(101),
      m_xsiTypesToClasses(101),
      m_classesToXsiTypes(101),
      m_shortNamesByPath(101),
      m_bXsdGenerationFlag(0),
      m_mutex(1),
      m_generationMutex(1) {
  // Two applications may be built on two threads at once.
  std::call_once(g_scalarXsdOnce, [] {
    if (s_YX_SCALAR_XSD.empty()) initYxScalarXsd();
  });
  const MBasicString base(BASE_NAMESPACE_URI);
  // The list consists of pairs of namespace and location separated by spaces. It starts with the
  // scalar schema, whose location is its own namespace URI, and serialize appends further pairs
  // after the trailing space.
  m_extSchemaLocation = base + " " + base + " ";
}

MXsdRegistry::~MXsdRegistry() {
  // Same order as elsewhere, generation lock before map lock; the opposite order could deadlock
  // with a thread in serialize.
  MScopedLockGuard generation(m_generationMutex);
  MScopedLockGuard guard(m_mutex);
  for (MMap<MBasicString, MXmlSchema*>::iterator it = m_schemas.begin(); it != m_schemas.end(); ++it) {
    // Deleting a schema also deletes the writers it still holds.
    delete *it->second();
  }
  m_schemas.clear();
  for (MMap<MBasicString, MMap<MBasicString, int>*>::iterator it = m_shortNamesByPath.begin();
       it != m_shortNamesByPath.end(); ++it) {
    delete *it->second();
  }
  m_shortNamesByPath.clear();
  m_schemaTexts.clear();
  // Pointers handed out by get point into these strings and end with the registry.
  for (MList<MBasicString*>::iterator it = m_textStore.begin(); it != m_textStore.end(); ++it) delete *it;
  m_textStore.clear();
  m_foreignElements.clear();
  m_xsiTypesToClasses.clear();
  m_classesToXsiTypes.clear();
  m_typeMapVersion.fetch_add(1, std::memory_order_acq_rel);
}

void MXsdRegistry::setXsdGenerationFlag(unsigned char flag) {
  MScopedLockGuard guard(m_mutex);
  m_bXsdGenerationFlag = flag;
}

unsigned char MXsdRegistry::getXsdGenerationFlag() const {
  MScopedLockGuard guard(m_mutex);
  return m_bXsdGenerationFlag;
}

// The meaning of the first two arguments depends on `derive`. When set, `path` is a repository
// folder and the key is worked out from it: "/kovra/public/class/yx/a" and
// "/kovra/public/union/yx/a" both give "/yx/a" and share one schema, which keeps the path of
// whichever came first. When not set, `path` is already the key and `name` the schema path, as
// MXmlSchema::resolveCollisions calls it. An unknown key creates a schema, which the registry
// owns.
MXmlSchema* MXsdRegistry::getXsd(const MBasicString& path, const MBasicString& name, unsigned char derive) {
  MBasicString key;
  MBasicString schemaPath;
  if (derive) {
    MBasicString nsPath;
    MXmlSchemaUtil::yx2xsdNamespace(path, nsPath);
    MXmlSchemaUtil::mangleNamespace(nsPath, key);
    schemaPath = path;
  } else {
    key = path;
    schemaPath = name;
  }
  MScopedLockGuard guard(m_mutex);
  MXmlSchema* const* known = m_schemas.get(key);
  if (known != nullptr) return *known;
  MXmlSchema* schema = MHeapNew<MXmlSchema>(schemaPath, key);
  try {
    m_schemas.put(key, schema, 1);
  } catch (...) {
    // The map did not take the schema, so nobody else would free it.
    delete schema;
    throw;
  }
  return schema;
}

// Fills two parallel lists, so that the schemas can be walked without the map lock. The pointers
// stay good only while the caller holds the generation lock, since schemas in the map are deleted
// under it.
void MXsdRegistry::snapshotSchemas(MList<MBasicString>& keys, MList<MXmlSchema*>& schemas) {
  MScopedLockGuard guard(m_mutex);
  for (MMap<MBasicString, MXmlSchema*>::iterator it = m_schemas.begin(); it != m_schemas.end(); ++it) {
    keys.append(it->first());
    schemas.append(*it->second());
  }
}

// Moving writers may add schemas through getXsd. Those are not in the snapshot and need no visit,
// as their writers arrived with the right namespace. serialize calls this with the generation lock
// already held, so that lock must allow its owner to take it again.
void MXsdRegistry::resolveCollisions() {
  MScopedLockGuard generation(m_generationMutex);
  MList<MBasicString> keys;
  MList<MXmlSchema*> schemas;
  snapshotSchemas(keys, schemas);
  for (MList<MXmlSchema*>::iterator it = schemas.begin(); it != schemas.end(); ++it) (*it)->resolveCollisions(this);
}

void MXsdRegistry::serialize() {
  MScopedLockGuard generation(m_generationMutex);
  // Runs before the snapshot below, which then includes the schemas that the moves created.
  resolveCollisions();
  MList<MBasicString> keys;
  MList<MXmlSchema*> schemas;
  snapshotSchemas(keys, schemas);
  const unsigned char generate = getXsdGenerationFlag();
  const MBasicString base(BASE_NAMESPACE_URI);
  MList<MBasicString>::iterator key = keys.begin();
  // The two iterators advance together: each key belongs to the schema at the same position.
  for (MList<MXmlSchema*>::iterator it = schemas.begin(); it != schemas.end(); ++it, ++key) {
    // With the flag at 1 all texts are made now; otherwise the schemas stay and get makes each
    // text when it is first asked for.
    if (generate == 1) {
      // The text is made without the map lock: making it may resolve class names.
      const MBasicString text = (*it)->serialize();
      MScopedLockGuard guard(m_mutex);
      storeText(*key, text);
    }
    (*it)->fillForeignElements(*key, *this);
    MScopedLockGuard guard(m_mutex);
    m_extSchemaLocation += base + *key + " " + base + *key + " ";
    // Tells users of the location list that it has changed; MXmlSchemaGrammars notes this version
    // before it reads anything.
    m_schemaVersion.fetch_add(1, std::memory_order_acq_rel);
  }
  if (generate == 1) {
    MScopedLockGuard guard(m_mutex);
    // The texts are stored, so the writers have served their purpose. Pointers that callers kept
    // from getXsd are invalid from here on.
    for (MList<MXmlSchema*>::iterator it = schemas.begin(); it != schemas.end(); ++it) delete *it;
    for (MList<MBasicString>::iterator it = keys.begin(); it != keys.end(); ++it) m_schemas.remove(*it);
  }
}

// The caller must hold the map lock. An earlier text under the same key stays in m_textStore, so a
// pointer that get returned before remains valid until the registry is destroyed.
const char* MXsdRegistry::storeText(const MBasicString& key, const MBasicString& text) {
  MBasicString* stored = MHeapNew<MBasicString>(text);
  try {
    m_textStore.append(stored);
  } catch (...) {
    // Not in the store yet, so it would leak; once appended, the store owns it.
    delete stored;
    throw;
  }
  m_schemaTexts.put(key, stored, 1);
  m_schemaVersion.fetch_add(1, std::memory_order_acq_rel);
  return stored->c_str();
}

// Looks in turn at the scalar schema, the stored texts, a schema whose text is still to be made,
// and finally the schema registered as holding this namespace. Returns null when none has it. The
// text belongs to the registry and must not be freed.
const char* MXsdRegistry::get(const MBasicString& namespaceUri) {
  if (namespaceUri == BASE_NAMESPACE_URI) return s_YX_SCALAR_XSD.c_str();
  const MBasicString key = afterBase(namespaceUri);
  MXmlSchema* pending = nullptr;
  {
    MScopedLockGuard guard(m_mutex);
    const MBasicString* const* text = m_schemaTexts.get(key);
    if (text != nullptr) return (*text)->c_str();
    if (m_bXsdGenerationFlag == 0) {
      MXmlSchema* const* schema = m_schemas.get(key);
      if (schema != nullptr) pending = *schema;
    }
  }
  if (pending != nullptr) {
    // The map lock has been released by now; taking the generation lock while holding it would
    // reverse the lock order.
    MScopedLockGuard generation(m_generationMutex);
    {
      // Another reader may have made it while this one waited.
      MScopedLockGuard guard(m_mutex);
      const MBasicString* const* text = m_schemaTexts.get(key);
      if (text != nullptr) return (*text)->c_str();
      MXmlSchema* const* schema = m_schemas.get(key);
      // Fetched again rather than reused, because a serialize that ran during the wait may have
      // deleted the schema.
      pending = schema != nullptr ? *schema : nullptr;
    }
    if (pending != nullptr) {
      const MBasicString made = pending->serialize();
      if (!made.empty()) {
        MScopedLockGuard guard(m_mutex);
        return storeText(key, made);
      }
    }
  }
  MScopedLockGuard guard(m_mutex);
  const MBasicString* holder = m_foreignElements.get(key);
  if (holder == nullptr) return nullptr;
  // Only a text that already exists is returned here; the holder's schema is not serialized for
  // the request.
  const MBasicString* const* text = m_schemaTexts.get(*holder);
  return text != nullptr ? (*text)->c_str() : nullptr;
}

// A mapped class answers from its type: "/yx/a/Bar" gives the base followed by "/yx/a". An
// unmapped one answers from its name: "/kovra/public/class/yx/a/Bar" keeps its whole folder after
// the base, while "/a/Bar" gets "/yx" put in front and gives "/yx/a".
MBasicString MXsdRegistry::getNamespaceForYxType(const MBasicString& fullName) {
  const MBasicString base(BASE_NAMESPACE_URI);
  {
    MScopedLockGuard guard(m_mutex);
    const MBasicString* xsiType = m_classesToXsiTypes.get(fullName);
    if (xsiType != nullptr) {
      // The last slash separates namespace and type, because mangling turns a slash inside a short
      // name into "_sol_".
      const unsigned int slash = xsiType->rfind('/');
      return base + (slash == MBasicString::npos ? *xsiType : xsiType->substr(0, slash));
    }
  }
  if (fullName.find_cstr(YX_SCALAR_PREFIX) != MBasicString::npos) return base;
  const unsigned int slash = fullName.rfind('/');
  const MBasicString path = slash == MBasicString::npos ? MBasicString() : fullName.substr(0, slash);
  MBasicString mangled;
  MXmlSchemaUtil::mangleNamespace(path, mangled);
  if (beginsWith(mangled, "/kovra/public")) return base + mangled;
  return base + "/yx" + mangled;
}

// Finds the class for a namespace and type name read from a document. For "/yx/a" after the base
// and type "Bar" it tries "/kovra/public/class/yx/a/Bar", the same below the union and sequence
// folders, and last "/a/Bar". The first class found is mapped, so the next request is answered
// from the map. With no match or no class registry, the result is just the unmangled type name,
// without a path.
MBasicString MXsdRegistry::getYxTypeForXsiType(const MBasicString& namespaceUri, const MBasicString& typeName,
                                               MClassRegistry* classRegistry) {
  {
    MScopedLockGuard guard(m_mutex);
    // The map is keyed by escaped namespace and mangled name, so the arguments are used here
    // before they are decoded.
    const MBasicString* known = m_xsiTypesToClasses.get(afterBase(namespaceUri) + "/" + typeName);
    if (known != nullptr) return *known;
  }
  MBasicString type;
  MXmlSchemaUtil::unmangle(typeName, type);
  MBasicString unmangledNs;
  MXmlSchemaUtil::unmangleNamespace(namespaceUri, unmangledNs);
  const MBasicString relative = afterBase(unmangledNs);
  const MBasicString belowYx = afterBase(unmangledNs, 3);
  if (classRegistry == nullptr) return type;
  for (const char* basePath : m_yxBasePathList) {
    // A namespace that already carries a public folder names the class fully, so no base path is
    // put before it.
    MBasicString candidate = beginsWith(relative, "/kovra/public") ? relative : MBasicString(basePath) + belowYx;
    candidate += "/";
    candidate += type;
    MBaseClassDescription* found = nullptr;
    try {
      // Asked without this registry's lock: the class registry may come back here. The
      // type name is a received document's, so the guarded lookup.
      found = classRegistry->getInboundClassDescription(candidate);
    } catch (const MException&) {
      // A lookup that raises counts as not found, and the next folder is tried.
      found = nullptr;
    }
    if (found != nullptr) {
      updateAndMapXsiTypeInfoForYxType(found);
      return candidate;
    }
  }
  return type;
}

// Gives a class its XML type name and records it in both directions. Class "Bar" in
// "/kovra/public/class/yx/a" has priority 4, relative path "/yx/a" and type "/yx/a/Bar". The map
// lock is held throughout and taken again in getOrInsertNSPrefixForYxPath, so it too must be
// re-enterable by its owner.
void MXsdRegistry::updateAndMapXsiTypeInfoForYxType(MBaseClassDescription* description) {
  if (description == nullptr) return;
  const MBasicString& path = description->getPathName();
  const MBasicString& shortName = description->getShortName();
  MScopedLockGuard guard(m_mutex);
  const int priority = getPriority(path);
  const MBasicString relative = getRelativeNSPrefixByPriority(path, priority);
  // A path outside the four folders has priority 0; it is used whole and takes no part in the
  // contest for short paths.
  const MBasicString ns = priority != 0 ? getOrInsertNSPrefixForYxPath(relative, shortName, priority) : relative;
  MBasicString typeName;
  MXmlSchemaUtil::mangle(shortName, typeName);
  MBasicString relPath;
  MXmlSchemaUtil::mangleNamespace(ns, relPath);
  // Readers look a class up again on their own threads; unchanged values are not
  // written again under them.
  if (description->getXsiTypeName() != typeName || description->getXsiTypeRelPath() != relPath) {
    description->setXsiTypeInfo(typeName, relPath);
  }
  const MBasicString xsiType = createXsiTypeFromNSAndClassName(ns, shortName);
  m_xsiTypesToClasses.put(xsiType, description->getFullName(), 1);
  m_classesToXsiTypes.put(description->getFullName(), xsiType, 1);
  // Raised with each change to the type maps, here and wherever entries are removed or moved.
  m_typeMapVersion.fetch_add(1, std::memory_order_acq_rel);
}

// Decides which kind of class may use a short path together with a given name. Suppose class "Bar"
// holds "/yx/a" with priority 4: a union "Bar" with priority 3 is sent to
// "/kovra/public/union/yx/a". Had the union come first, the class would take "/yx/a" and the union
// would be moved to that longer path. The result is the path for the newcomer, never the one for
// the displaced holder.
MBasicString MXsdRegistry::getOrInsertNSPrefixForYxPath(const MBasicString& relPath, const MBasicString& shortName,
                                                        int priority) {
  MScopedLockGuard guard(m_mutex);
  MMap<MBasicString, int>* const* holders = m_shortNamesByPath.get(relPath);
  if (holders == nullptr) {
    MMap<MBasicString, int>* map = MHeapNew<MMap<MBasicString, int>>(2);
    try {
      map->put(shortName, priority, 1);
      m_shortNamesByPath.put(relPath, map, 1);
    } catch (...) {
      delete map;
      throw;
    }
    return relPath;
  }
  MMap<MBasicString, int>* map = *holders;
  const int* held = map->get(shortName);
  if (held == nullptr) {
    map->put(shortName, priority, 1);
    return relPath;
  }
  const int holder = *held;
  // The same kind of class asking again keeps its place, so repeated lookups change nothing.
  if (priority == holder) return relPath;
  if (priority < holder) {
    return getOrInsertNSPrefixForYxPath(MBasicString(getUnknownNSPrefixByPriority(priority)) + relPath, shortName,
                                        priority);
  }
  // The newcomer outranks the holder: it takes the path, the holder moves to its folder.
  map->remove(shortName);
  const MBasicString oldType = createXsiTypeFromNSAndClassName(relPath, shortName);
  MBasicString oldClass;
  const MBasicString* mapped = m_xsiTypesToClasses.get(oldType);
  const bool present = mapped != nullptr;
  if (present) {
    // Copied first, because `mapped` points into the map entry that the next line removes.
    oldClass = *mapped;
    m_xsiTypesToClasses.remove(oldType);
    m_classesToXsiTypes.remove(oldClass);
    m_typeMapVersion.fetch_add(1, std::memory_order_acq_rel);
  }
  map->put(shortName, priority, 1);
  const MBasicString moved =
      getOrInsertNSPrefixForYxPath(MBasicString(getUnknownNSPrefixByPriority(holder)) + relPath, shortName, holder);
  // A holder that had reserved the name but had no type mapped has nothing to carry over to the
  // new path.
  if (present) {
    const MBasicString xsiType = createXsiTypeFromNSAndClassName(moved, shortName);
    m_xsiTypesToClasses.put(xsiType, oldClass, 1);
    m_classesToXsiTypes.put(oldClass, xsiType, 1);
    m_typeMapVersion.fetch_add(1, std::memory_order_acq_rel);
  }
  return relPath;
}

// Builds the key shared by both type maps: the escaped path, a slash and the mangled short name.
// Lookups from received documents rely on exactly this form.
MBasicString MXsdRegistry::createXsiTypeFromNSAndClassName(const MBasicString& nsPath, const MBasicString& shortName) {
  MBasicString xsiType;
  MXmlSchemaUtil::mangleNamespace(nsPath, xsiType);
  xsiType += "/";
  MBasicString mangled;
  MXmlSchemaUtil::mangle(shortName, mangled);
  xsiType += mangled;
  return xsiType;
}

int MXsdRegistry::getPriority(MBasicString path) {
  for (const FolderPriority& f : kFolders) {
    if (beginsWith(path, f.folder)) return f.priority;
  }
  return 0;
}

// Class "/kovra/public/class/yx/a" and sequence "/kovra/public/sequence/yx/class/yx/a" both come
// down to "/yx/a", which is how different kinds come to compete for one path.
MBasicString MXsdRegistry::getRelativeNSPrefixByPriority(MBasicString path, int priority) {
  if (priority == 0) return path;
  return path.substr(static_cast<unsigned int>(std::strlen(folderOf(priority))));
}

MBasicString MXsdRegistry::getUnknownNSPrefixByPriority(int priority) { return MBasicString(folderOf(priority)); }

void MXsdRegistry::addToForeignElementRegistry(const MBasicString& nsPath, const MBasicString& schemaKey) {
  // Scalars are described by the base schema, which get returns directly, so they need no holder.
  if (nsPath.find_cstr(SCALAR_PREFIX) != MBasicString::npos) return;
  MScopedLockGuard guard(m_mutex);
  m_foreignElements.put(nsPath, schemaKey, 1);
}

// Returns a copy made under the lock, as serialize may be extending the list on another thread.
MBasicString MXsdRegistry::getExtSchemaLocationPropString() {
  MScopedLockGuard guard(m_mutex);
  return m_extSchemaLocation;
}
