#include "data/MInstanceImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStringTokenizer.h"
#include "data/MData.h"
#include "data/MInstance.h"
#include "data/MSequence.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"

#include <memory>
#include <typeinfo>

namespace {
const int kBucketCount = 101;

const MBasicString& fullNameOf(const MBaseClassDescription* description) {
  static const MBasicString none;
  return description != nullptr ? description->getFullName() : none;
}

// Whether the attribute's class is exactly a primitive description and the value's class
// is that very description: whether the value passes then depends on its kind alone.
bool isOwnPlainValue(const MBaseClassDescription& attributeClass, const MData* value) {
  return typeid(attributeClass) == typeid(MPrimitiveClassDescription) &&
         value->getClassDescription() == &attributeClass;
}
// The attribute class's isValidData, without the virtual call for an own plain value or
// for "any", which takes every value (a record's nested records mostly go in such
// attributes). Any other class (a restricted or derived one, a record, a sequence) is
// asked itself.
bool accepts(const MBaseClassDescription& attributeClass, const MData* value) {
  if (&attributeClass == MPrimitiveClassDescription::m_any) return true;
  if (isOwnPlainValue(attributeClass, value)) {
    return static_cast<const MPrimitiveClassDescription&>(attributeClass).isValidOwnData(value);
  }
  return attributeClass.isValidData(value);
}

// The entries of the classes this thread built records of last: the names their
// attribute descriptions gave, with their hashes. Records are mostly built one after the
// other of a few classes (a document's records and the records nested in them take
// turns), and asking each description for its name costs more than the entry. Kept for
// the class in one state of its registry (which a description handed back, or an
// attribute added, changes) and only while the class lists the same descriptions in the
// same order. A class without a registry is never kept. Plain data, so that a record
// built late in the thread's end still finds it.
const int kShapeMostEntries = 64;
struct RecordShape {
  const MModeledClassDescription* description;  // null: none kept
  const MClassRegistry* registry;
  unsigned long changes;
  int count;
  // The entries' names, hashes and plain classes; a kind is noted by the first store
  // that finds it.
  BorrowedEntry entries[kShapeMostEntries];
  // No two of the entries' name hashes are the same.
  bool distinct;
  // The buckets of records built from the shape, one reference; null when none are.
  MAttributeMap::SharedBuckets* buckets;
};
const int kKeptShapes = 4;
struct RecordShapes {
  RecordShape shapes[kKeptShapes];
  int next;         // the slot a class not kept takes next
  bool registered;  // the thread gives the buckets back when it ends
  bool gone;        // the thread is ending: no buckets are kept any more
};
thread_local RecordShapes t_shapes;

struct ShapeRelease {
  ~ShapeRelease() {
    RecordShapes& kept = t_shapes;
    kept.gone = true;
    for (RecordShape& shape : kept.shapes) {
      MAttributeMap::releaseBuckets(shape.buckets);
      shape.buckets = nullptr;
    }
  }
};

// The buckets of the record just built from `shape`'s class, kept for the next ones.
// Made on the thread's first kept buckets only: a thread-local object with a destructor
// costs a second look-up of the thread's storage on every use.
__attribute__((noinline)) void keepBuckets(RecordShape& shape, const MAttributeMap& entries) {
  RecordShapes& kept = t_shapes;
  if (kept.gone) return;
  if (!kept.registered) {
    thread_local ShapeRelease release;
    (void)&release;
    kept.registered = true;
  }
  MAttributeMap::releaseBuckets(shape.buckets);
  shape.buckets = entries.shareBuckets();
}

// The slot that keeps the class, or the one it is to take. Out of line: inlined, the
// compiler looks the thread's storage up again on every pass of a loop that reads it.
__attribute__((noinline)) RecordShape& recordShape(const MModeledClassDescription* description) {
  RecordShapes& kept = t_shapes;
  for (RecordShape& shape : kept.shapes) {
    if (shape.description == description) return shape;
  }
  RecordShape& slot = kept.shapes[kept.next];
  kept.next = (kept.next + 1) % kKeptShapes;
  return slot;
}

// The slot that keeps the class, or null; no slot is taken.
__attribute__((noinline)) RecordShape* keptShape(const MModeledClassDescription* description) {
  for (RecordShape& shape : t_shapes.shapes) {
    if (shape.description == description) return &shape;
  }
  return nullptr;
}

bool sameShape(const RecordShape& shape, const MModeledClassDescription* description, const MClassRegistry* registry,
               unsigned long changes, const MList<MAttributeDescription*>& ordered) {
  if (shape.description != description || shape.registry != registry || shape.changes != changes) return false;
  int i = 0;
  for (MList<MAttributeDescription*>::iterator it = ordered.begin(); it != ordered.end(); ++it, ++i) {
    if (i >= shape.count || shape.entries[i].description != *it) return false;
  }
  return i == shape.count;
}

// After a record was built the usual way: its entries become the kept shape when every
// name is its description's own object, which the record borrows.
void keepShape(RecordShape& shape, const MModeledClassDescription* description, const MClassRegistry* registry,
               unsigned long changes, const MAttributeMap& entries) {
  shape.description = nullptr;
  MAttributeMap::releaseBuckets(shape.buckets);
  shape.buckets = nullptr;
  const int count = entries.size();
  if (count > kShapeMostEntries) return;
  for (int i = 0; i < count; ++i) {
    const AttributeInfo* entry = entries[i];
    MAttributeDescription* attribute = entry->getAttributeDescription();
    if (&entry->getName() != &attribute->getMemberName() && &entry->getName() != &attribute->getAttributeName()) {
      return;
    }
    BorrowedEntry& known = shape.entries[i];
    known.name = &entry->getName();
    known.description = attribute;
    known.nameHash = entry->getNameHash();
    // What the record's entry learned by its stores, if anything: the attribute's class is
    // not asked for here, as resolving it may load or make a class in the registry.
    known.plainClass = entry->getPlainClass();
    known.plainKind = entry->getPlainKind();
  }
  bool distinct = true;
  for (int i = 1; distinct && i < count; ++i) {
    for (int j = 0; distinct && j < i; ++j) distinct = shape.entries[i].nameHash != shape.entries[j].nameHash;
  }
  shape.distinct = distinct;
  shape.count = count;
  shape.registry = registry;
  shape.changes = changes;
  shape.description = description;
}
}  // namespace

