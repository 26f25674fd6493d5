/*
 * Keeps the maps from full and short names to descriptions, owns the descriptions and the reader
 * and writer prototypes, and makes missing classes on demand. A lookup tries the maps, then builds
 * sequence or restricted classes from the name itself, then turns to the repository or the
 * model-document search. New classes pass through one filing step that refuses duplicates, files,
 * and then maps them. The registry mutex guards this state and is taken again by nested calls, so
 * it has to be recursive. Changes that could make a cached lookup stale also move the change
 * number.
 */
#include "metadata/MClassRegistryImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MDataXmlParserPool.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMetaDataDeserializer.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationExceptionDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MRestrictedFixedClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/MYxAttribute2Xsd.h"
#include "metadata/MYxClass2Xsd.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"

#include <cstdio>
#include <memory>

// Counts the registries of the process that have finished setting up the shared primitive classes.
// Guarded by s_InstanceMutex: the first registry creates those classes and the last one frees
// them.
int MClassRegistryImpl::s_InstanceCount = 0;
// Set for the length of an inbound lookup, so that nested getClassDescription() calls keep to the
// inbound limits without an extra parameter. It is per thread because an ordinary lookup on
// another thread must not be restricted by it.
thread_local const MClassRegistryImpl* MClassRegistryImpl::t_pInboundRegistry = nullptr;
MMutex MClassRegistryImpl::s_InstanceMutex(1);

namespace {
// Short name of a full name: the text after its last "/", or all of it.
MBasicString shortNameOf(const MBasicString& name) {
  const unsigned int slash = name.rfind('/');
  return slash == MBasicString::npos ? name : name.substr(slash + 1);
}

const char kScalarPath[] = "/kovra/public/scalar/yx/";

MBasicString scalarFullName(const MBasicString& name) {
  // "char.1" becomes "/kovra/public/scalar/yx/char.1", while a name that already starts with "/"
  // is kept. An empty name must be tested first, before its first character is read.
  return !name.empty() && name[0u] == '/' ? name : MBasicString(kScalarPath) + name;
}

// Replaces a prototype: the clone is made before the old one goes, so handing back the
// very object a getter returned is safe.
template <class T>
void replacePrototype(std::unique_ptr<T>& slot, const T* prototype, const char* operation) {
  // Null is refused before the slot is touched, so a failed call leaves the old prototype in place
  // and a slot that was once filled cannot be emptied again.
  if (prototype == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, operation);
  slot.reset(prototype->clone());
}
}  // namespace

// Only sets fields. Everything that creates descriptions waits for PostConstructorInit(), when the
// facade already points to this object.
MClassRegistryImpl::MClassRegistryImpl(MApp* app, MClassRegistry* facade)
    : m_pApp(app),
      m_pRootRegistry(nullptr),
      m_pDataFactory(nullptr),
      m_pFacade(facade),
      m_bModelDocumentSearch(false),
      m_bReaderBusy(false),
      m_bCounted(false),
      m_mutex(2) {}

MClassRegistryImpl::~MClassRegistryImpl() {
  {
    // Readers that outlive the registry hold on to the pool; none of them may use it now.
    std::lock_guard<std::mutex> guard(m_xmlParsersMutex);
    // Done first and under the pool's own mutex, which is released before m_mutex is taken, so the
    // destructor never holds the two together.
    if (m_pXmlParsers != nullptr) m_pXmlParsers->detach();
  }
  {
    // The inner block releases the mutex before the members, the mutex among them, are destroyed.
    MScopedLockGuard guard(m_mutex);
    for (MList<MMetaDescription*>::iterator it = m_ownedDescriptions.begin(); it != m_ownedDescriptions.end(); ++it) {
      delete *it;
    }
    m_ownedDescriptions.clear();
    m_pQvSerializer.reset();
    m_pXmlSerializer.reset();
    m_pQvDeserializer.reset();
    m_pXmlDeserializer.reset();
    m_pMetaDataDeserializer.reset();
    // False when initialisation failed before this registry was counted; taking one off the count
    // then would free the shared primitives under another registry that still uses them.
    if (m_bCounted) {
      MScopedWriteLockGuard instances(s_InstanceMutex);
      // The test sees the value before the decrement: 2 becomes 1 and nothing is freed, 1 becomes
      // 0 and the shared classes go. It comes after the owned descriptions are deleted, as those
      // may refer to primitives.
      if (s_InstanceCount-- == 1) MPrimitiveClassDescription::cleanupStatics();
    }
  }
}

void MClassRegistryImpl::PostConstructorInit() {
  MScopedLockGuard guard(m_mutex);
  // The root folder must exist first, because the system classes made below are filed in it.
  m_pRootRegistry = MHeapNew<MRegistryDescription>("Root", m_pFacade, nullptr);
  {
    MScopedWriteLockGuard instances(s_InstanceMutex);
    // The count goes up only after initializeStatics() has returned. If that throws, the count and
    // m_bCounted stay as they were and the next registry tries again. The instance mutex is taken
    // inside m_mutex here, the same order as in the destructor.
    if (s_InstanceCount == 0) MPrimitiveClassDescription::initializeStatics();
    ++s_InstanceCount;
    m_bCounted = true;
  }
  // The primitives come before the system class, whose attributes name "boolean", "string" and
  // "any" as their types.
  initializePrimitiveClasses();
  initializeSystemModeledClasses();
}