MInstanceImpl::MInstanceImpl(MClassRegistry* registry, const MBasicString& className)
    : m_attributes(kBucketCount), m_pClassDescription(nullptr), m_bKeyCheck(1), m_pClassRegistry(registry) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  const MModeledClassDescription* description =
      MModeledClassDescription::downCast(registry->getClassDescription(className));
  if (description == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, className);
  m_pClassDescription = const_cast<MModeledClassDescription*>(description);
  layOut(description);
}

MInstanceImpl::MInstanceImpl(MClassRegistry* registry, const MModeledClassDescription* description)
    : m_attributes(kBucketCount),
      m_pClassDescription(const_cast<MModeledClassDescription*>(description)),
      m_bKeyCheck(1),
      m_pClassRegistry(registry) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  if (description == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "");
  layOut(description);
}

MInstanceImpl::MInstanceImpl(const MInstanceImpl& other)
    : MReferenceCounted(),
      m_attributes(kBucketCount),
      m_pClassDescription(other.m_pClassDescription),
      m_bKeyCheck(other.m_bKeyCheck),
      m_pClassRegistry(other.m_pClassRegistry) {
  if (m_pClassDescription != nullptr) layOut(m_pClassDescription);
  for (int i = 0; i < other.m_attributes.size(); ++i) {
    const AttributeInfo* entry = other.m_attributes[i];
    if (entry->getData() != nullptr) m_attributes.setData(entry->getName(), entry->getData());
  }
  for (MFastMap<MBasicString, unsigned char>::iterator it = other.m_nullAttributes.begin();
       it != other.m_nullAttributes.end(); ++it) {
    m_nullAttributes.put((*it).first(), 1, 1);
  }
}

MInstanceImpl::~MInstanceImpl() {}

const MBasicString& MInstanceImpl::getFullName() const { return fullNameOf(m_pClassDescription); }

void MInstanceImpl::initialize(const MModeledClassDescription* description, MClassRegistry* registry,
                               unsigned char keyCheck) {
  m_pClassDescription = const_cast<MModeledClassDescription*>(description);
  m_pClassRegistry = registry;
  m_bKeyCheck = keyCheck;
  m_attributes.clearAttributes();
  if (description != nullptr) layOut(description);
}

void MInstanceImpl::layOut(const MModeledClassDescription* description) {
  const MList<MAttributeDescription*>& ordered = *description->getOrderedAttributes();
  // The registry that holds the class, which says when the class may have changed.
  const MClassRegistry* holder = description->getClassRegistry();
  const unsigned long changes = holder != nullptr ? holder->getChangeCount() : 0;
  RecordShape& shape = recordShape(description);
  if (holder != nullptr && sameShape(shape, description, holder, changes, ordered)) {
    // The entries follow the class: so do the buckets of the kept shape.
    m_attributes.reserve(shape.count, shape.buckets == nullptr);
    m_attributes.appendBorrowed(shape.count, shape.entries);
    if (shape.buckets != nullptr) {
      m_attributes.syncHashTable(shape.buckets);
    } else {
      m_attributes.syncHashTableKnown(shape.distinct);
    }
    return;
  }
  m_attributes.reserve(static_cast<int>(ordered.size()));
  for (MList<MAttributeDescription*>::iterator it = ordered.begin(); it != ordered.end(); ++it) {
    MAttributeDescription* attribute = *it;
    m_attributes.append(attribute->getAttributeName(), attribute, nullptr);
  }
  if (holder == nullptr) {
    m_attributes.syncHashTable();
    return;
  }
  keepShape(shape, description, holder, changes, m_attributes);
  m_attributes.syncHashTable();
  // Kept only with the entries they were built from.
  if (shape.description == description) keepBuckets(shape, m_attributes);
}

AttributeInfo* MInstanceImpl::checkedEntry(const MBasicString& name, const MData* value,
                                           MBaseClassDescription*& attributeClass) const {
  AttributeInfo* entry = m_attributes.get(name);
  if (entry == nullptr) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, name);
  attributeClass = checkValue(*entry, value);
  return entry;
}

namespace {
// The store errors, apart from the checks that every store passes through. The entry
// was found by the caller's name: its own name is the caller's.
[[noreturn]] __attribute__((noinline, cold)) void refuseStore(const AttributeInfo& entry, const MData* value,
                                                                const MBaseClassDescription* attributeClass,
                                                                const MBasicString& className) {
  const MBasicString& name = entry.getName();
  if (attributeClass == nullptr) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE,
            MBasicString(" Attribute = ") + className.c_str() + ":" + name.c_str());
  }
  // Built as a string: the value's text has no bound.
  MBasicString detail(" : Attribute Name = ");
  detail += name;
  detail += ", Expected Type = ";
  detail += attributeClass->getFullName();
  detail += ", Type Provided = ";
  detail += fullNameOf(value->getClassDescription());
  detail += ", Value = ";
  detail += value->toString();
  detail += ", Class = ";
  detail += className;
  M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_ATTRIBUTE_TYPE_MISMATCH, detail);
}
}  // namespace

MBaseClassDescription* MInstanceImpl::checkValue(const AttributeInfo& entry, const MData* value) const {
  MBaseClassDescription* attributeClass =
      entry.getAttributeDescription() != nullptr ? entry.getAttributeDescription()->getAttributeClassDescription()
                                                 : nullptr;
  if (attributeClass == nullptr || !accepts(*attributeClass, value)) {
    refuseStore(entry, value, attributeClass, getFullName());
  }
  return attributeClass;
}