void MClassRegistryImpl::initializePrimitiveClasses() {
  MScopedLockGuard guard(m_mutex);
  // Registration order is visible in the class-name list. Shared classes are not filed
  // in the root folder: they belong to no registry.
  MPrimitiveClassDescription* const shared[] = {
      MPrimitiveClassDescription::m_string,   MPrimitiveClassDescription::m_boolean,
      MPrimitiveClassDescription::m_dateTime, MPrimitiveClassDescription::m_date,
      MPrimitiveClassDescription::m_time,     MPrimitiveClassDescription::m_interval,
      MPrimitiveClassDescription::m_assocList, MPrimitiveClassDescription::m_i1,
      MPrimitiveClassDescription::m_byte,     MPrimitiveClassDescription::m_i2,
      MPrimitiveClassDescription::m_i4,       MPrimitiveClassDescription::m_i8,
      MPrimitiveClassDescription::m_ui1,      MPrimitiveClassDescription::m_ui2,
      MPrimitiveClassDescription::m_ui4,      MPrimitiveClassDescription::m_ui8,
      MPrimitiveClassDescription::m_r4,       MPrimitiveClassDescription::m_r8,
      MPrimitiveClassDescription::m_binary,   MPrimitiveClassDescription::m_char,
      MPrimitiveClassDescription::m_fixed,    MPrimitiveClassDescription::m_any,
  };
  // The same objects are entered in the maps of each registry. They are registered without being
  // added to the owned list here, since their lifetime follows the instance count and not one
  // registry.
  for (MPrimitiveClassDescription* description : shared) registerClassDescription(description);
}

void MClassRegistryImpl::initializeSystemModeledClasses() {
  MScopedLockGuard guard(m_mutex);
  // The class of error replies that carry no declared exception.
  MModeledClassDescription* exception = addSystemModeledClass(m_pRootRegistry, "^reply^system^exception", "");
  // The attributes are those of an operation's reply class in createSystemOperationClasses(), in
  // the same order but without "^returnValue^" and the output parameters.
  addAttribute(exception, "^hasException^", "boolean", 0, 0, 0, nullptr);
  addAttribute(exception, "^exceptionName^", "string", 0, 0, 0, nullptr);
  addAttribute(exception, "^exceptionData^", "any", 0, 0, 0, nullptr);
  addAttribute(exception, "^closure^", "any", 0, 0, 0, nullptr);
  addAttribute(exception, "^userClosure^", "any", 0, 0, 0, nullptr);
}

MDataSerializer* MClassRegistryImpl::getDataSerializerByMessageFormat(MMessageFormat format) const {
  MScopedLockGuard guard(m_mutex);
  // Two formats share one prototype. The switch works on the integer so that a value outside the
  // enumeration also ends in the default branch and throws. The lock covers only the reading of
  // the pointer: the prototype lives until a setter replaces it or the registry goes, so callers
  // have to watch the change number.
  switch (static_cast<int>(format)) {
    case M_QV_MESSAGE_FORMAT:
    case M_YXQV_MESSAGE_FORMAT:
      return m_pQvSerializer.get();
    case M_XMLJMS_MESSAGE_FORMAT:
    case M_XMLQV_MESSAGE_FORMAT:
      return m_pXmlSerializer.get();
    default:
      M_THROW(M_ERR_USAGE_INVALID_MESSAGEFORMAT, MStrUtil::int2string(static_cast<int>(format), 0));
  }
}

MDataDeserializer* MClassRegistryImpl::getDataDeserializerByMessageFormat(MMessageFormat format) const {
  MScopedLockGuard guard(m_mutex);
  // Grouped exactly as in the serializer lookup, so a format that can be written with one data
  // form is read with the same one.
  switch (static_cast<int>(format)) {
    case M_QV_MESSAGE_FORMAT:
    case M_YXQV_MESSAGE_FORMAT:
      return m_pQvDeserializer.get();
    case M_XMLJMS_MESSAGE_FORMAT:
    case M_XMLQV_MESSAGE_FORMAT:
      return m_pXmlDeserializer.get();
    default:
      M_THROW(M_ERR_USAGE_INVALID_MESSAGEFORMAT, MStrUtil::int2string(static_cast<int>(format), 0));
  }
}

void MClassRegistryImpl::setDefaultDataQvSerializer(const MDataSerializer* serializer) {
  MScopedLockGuard guard(m_mutex);
  replacePrototype(m_pQvSerializer, serializer, "MClassRegistryImpl::setDefaultDataQvSerializer");
  // Holders of the old prototype compare the change number to learn that their pointer is stale.
  // After a refused null argument this line is not reached and the number stays.
  noteChange();
}

void MClassRegistryImpl::setDefaultDataXmlSerializer(const MDataSerializer* serializer) {
  MScopedLockGuard guard(m_mutex);
  replacePrototype(m_pXmlSerializer, serializer, "MClassRegistryImpl::setDefaultDataXmlSerializer");
  noteChange();
}

void MClassRegistryImpl::setDefaultDataQvDeserializer(const MDataDeserializer* deserializer) {
  MScopedLockGuard guard(m_mutex);
  replacePrototype(m_pQvDeserializer, deserializer, "MClassRegistryImpl::setDefaultDataQvDeserializer");
  noteChange();
}

void MClassRegistryImpl::setDefaultDataXmlDeserializer(const MDataDeserializer* deserializer) {
  MScopedLockGuard guard(m_mutex);
  replacePrototype(m_pXmlDeserializer, deserializer, "MClassRegistryImpl::setDefaultDataXmlDeserializer");
  noteChange();
}

MDataFactory* MClassRegistryImpl::getDataFactory() const {
  MScopedLockGuard guard(m_mutex);
  // The registry never deletes the factory, so whoever set it must keep it alive for as long as it
  // may be used.
  return m_pDataFactory;
}

void MClassRegistryImpl::setDataFactory(MDataFactory* factory) {
  MScopedLockGuard guard(m_mutex);
  // The change number is left alone: code that caches by that number will not learn of a new
  // factory and should ask for it again.
  m_pDataFactory = factory;
}

void MClassRegistryImpl::addDescriptor(MMetaDescription* description) {
  MScopedLockGuard guard(m_mutex);
  // Appended at the tail, which syncFrom() relies on to tell new descriptions from old by
  // position. A description must be handed over once only, as the destructor deletes each entry of
  // the list.
  m_ownedDescriptions.append(description);
  noteChange();
}

void MClassRegistryImpl::removeDescriptor(MMetaDescription* description) {
  MScopedLockGuard guard(m_mutex);
  // Leaves the owned list first, so that the registry's destructor does not delete what now
  // belongs to the caller.
  m_ownedDescriptions.remove(description);
  // The caller deletes what it got back: no lookup may find it any more.
  forgetDescription(description);
  noteChange();
}

// Takes a description out of its folder and out of the name maps without deleting it. The caller
// holds the registry mutex. Entries are set to null rather than removed, and the lookups treat a
// null entry as a name that is not there.
void MClassRegistryImpl::forgetDescription(MMetaDescription* description) {
  if (description == nullptr) return;
  // An owner that is not a folder, such as the class that owns an attribute, gives null here and
  // the step is skipped.
  if (MRegistryDescription* folder = MRegistryDescription::downCast(description->getOwnerDescription())) {
    folder->removeDescription(description);
  }
  if (MAssociationDescription* association = MAssociationDescription::downCast(description)) {
    const MBasicString shortName = shortNameOf(association->getName());
    // The entry is cleared only if it still names this association, because a later one may have
    // taken the short name. Unlike a class's short name, it does not go back to an earlier holder.
    if (m_associations.get(shortName.c_str()) == association) m_associations.insert(shortName.c_str(), nullptr);
    return;
  }
  MBaseClassDescription* forgotten = MBaseClassDescription::downCast(description);
  // Compares the object and not just the name: a class that was refused as a duplicate has the
  // same full name as the accepted one, and giving it back must not unregister the accepted class.
  if (forgotten == nullptr || m_fullNames.get(forgotten->getName().c_str()) != forgotten) return;
  m_fullNames.insert(forgotten->getName().c_str(), nullptr);
  // Has to happen before the search below, which walks this list for other holders of the short
  // name.
  m_classNames.remove(forgotten->getName());
  const MBasicString& shortName = forgotten->getShortName();
  // A class registered later already holds the short name, so it keeps it.
  if (m_shortNames.get(shortName.c_str()) != forgotten) return;
  // The short name goes back to the last class registered under it before.
  const MBaseClassDescription* previous = nullptr;
  // Each match overwrites the one before, so the latest in registration order wins. With "/a/C"
  // and then "/b/C" registered, forgetting "/b/C" gives "C" back to "/a/C". With no other holder
  // the entry becomes null.
  for (MList<MBasicString>::iterator it = m_classNames.begin(); it != m_classNames.end(); ++it) {
    const MBaseClassDescription* candidate = m_fullNames.get((*it).c_str());
    if (candidate != nullptr && candidate->getShortName() == shortName) previous = candidate;
  }
  m_shortNames.insert(shortName.c_str(), previous);
}

void MClassRegistryImpl::refuseDuplicate(const MBaseClassDescription* description) const {
  // Only full names must be unique. "/a/C" and "/b/C" may both exist and merely compete for the
  // short name "C".
  if (m_fullNames.get(description->getName().c_str()) != nullptr) {
    M_THROW(M_ERR_USAGE_DUPLICATE_CLASS_DESCRIPTION_OBJECT, description->getName());
  }
}