void MInstanceImpl::set(const MBasicString& name, const MData* value) {
  if (value == nullptr) {
    unSet(name);
    return;
  }
  MBaseClassDescription* attributeClass = nullptr;
  AttributeInfo* entry = checkedEntry(name, value, attributeClass);
  // The record already holds this very object: nothing to store. Otherwise the copy is
  // made before the old value goes, since the value may live inside the old one.
  if (entry->getData() == value) return;
  std::unique_ptr<MData> copy(value->clone(0));
  copy->conformType(attributeClass);
  delete entry->getData();
  entry->setDataPointer(copy.release());
  if (m_nullAttributes.size() != 0) m_nullAttributes.remove(name);
}

void MInstanceImpl::setWithoutCopyAndTakeOwnership(const MBasicString& name, MData* value) {
  if (value == nullptr) {
    unSet(name);
    return;
  }
  MBaseClassDescription* attributeClass = nullptr;
  AttributeInfo* entry = checkedEntry(name, value, attributeClass);
  takeOwned(*entry, value, attributeClass);
}

void MInstanceImpl::setCheckedSequenceWithoutCopyAndTakeOwnership(AttributeInfo& entry, MSequence* value) {
  MBaseClassDescription* attributeClass =
      entry.getAttributeDescription() != nullptr ? entry.getAttributeDescription()->getAttributeClassDescription()
                                                 : nullptr;
  // What the attribute class's isValidData asks of such a sequence beyond its items: that
  // it is a sequence (its class says so) and that the contained class is known.
  if (value != nullptr && attributeClass != nullptr && attributeClass == value->getClassDescription()) {
    const MSequenceClassDescription* sequenceClass = MSequenceClassDescription::downCast(attributeClass);
    if (sequenceClass != nullptr && sequenceClass->getContainedClassDescription() != nullptr) {
      takeOwned(entry, value, attributeClass);
      return;
    }
  }
  storeOwned(entry, value);
}

void MInstanceImpl::storeOwned(AttributeInfo& entry, MData* value) {
  if (value == nullptr) {
    unSet(entry.getName());
    return;
  }
  // A value of the attribute's own exact primitive class: accepts() decides by the
  // value's kind alone, which the entry may know to pass already.
  const MBaseClassDescription* plain = entry.getPlainClass();
  if (plain != nullptr && value->getClassDescription() == plain) {
    const unsigned int kind = value->getClassID();
    if (kind == 0 || kind != entry.getPlainKind()) {
      if (!static_cast<const MPrimitiveClassDescription*>(plain)->isValidOwnData(value)) {
        refuseStore(entry, value, plain, getFullName());
      }
      notePlain(entry, plain, kind);
    }
    takeOwned(entry, value, plain);
    return;
  }
  // An attribute found to be of "any" takes every value as it is.
  if (plain == MPrimitiveClassDescription::m_any) {
    takeOwned(entry, value, plain);
    return;
  }
  MBaseClassDescription* attributeClass = checkValue(entry, value);
  // The store resolved the attribute's class: when it is exactly a primitive description
  // and the value of that very class passed, the entry learns both; when it is "any",
  // the entry learns the class alone (no kind: the values it takes are of every kind).
  if (plain == nullptr) {
    if (isOwnPlainValue(*attributeClass, value)) {
      notePlain(entry, attributeClass, value->getClassID());
    } else if (attributeClass == MPrimitiveClassDescription::m_any) {
      notePlain(entry, attributeClass, 0);
    }
  }
  takeOwned(entry, value, attributeClass);
}

void MInstanceImpl::notePlain(AttributeInfo& entry, const MBaseClassDescription* plain, unsigned int kind) {
  entry.setPlain(plain, kind);
  // The next records of the class built from the kept shape know it from the start.
  RecordShape* shape = keptShape(m_pClassDescription);
  if (shape == nullptr) return;
  const int index = m_attributes.indexOf(entry);
  if (index < 0 || index >= shape->count) return;
  BorrowedEntry& known = shape->entries[index];
  if (known.description == entry.getAttributeDescription() &&
      (known.plainClass == nullptr || known.plainClass == plain)) {
    known.plainClass = plain;
    known.plainKind = entry.getPlainKind();
  }
}