// For descriptions that need neither a folder nor XSI type mapping; the add methods go through
// fileAndRegister() instead.
void MClassRegistryImpl::registerClassDescription(MBaseClassDescription* description) {
  MScopedLockGuard guard(m_mutex);
  if (description == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::registerClassDescription");
  refuseDuplicate(description);
  mapClassDescription(description);
}

// The caller holds the mutex and has run refuseDuplicate(). Without that check the old class would
// be replaced in the map and its name would stand in the list twice.
void MClassRegistryImpl::mapClassDescription(MBaseClassDescription* description) {
  m_fullNames.insert(description->getName().c_str(), description);
  // Overwrites an earlier holder, which is how the last class registered under a short name wins.
  m_shortNames.insert(description->getShortName().c_str(), description);
  m_classNames.append(description->getName());
  // Comes after all three containers are filled, so the new number stands for the finished
  // registration.
  noteChange();
}

unsigned long MClassRegistryImpl::firstChangeNumber() {
  // Half the bits for the registry, half for its changes.
  static std::atomic<unsigned long> next{0};
  // With an 8-byte unsigned long the step is 1 shifted by 32: the first registry starts at 0, the
  // next at 4294967296. The ranges stay apart as long as a registry makes fewer changes than one
  // step. Relaxed order is enough, because only the uniqueness of the result matters.
  return next.fetch_add(static_cast<unsigned long>(1) << (sizeof(unsigned long) * 4), std::memory_order_relaxed);
}

namespace {

// The name a class is registered under: a plain char is a char of length 1.
const char* effectiveNameOf(const MBasicString& name) {
  if (name == "char") return "char.1";
  if (name == "/kovra/public/scalar/yx/char") return "/kovra/public/scalar/yx/char.1";
  return name.c_str();
}

}  // namespace

const MBaseClassDescription* MClassRegistryImpl::findRegistered(const char* effectiveName) const {
  // The first character alone picks the map. An empty name starts with the terminating zero and is
  // therefore looked up as a short name.
  return (effectiveName[0] == '/' ? m_fullNames : m_shortNames).get(effectiveName);
}

// Looks only at what is registered and never makes or loads a class, so code inside a load can
// call it without starting another one. The name used for the lookup is handed back as well.
MBaseClassDescription* MClassRegistryImpl::lookupClassDescription(const MBasicString& name,
                                                                  MBasicString& effectiveName) {
  MScopedLockGuard guard(m_mutex);
  effectiveName = effectiveNameOf(name);
  return const_cast<MBaseClassDescription*>(findRegistered(effectiveName.c_str()));
}

MBaseClassDescription* MClassRegistryImpl::getClassDescription(const MBasicString& name) {
  // Held across finding, making and loading, so two threads that ask for the same missing class
  // cannot both register it.
  MScopedLockGuard guard(m_mutex);
  // Looked up without a copy of the name: only a class made on demand needs one.
  const char* effective = effectiveNameOf(name);
  if (const MBaseClassDescription* found = findRegistered(effective)) return const_cast<MBaseClassDescription*>(found);
  const MBasicString effectiveName(effective);
  // The word is searched for anywhere in the name, since a full name has a folder path in front of
  // it. The test only picks the builder to try; when that returns null, the sources below still
  // get their turn.
  MBaseClassDescription* made = name.find_cstr("sequence[") != MBasicString::npos
                                    ? createSequenceClassDescription(effectiveName)
                                    : createComplexClassDescription(effectiveName);
  if (made != nullptr) return made;
  if (!name.empty() && name[0u] == '/') {
    // An ordinary lookup may load any full name, while an inbound one is held to the folders that
    // mayLoadInbound() accepts.
    if (!inInboundLookup() || mayLoadInbound(name)) {
      made = MBaseClassDescription::downCast(loadMetaDescription(name, 0));
    }
  } else if (m_bModelDocumentSearch && (!inInboundLookup() || name.find('/') == MBasicString::npos)) {
    made = lazyGetClassDescription(effectiveName);
  }
  return made;
}

MBaseClassDescription* MClassRegistryImpl::getInboundClassDescription(const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // Registered classes are tried before the list of failed names, so a class registered after its
  // name had failed is found at once.
  if (const MBaseClassDescription* found = findRegistered(effectiveNameOf(name))) {
    return const_cast<MBaseClassDescription*>(found);
  }
  // Another instance would be opened with this process's credentials.
  if (name.find_cstr("://") != MBasicString::npos) return nullptr;
  const std::string key(name.c_str(), name.length());
  // Saves a repository request for each further message that carries the same unknown name.
  if (isFailedInbound(key)) return nullptr;
  MBaseClassDescription* found = nullptr;
  {
    // The braces limit the mark to this one call; remembering the failure below no longer needs
    // it.
    const ValueScope<const MClassRegistryImpl*> inbound(t_pInboundRegistry, this);
    found = getClassDescription(name);
  }
  // Reached only when the lookup ended normally. If it throws, the name is not remembered and the
  // next message tries it again.
  if (found == nullptr) rememberFailedInbound(key);
  return found;
}

bool MClassRegistryImpl::mayLoadInbound(const MBasicString& name) const {
  // getInboundClassDescription() tests this for the outer name, but a nested lookup arrives
  // straight from getClassDescription() with a name of its own.
  if (name.find_cstr("://") != MBasicString::npos) return false;
  // The kind is derived from the path alone, before anything is read. Association folders are left
  // out, as no class can come from them.
  const unsigned int category = MMetaDataDeserializer::categoryOfPath(name);
  return category == MMetaDataDeserializer::M_CLASS || category == MMetaDataDeserializer::M_UNION ||
         category == MMetaDataDeserializer::M_SEQUENCE;
}

bool MClassRegistryImpl::isFailedInbound(const std::string& name) {
  const std::lock_guard<std::mutex> guard(m_failedInboundMutex);
  return m_failedInbound.count(name) != 0;
}

void MClassRegistryImpl::rememberFailedInbound(const std::string& name) {
  const std::lock_guard<std::mutex> guard(m_failedInboundMutex);
  // A name already in the set must not be queued a second time: the set and the queue hold the
  // same names, and the eviction below depends on that.
  if (!m_failedInbound.insert(name).second) return;
  m_failedInboundOrder.push_back(name);
  // Oldest out first: one name above the limit drops the front entry from both containers, so the
  // size is back at the limit. The dropped name may then be sought again.
  if (m_failedInboundOrder.size() > kFailedInboundLimit) {
    m_failedInbound.erase(m_failedInboundOrder.front());
    m_failedInboundOrder.pop_front();
  }
}

void MClassRegistryImpl::setModelDocumentSearch(const MBasicString& root, const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // Root and name change under one lock, so a search never combines the new root with the old
  // name.
  m_modelDocumentSearchRoot = root;
  m_modelDocumentSearchName = name;
  m_bModelDocumentSearch = true;
}

MBasicString MClassRegistryImpl::getModelDocumentSearchRoot() const {
  MScopedLockGuard guard(m_mutex);
  // Returns a copy made under the lock; a reference could be read while a later call replaces the
  // string.
  return m_modelDocumentSearchRoot;
}

MBasicString MClassRegistryImpl::getModelDocumentSearchName() const {
  MScopedLockGuard guard(m_mutex);
  return m_modelDocumentSearchName;
}

MMetaDataDeserializer* MClassRegistryImpl::getMetaDataDeserializer() {
  MScopedLockGuard guard(m_mutex);
  // Made at first use, so a registry that loads nothing never creates one. The registry keeps
  // ownership, and the XSD registry is passed on once, at this moment.
  if (m_pMetaDataDeserializer == nullptr) {
    m_pMetaDataDeserializer.reset(MHeapNew<MMetaDataDeserializer>());
    m_pMetaDataDeserializer->setClassRegistry(m_pFacade);
    m_pMetaDataDeserializer->setXsdRegistry(m_pFacade->getXsdRegistry());
  }
  return m_pMetaDataDeserializer.get();
}

MBaseClassDescription* MClassRegistryImpl::lazyGetClassDescription(const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  MBasicString url = m_modelDocumentSearchRoot + "/" + name;
  // Position 0 means that the address begins with the scheme; a match further inside the text does
  // not count.
  if (url.find_cstr("kovcr://") == 0) {
    MMetaDescription* found = nullptr;
    const unsigned int classWord = url.find_cstr("/class/");
    if (classWord != MBasicString::npos) {
      found = loadMetaDescription(url, MMetaDataDeserializer::M_CLASS);
      if (found == nullptr) {
        // The position found above is still valid because the address has not changed since. Seven
        // is the length of "/class/", so ".../class/C" becomes ".../union/C" for the second try.
        url.replace(classWord, 7, "/union/");
        found = loadMetaDescription(url, MMetaDataDeserializer::M_UNION);
      }
    } else {
      // Without a class folder in the address nothing needs replacing: the same address is tried
      // as a union and then as a class.
      found = loadMetaDescription(url, MMetaDataDeserializer::M_UNION);
      if (found == nullptr) found = loadMetaDescription(url, MMetaDataDeserializer::M_CLASS);
    }
    // downCast() accepts null, so a failed load passes through as null.
    return MBaseClassDescription::downCast(found);
  }
  try {
    // A document that cannot be read counts as a class that is not found, not as an error of the
    // lookup. Only MException is turned into null; other exceptions go on to the caller.
    readModelDocument(url.c_str(), m_modelDocumentSearchName.c_str());
  } catch (const MException&) {
    return nullptr;
  }
  // The document may have brought in classes with parents, so inheritance is brought up to date
  // before one of them is handed out.
  syncInheritance();
  MBasicString effectiveName;
  // Uses the plain map lookup on purpose: getClassDescription() would come back to this search
  // when the document lacks the name, and would not end.
  return lookupClassDescription(name, effectiveName);
}

// Makes a restricted class when the name has the form of one. Null means only that the name has
// neither form, so that getClassDescription() goes on to its other sources.
MBaseClassDescription* MClassRegistryImpl::createComplexClassDescription(const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  if (MRestrictedSizeClassDescription::isRestrictedSizeClass(name)) {
    return addRestrictedSizeClass(m_pRootRegistry, name);
  }
  if (MRestrictedFixedClassDescription::isRestrictedFixedClass(name)) {
    return addRestrictedFixedClass(m_pRootRegistry, name);
  }
  return nullptr;
}

MBaseClassDescription* MClassRegistryImpl::createSequenceClassDescription(const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // The name is parsed once; its levels are then made inner first, each from its parts.
  MList<MSequenceClassDescription::Level> levels;
  // A name that does not resolve into levels is no error here: the caller goes on to the
  // repository or the search.
  if (!MSequenceClassDescription::resolveLevels(m_pFacade, name, levels)) return nullptr;
  MBaseClassDescription* made = nullptr;
  // For a sequence of sequences the inner class is registered by the time the outer one refers to
  // it. Each pass overwrites the result, so the outermost class is what remains at the end.
  for (MList<MSequenceClassDescription::Level>::iterator it = levels.begin(); it != levels.end(); ++it) {
    const MSequenceClassDescription::Level& level = *it;
    // Names that differ only in a dropped bound ("sequence[string,0]") share the class
    // made for the first of them.
    if (const MBaseClassDescription* existing = m_fullNames.get(level.fullName.c_str())) {
      made = const_cast<MBaseClassDescription*>(existing);
      continue;
    }
    try {
      MSequenceClassDescription* sequence =
          addSequenceClass(m_pRootRegistry, level.fullName, level.containedName, level.maxLength);
      // Marks the class as made from its name. A class that existed before is reused above and
      // keeps the flag it has.
      sequence->setSystemDefined(1);
      made = sequence;
    } catch (const MException&) {
      // If the requested name itself spells out this level, the failure is reported as a class not
      // found; otherwise the error goes on. The last character is cut off so that a dropped bound
      // still matches: "sequence[string" is contained in "sequence[string,0]", while
      // "sequence[string]" is not.
      if (name.find(level.fullName.substr(0, level.fullName.length() - 1)) != MBasicString::npos) return nullptr;
      throw;
    }
  }
  return made;
}

MAssociationDescription* MClassRegistryImpl::getAssociationDescription(const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // A short name, or an empty one, is answered from the map alone and never causes a load.
  if (name.empty() || name[0u] != '/') return const_cast<MAssociationDescription*>(m_associations.get(name.c_str()));
  if (MAssociationDescription* found = m_pRootRegistry->getAssociation(name)) return found;
  // The downcast turns a loaded description of another kind into null.
  return MAssociationDescription::downCast(loadMetaDescription(name, 0));
}

void MClassRegistryImpl::sync() {
  MScopedLockGuard guard(m_mutex);
  syncFrom(0);
}

// Synchronises the owned descriptions from position `first` on; the caller holds the mutex. With
// 10 descriptions and `first` 8, those at positions 8 and 9 are done, and an eleventh one added by
// their sync() is left out.
void MClassRegistryImpl::syncFrom(unsigned int first) {
  // Descriptions made while the pass runs (appended at the tail) wait for the next pass.
  const unsigned int count = m_ownedDescriptions.size();
  unsigned int position = 0;
  // The walk starts at the head even for a high `first`, since the position is counted along with
  // the iterator.
  for (MList<MMetaDescription*>::iterator it = m_ownedDescriptions.begin();
       position < count && it != m_ownedDescriptions.end(); ++it, ++position) {
    if (position >= first) (*it)->sync();
  }
}

void MClassRegistryImpl::syncInheritance() {
  MScopedLockGuard guard(m_mutex);
  const MMap<MBasicString, MBaseClassDescription*>* classes = m_pRootRegistry->getClasses();
  for (MMap<MBasicString, MBaseClassDescription*>::iterator it = classes->begin(); it != classes->end(); ++it) {
    // Only modeled classes inherit; unions, sequences and primitives in the root folder give null
    // and are passed over. Classes filed in other folders are not reached by this loop.
    MModeledClassDescription* modeledClass = MModeledClassDescription::downCast(*it->second());
    if (modeledClass != nullptr) modeledClass->syncInheritance();
  }
  // Inheritance can change what a class already handed out contains, so cached results must be
  // looked up again.
  noteChange();
}

void MClassRegistryImpl::syncAll() {
  MScopedLockGuard guard(m_mutex);
  // References are resolved before inheritance is worked out, so the second pass finds them in
  // place.
  sync();
  syncInheritance();
}

MRegistryDescription* MClassRegistryImpl::addRegistry(MRegistryDescription* parent, const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  MRegistryDescription* registry = MHeapNew<MRegistryDescription>(name, m_pFacade, parent);
  // With no parent the folder is created but not filed, and is then reachable only through the
  // returned pointer.
  if (parent != nullptr) parent->addDescription(registry);
  return registry;
}

MModeledClassDescription* MClassRegistryImpl::addModeledClass(MRegistryDescription* registry,
                                                              const MBasicString& name,
                                                              const MBasicString& parentName) {
  MScopedLockGuard guard(m_mutex);
  MModeledClassDescription* modeledClass = MHeapNew<MModeledClassDescription>(name, m_pFacade, registry, parentName);
  // If the name is taken this throws, and the new object is left to the registry, so the caller
  // has nothing to delete.
  fileAndRegister(registry, modeledClass, true);
  return modeledClass;
}

MModeledClassDescription* MClassRegistryImpl::addSystemModeledClass(MRegistryDescription* registry,
                                                                    const MBasicString& name,
                                                                    const MBasicString& parentName) {
  MScopedLockGuard guard(m_mutex);
  MModeledClassDescription* modeledClass = addModeledClass(registry, name, parentName);
  // Set after registration, so the flag is applied only to a class that was accepted.
  modeledClass->setSystemDefined(1);
  return modeledClass;
}

MUnionDescription* MClassRegistryImpl::addUnion(MRegistryDescription* registry, const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  MUnionDescription* unionDescription = MHeapNew<MUnionDescription>(name, m_pFacade, registry);
  fileAndRegister(registry, unionDescription, true);
  return unionDescription;
}

void MClassRegistryImpl::fileAndRegister(MRegistryDescription* registry, MBaseClassDescription* description,
                                         bool mapXsiType) {
  // A refused class stays owned (and is deleted with the registry) but must not take
  // the accepted class's place in its folder.
  refuseDuplicate(description);
  if (registry != nullptr) registry->addDescription(description);
  if (mapXsiType) addXsiTypeInformation(description);
  // Mapped last: if filing or the XSI mapping throws, name lookups do not find a class that is
  // only half set up.
  mapClassDescription(description);
}

MPrimitiveClassDescription* MClassRegistryImpl::addPrimitiveClass(MRegistryDescription* registry,
                                                                  const MBasicString& name, int maximumSize) {
  MScopedLockGuard guard(m_mutex);
  MPrimitiveClassDescription* primitive =
      MHeapNew<MPrimitiveClassDescription>(name, m_pFacade, registry, maximumSize);
  primitive->setSystemDefined(1);
  // Primitives are registered without XSI type mapping, unlike modeled classes, unions and
  // sequences.
  fileAndRegister(registry, primitive, false);
  return primitive;
}

MPrimitiveClassDescription* MClassRegistryImpl::addRestrictedSizeClass(MRegistryDescription* registry,
                                                                       const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // The class gets its full scalar path even when it was asked for by short name. The base
  // constructor splits that path again, so "char.1" is afterwards found under both names and is
  // not made twice.
  MPrimitiveClassDescription* restricted =
      MHeapNew<MRestrictedSizeClassDescription>(scalarFullName(name), m_pFacade, registry);
  restricted->setSystemDefined(1);
  fileAndRegister(registry, restricted, false);
  return restricted;
}

MPrimitiveClassDescription* MClassRegistryImpl::addRestrictedFixedClass(MRegistryDescription* registry,
                                                                        const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // The same completion of the name applies to fixed classes, so both spellings of a name lead to
  // one registered class.
  MPrimitiveClassDescription* restricted =
      MHeapNew<MRestrictedFixedClassDescription>(scalarFullName(name), m_pFacade, registry);
  restricted->setSystemDefined(1);
  fileAndRegister(registry, restricted, false);
  return restricted;
}

MSequenceClassDescription* MClassRegistryImpl::addSequenceClass(MRegistryDescription* registry,
                                                                const MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // Passes the name alone, so the element class and bound must come from the name itself.
  MSequenceClassDescription* sequence = MHeapNew<MSequenceClassDescription>(name, m_pFacade, registry);
  fileAndRegister(registry, sequence, true);
  return sequence;
}

MSequenceClassDescription* MClassRegistryImpl::addSequenceClass(MRegistryDescription* registry,
                                                                const MBasicString& name,
                                                                const MBasicString& elementName,
                                                                unsigned int maxLength) {
  MScopedLockGuard guard(m_mutex);
  MSequenceClassDescription* sequence =
      MHeapNew<MSequenceClassDescription>(name, elementName, maxLength, m_pFacade, registry);
  fileAndRegister(registry, sequence, true);
  return sequence;
}

MAssociationDescription* MClassRegistryImpl::addAssociation(MRegistryDescription* registry,
                                                            const MBasicString& name,
                                                            MAssociationEndpointDescription* endpointA,
                                                            MAssociationEndpointDescription* endpointB) {
  MScopedLockGuard guard(m_mutex);
  MAssociationDescription* association =
      MHeapNew<MAssociationDescription>(name, m_pFacade, registry, endpointA, endpointB);
  // "/a/b/X" is filed under "X". There is no duplicate check as for classes: a later association
  // with the same short name simply takes the entry.
  m_associations.insert(shortNameOf(association->getName()).c_str(), association);
  if (registry != nullptr) registry->addDescription(association);
  return association;
}

MAttributeDescription* MClassRegistryImpl::addAttribute(MModeledClassDescription* modeledClass,
                                                        const MBasicString& name, const MBasicString& typeName,
                                                        unsigned char isKey, unsigned char isReadOnly,
                                                        unsigned char isWriteOnly, MData* defaultValue) {
  MScopedLockGuard guard(m_mutex);
  // Tested before the attribute is created, so a refused call leaves no ownerless description
  // behind in the registry.
  if (modeledClass == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::addAttribute");
  MAttributeDescription* attribute = MHeapNew<MAttributeDescription>(name, m_pFacade, modeledClass, typeName, isKey,
                                                                     isReadOnly, isWriteOnly, defaultValue);
  modeledClass->addAttributeDescription(attribute);
  // The class may already be cached by readers, and its set of attributes has just changed.
  noteChange();
  return attribute;
}

MMemberDescription* MClassRegistryImpl::addUnionMember(MUnionDescription* unionDescription, const MBasicString& name,
                                                       const MBasicString& typeName) {
  MScopedLockGuard guard(m_mutex);
  if (unionDescription == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::addUnionMember");
  MMemberDescription* member = MHeapNew<MMemberDescription>(name, m_pFacade, unionDescription, typeName);
  unionDescription->addUnionMemberDescription(member);
  // Counts as a change for the same reason as a new attribute: a union already handed out now has
  // one more member.
  noteChange();
  return member;
}

MAssociationEndpointDescription* MClassRegistryImpl::newAssociationEndpointDescription(
    const MBasicString& roleName, const MBasicString& className, MList<MBasicString>* keyFields, int minMultiplicity,
    int maxMultiplicity, MAssociationEndpointDescription::MAssociationType type, unsigned char isNavigable) {
  MScopedLockGuard guard(m_mutex);
  // The owner is null because the association does not exist yet; its endpoints have to be made
  // first and are then passed to addAssociation().
  return MHeapNew<MAssociationEndpointDescription>(roleName, m_pFacade, nullptr, className, keyFields,
                                                   minMultiplicity, maxMultiplicity, type, isNavigable);
}

MOperationDescription* MClassRegistryImpl::addOperation(MModeledClassDescription* modeledClass,
                                                        const MBasicString& name, unsigned char isOneway,
                                                        const MBasicString& returnTypeName) {
  MScopedLockGuard guard(m_mutex);
  if (modeledClass == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::addOperation");
  // The description is named after the class, and the operation's own name is passed separately.
  // createSystemOperationClasses() later needs both to build the message class names.
  MOperationDescription* operation = MHeapNew<MOperationDescription>(modeledClass->getName(), m_pFacade, modeledClass,
                                                                     name, isOneway, returnTypeName);
  modeledClass->addOperationDescription(operation);
  return operation;
}

MOperationParameterDescription* MClassRegistryImpl::addOperationParameter(MOperationDescription* operation,
                                                                          const MBasicString& name,
                                                                          const MBasicString& typeName,
                                                                          const MBasicString& direction,
                                                                          MData* defaultValue) {
  MScopedLockGuard guard(m_mutex);
  if (operation == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::addOperationParameter");
  MOperationParameterDescription* parameter =
      MHeapNew<MOperationParameterDescription>(name, m_pFacade, operation, typeName, direction, defaultValue);
  operation->addParameterDescription(parameter);
  return parameter;
}

MOperationExceptionDescription* MClassRegistryImpl::addOperationException(MOperationDescription* operation,
                                                                          const MBasicString& name,
                                                                          const MBasicString& typeName) {
  MScopedLockGuard guard(m_mutex);
  if (operation == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::addOperationException");
  MOperationExceptionDescription* exception =
      MHeapNew<MOperationExceptionDescription>(name, m_pFacade, operation, typeName);
  operation->addExceptionDescription(exception);
  return exception;
}

void MClassRegistryImpl::addProperty(MMetaDescription* description, const MBasicString& name,
                                     const MBasicString& value) {
  MScopedLockGuard guard(m_mutex);
  // The description must not be null, as it is used directly. The lock keeps the write apart from
  // other work done under the registry mutex.
  description->setProperty(name, value);
}

void MClassRegistryImpl::DumpDescription(MBasicString& name) {
  MScopedLockGuard guard(m_mutex);
  // The ordinary lookup, with all that it may load or register. The mutex stays held while the
  // lines are printed, so the class cannot be changed through the registry midway.
  MBaseClassDescription* description = getClassDescription(name);
  if (description == nullptr) {
    std::printf("Unable to retrieve base class description - class name: \"%s\"\n", name.c_str());
    return;
  }
  MModeledClassDescription* modeledClass = MModeledClassDescription::downCast(description);
  if (modeledClass == nullptr) {
    std::printf("Class description was not a MModeledClassDescription - class name: \"%s\"\n", name.c_str());
    return;
  }
  std::printf("Attribute Count is:\t%u\n", modeledClass->getAttributeCount());
  // The enumerator is created for this call, and the smart pointer frees it on each way out.
  const std::unique_ptr<MListEnumerator<MAttributeDescription*>> attributes(modeledClass->newEnumerator());
  unsigned int key = 0;
  MAttributeDescription* attribute = nullptr;
  while (attributes->next(key, attribute)) {
    std::printf("Key is: %u\n", key);
    std::printf("Attribute name is:\t%s\n", attribute->getAttributeName().c_str());
    std::printf("Attribute Class name is:\t%s\n", attribute->getAttributeClassName().c_str());
    const MBaseClassDescription* attributeClass = attribute->getAttributeClassDescription();
    if (attributeClass != nullptr) {
      std::printf("short name is:\t%s\n", attributeClass->getShortName().c_str());
      std::printf("path name is:\t%s\n", attributeClass->getPathName().c_str());
    } else {
      std::printf("Attribute Class Description ptr is NULL!\n\n");
    }
    std::printf("\n");
  }
}

void MClassRegistryImpl::addXsiTypeInformation(MBaseClassDescription* description) {
  MScopedLockGuard guard(m_mutex);
  // Lock order: this registry's mutex, then the XSD registry's.
  MXsdRegistry* xsdRegistry = m_pFacade->getXsdRegistry();
  // Without an XSD registry the step is skipped and the class keeps the XSI names it already has.
  if (xsdRegistry != nullptr) xsdRegistry->updateAndMapXsiTypeInfoForYxType(description);
}

MAttributeDescription* MClassRegistryImpl::addOperationMessageAttribute(MModeledClassDescription* messageClass,
                                                                        MYxClass2Xsd* writer,
                                                                        const MBasicString& name,
                                                                        const MBasicString& typeName,
                                                                        MData* defaultValue) {
  // Message attributes are neither keys nor read-only nor write-only, hence the three zeros.
  MAttributeDescription* attribute = addAttribute(messageClass, name, typeName, 0, 0, 0, defaultValue);
  if (writer != nullptr) {
    // The name is copied because it is stored twice: in the attribute and in the class's map from
    // plain to mangled names. The two must agree. Without a writer neither is set.
    const MBasicString mangled = writer->createYxAttribute2Xsd(attribute)->getMangledName();
    attribute->setMangledAttributeName(mangled);
    messageClass->addMangledNameToMap(name, mangled);
  }
  return attribute;
}

// Builds the classes that carry one operation's calls. For class "/a/B" and operation "op" the
// suffix is "B^op", giving "/a/^request^B^op" and "/a/^reply^B^op". The owner's name in the suffix
// keeps equal operation names of two classes in one folder apart.
void MClassRegistryImpl::createSystemOperationClasses(const MOperationDescription* operation, MXmlSchema* schema) {
  MScopedLockGuard guard(m_mutex);
  if (operation == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistryImpl::createSystemOperationClasses");
  const MBasicString& owner = operation->getOperationClassName();
  const MBasicString folder = MStrUtil::getParentPath(owner);
  const MBasicString suffix = MStrUtil::getShortName(owner) + "^" + operation->getOperationName();
  const MBasicString requestName = folder + "/^request^" + suffix;
  // A full lookup, so a request class that can be loaded from the repository counts as existing
  // too. It comes before anything is created.
  if (getClassDescription(requestName) != nullptr) M_THROW(M_ERR_USAGE_DUPLICATE_OPERATION, requestName);

  MModeledClassDescription* request = addSystemModeledClass(m_pRootRegistry, requestName, "");
  // Without a schema the writer stays null, and addOperationMessageAttribute() then adds the
  // attribute without a mangled name.
  MYxClass2Xsd* requestWriter =
      schema != nullptr ? MYxClass2Xsd::downCast(schema->createXsdClassOpElement(request, 1)) : nullptr;
  // The fixed attributes go in ahead of the parameters, whose loop comes last.
  addOperationMessageAttribute(request, requestWriter, "^closure^", "any", nullptr);
  addOperationMessageAttribute(request, requestWriter, "^userClosure^", "any", nullptr);

  MModeledClassDescription* reply = nullptr;
  MYxClass2Xsd* replyWriter = nullptr;
  // For a one-way operation `reply` stays null, and the parameter loop relies on that.
  if (!operation->isOneway()) {
    reply = addSystemModeledClass(m_pRootRegistry, folder + "/^reply^" + suffix, "");
    replyWriter = schema != nullptr ? MYxClass2Xsd::downCast(schema->createXsdClassOpElement(reply, 2)) : nullptr;
    addOperationMessageAttribute(reply, replyWriter, "^hasException^", "boolean", nullptr);
    addOperationMessageAttribute(reply, replyWriter, "^exceptionName^", "string", nullptr);
    addOperationMessageAttribute(reply, replyWriter, "^exceptionData^", "any", nullptr);
    // Added for each two-way operation, with the return class name passed on as the operation
    // holds it.
    addOperationMessageAttribute(reply, replyWriter, "^returnValue^", operation->getReturnClassName(), nullptr);
    addOperationMessageAttribute(reply, replyWriter, "^closure^", "any", nullptr);
    addOperationMessageAttribute(reply, replyWriter, "^userClosure^", "any", nullptr);
  }

  const MList<MOperationParameterDescription*>* parameters = operation->getOrderedParameters();
  for (MList<MOperationParameterDescription*>::iterator it = parameters->begin(); it != parameters->end(); ++it) {
    MOperationParameterDescription* parameter = *it;
    // The attributes share the parameter's default value rather than copy it.
    MData* sharedDefault = parameter->getDefaultValue();
    // Output parameters of a one-way operation are left out, because there is no reply to carry
    // them.
    if (parameter->isOutput() && reply != nullptr) {
      addOperationMessageAttribute(reply, replyWriter, parameter->getMemberName(), parameter->getMemberClassName(),
                                   sharedDefault != nullptr ? sharedDefault->clone(0) : nullptr);
    }
    // Not an else branch: a parameter that is both input and output passes both tests and becomes
    // an attribute of each class, each with the result of its own clone(0) call. A missing default
    // stays null.
    if (parameter->isInput()) {
      addOperationMessageAttribute(request, requestWriter, parameter->getMemberName(),
                                   parameter->getMemberClassName(),
                                   sharedDefault != nullptr ? sharedDefault->clone(0) : nullptr);
    }
  }
}

std::shared_ptr<MDataXmlParserPool> MClassRegistryImpl::getXmlParserPool() {
  std::lock_guard<std::mutex> guard(m_xmlParsersMutex);
  // Made at first use and guarded by its own mutex, so a reader need not wait for a long lookup
  // under m_mutex. Shared ownership lets a reader outlive the registry, and since the pool is
  // given the facade, the destructor has to detach it.
  if (m_pXmlParsers == nullptr) m_pXmlParsers = std::make_shared<MDataXmlParserPool>(m_pFacade);
  return m_pXmlParsers;
}