void MInstanceImpl::takeOwned(AttributeInfo& entry, MData* value, const MBaseClassDescription* attributeClass) {
  if (entry.getData() == value) return;
  value->conformType(attributeClass);
  delete entry.getData();
  entry.setDataPointer(value);
  // Most records never have a null mark: no name is hashed to find none.
  if (m_nullAttributes.size() != 0) m_nullAttributes.remove(entry.getName());
}

void MInstanceImpl::unSet(const MBasicString& name) {
  AttributeInfo* entry = m_attributes.get(name);
  if (entry != nullptr) {
    delete entry->getData();
    entry->setDataPointer(nullptr);
  }
  m_nullAttributes.remove(name);
}

bool MInstanceImpl::isNullData(const MBasicString& name) const {
  return m_nullAttributes.size() != 0 && m_nullAttributes.get(name) != nullptr;
}

void MInstanceImpl::setNullData(const MBasicString& name) {
  AttributeInfo* entry = m_attributes.get(name);
  if (entry == nullptr) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, name);
  if (isNullData(name)) return;
  m_nullAttributes.put(name, 1, 1);
  delete entry->getData();
  entry->setDataPointer(nullptr);
}

bool MInstanceImpl::unsetNullData(const MBasicString& name) { return m_nullAttributes.remove(name); }

MEnumerator<MBasicString, unsigned char>* MInstanceImpl::newNullAttributesEnumerator() const {
  return m_nullAttributes.newEnumerator();
}

MData* MInstanceImpl::lookup(const MBasicString& path, bool& self) const {
  self = false;
  const AttributeInfo* exact = m_attributes.get(path);
  if (exact != nullptr) {
    if (exact->getData() != nullptr) return exact->getData();
    return exact->getAttributeDescription() != nullptr ? exact->getAttributeDescription()->getDefaultValue() : nullptr;
  }
  MStringTokenizer tokens(path, MData::PathTokenList);
  const MBasicString first = tokens.nextToken();
  if (first.empty()) {
    self = true;
    return nullptr;
  }
  const AttributeInfo* entry = m_attributes.get(first);
  if (entry == nullptr) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, path);
  if (entry->getData() != nullptr) return entry->getData()->get(tokens.remainingString(), 1);
  return entry->getAttributeDescription() != nullptr ? entry->getAttributeDescription()->getDefaultValue() : nullptr;
}

MData* MInstanceImpl::get(const MBasicString& path, unsigned char /*pathFlag*/) const {
  bool self = false;
  return lookup(path, self);
}

bool MInstanceImpl::operator==(const MInstanceImpl& other) const {
  if (m_pClassDescription != other.m_pClassDescription) return false;
  // Both bodies were built from the same class, but one may have been built before the
  // class gained or lost attributes.
  if (m_attributes.size() != other.m_attributes.size()) return false;
  for (int i = 0; i < other.m_attributes.size(); ++i) {
    const AttributeInfo* mine = m_attributes[i];
    const AttributeInfo* theirs = other.m_attributes.get(mine->getName());
    if (theirs == nullptr) return false;
    if (isNullData(mine->getName()) != other.isNullData(mine->getName())) return false;
    const MData* a = mine->getData();
    const MData* b = theirs->getData();
    if (a == nullptr && b == nullptr) continue;
    if (a == nullptr || b == nullptr) return false;
    if (!a->isEqual(b)) return false;
  }
  return true;
}

MBasicString MInstanceImpl::toString() const {
  if (m_pClassDescription == nullptr) return MBasicString();
  MBasicString text("{");
  text += getFullName();
  for (int i = 0; i < m_attributes.size(); ++i) {
    const AttributeInfo* entry = m_attributes[i];
    if (entry->getAttributeDescription() == nullptr || entry->getData() == nullptr) continue;
    text += " {";
    text += entry->getName();
    text += ", ";
    text += entry->getAttributeDescription()->getAttributeClassName();
    text += ", ";
    text += entry->getData()->toString();
    text += "}";
  }
  text += "} ";
  return text;
}

bool MInstanceImpl::isEqual(const MData* other) const {
  const MInstance* record = MInstance::downCast(other);
  if (record == nullptr || record->getInstanceImpl() == nullptr) return false;
  return record->getInstanceImpl() == this || *this == *record->getInstanceImpl();
}
