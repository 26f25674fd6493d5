/*
 * Gives callers a light handle on a counted MAssocListImpl body, which holds the pairs and null
 * marks and does the work of nearly all calls here. Constructors take one hold through heldBody
 * and the destructor gives it back, so a change made through one handle shows in the others on
 * that body. A deep clone makes a separate body, while deserialize moves this handle alone to the
 * body it read. Tree input and output go through readStructured and writeStructured.
 */
#include "data/MAssocList.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStringTokenizer.h"
#include "data/MDataFormPrototypes.h"
#include "data/MAssocListImpl.h"
#include "data/MRegistryOf.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <memory>
#include <new>

const char* const MAssocList::s_pcClassName = "MAssocList";

namespace {

// A new body that the caller holds once.
MAssocListImpl* heldBody(MAssocListImpl* body) {
  body->lock();
  return body;
}

const MStructuredForm kForm{"MAssocList", "Deserializer unable to handle the message type"};

}  // namespace

// registryOf raises on a null application, and m_pImpl is initialised before m_pRegistry. The body
// is therefore made last: made earlier it would be lost, as a throwing constructor never reaches
// the destructor.
MAssocList::MAssocList(MApp* app) : m_pImpl(nullptr), m_pRegistry(registryOf(app)) {
  setClassID(M_CLASSID_ASSOC_LIST);
  m_pImpl = heldBody(MHeapNew<MAssocListImpl>());
}

MAssocList::MAssocList(MClassRegistry* registry)
    : m_pImpl(heldBody(MHeapNew<MAssocListImpl>())), m_pRegistry(registry) {
  setClassID(M_CLASSID_ASSOC_LIST);
}

MAssocList::MAssocList(MApp* app, const MNode& tree, MDataDeserializer* deserializer)
    : m_pImpl(nullptr), m_pRegistry(registryOf(app)) {
  setClassID(M_CLASSID_ASSOC_LIST);
  deserialize(m_pRegistry, tree, deserializer);
}

MAssocList::MAssocList(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer)
    : m_pImpl(nullptr), m_pRegistry(registry) {
  setClassID(M_CLASSID_ASSOC_LIST);
  deserialize(registry, tree, deserializer);
}

MAssocList::MAssocList(MClassRegistry* registry, MAssocListImpl* body)
    : m_pImpl(heldBody(body)), m_pRegistry(registry) {
  setClassID(M_CLASSID_ASSOC_LIST);
}

MAssocList::MAssocList(const MAssocList& other)
    : MData(), m_pImpl(heldBody(other.m_pImpl)), m_pRegistry(other.m_pRegistry) {
  setClassID(M_CLASSID_ASSOC_LIST);
  // The destructor does not run when a constructor throws, so the hold taken in the initialiser
  // list has to be given back here.
  try {
    if (other.m_pTrackingInfo != nullptr) setTrackingInfo(*other.m_pTrackingInfo);
  } catch (...) {
    m_pImpl->unlock();
    throw;
  }
}

MAssocList::~MAssocList() {
  if (m_pImpl != nullptr) m_pImpl->unlock();
  delete m_pXmlText;
}

bool MAssocList::toXML(const char*& text) {
  text = writeXmlText(*this, m_pXmlText);
  return true;
}

void MAssocList::append(const MBasicString& name, const MData* value) {
  if (value != nullptr) append(name, *value);
}

// For a list value, clone(0) is a handle on the same body, so a nested list still shows changes
// made later through the caller's handle.
void MAssocList::append(const MBasicString& name, const MData& value) { m_pImpl->append(name, value.clone(0), 1); }

void MAssocList::appendWithoutCopy(const MBasicString& name, MData* value) {
  // A stored pair must have a value: toString, comparison and path lookup call through it without
  // testing for null.
  if (value != nullptr) m_pImpl->append(name, value, 1);
}

MData* MAssocList::getNth(const MBasicString& name, unsigned long n) const { return m_pImpl->getNth(name, n); }

MData* MAssocList::getAt(unsigned long index, MBasicString& name) const {
  const MAssocListElement* pair = m_pImpl->get(index);
  if (pair == nullptr) M_THROW(M_ERR_LIST_RANGE, "");
  name = pair->getName();
  return pair->getValue();
}

bool MAssocList::set(const MBasicString& name, MData* value, unsigned long n) { return m_pImpl->set(name, value, n); }

bool MAssocList::setAt(const MBasicString& name, MData* value, unsigned long index) {
  return m_pImpl->setAt(name, value, index);
}

bool MAssocList::removeAt(unsigned long index) { return m_pImpl->removeAt(index); }

bool MAssocList::remove(const MBasicString& name, unsigned long n) { return m_pImpl->remove(name, n); }

void MAssocList::clear() { m_pImpl->clear(); }

bool MAssocList::isNullData(const MBasicString& name) const { return m_pImpl->isNullData(name); }

bool MAssocList::setNullData(const MBasicString& name) { return m_pImpl->setNullData(name); }

unsigned long MAssocList::size() const { return m_pImpl->size(); }

MEnumerator<MBasicString, MData*>* MAssocList::newEnumerator(MBasicString* filter) const {
  return MHeapNew<MAssocListEnumerator>(m_pImpl->getList(), filter);
}

MEnumerator<MBasicString, unsigned char>* MAssocList::newNullAttributesEnumerator() const {
  return m_pImpl->newNullAttributesEnumerator();
}

MData* MAssocList::operator[](unsigned long index) const { return (*m_pImpl)[index]; }

bool MAssocList::operator==(const MAssocList& other) const {
  return m_pImpl == other.m_pImpl || *m_pImpl == *other.m_pImpl;
}

bool MAssocList::isEqual(const MData* other) const {
  const MAssocList* list = downCast(other);
  return list != nullptr && *this == *list;
}

MBasicString MAssocList::toString() const { return m_pImpl->toString(); }

// Each call uses up one step and hands the rest to the selected value, so nested lists recurse:
// steps "a" and "2]" take the first pair named a, then the third pair of the list it holds. A list
// reached with no steps left gets the empty path and returns itself.
MData* MAssocList::get(const MBasicString& path, unsigned char /*pathFlag*/) const {
  if (path.empty()) return const_cast<MAssocList*>(this);
  MStringTokenizer steps(path, MData::PathTokenList);
  const MAssocListElement* pair = m_pImpl->getNamedOrIndexedElement(steps.nextToken());
  if (pair == nullptr) return nullptr;
  return pair->getValue()->get(steps.remainingString(), 1);
}

MBaseClassDescription* MAssocList::getClassDescription() const { return MPrimitiveClassDescription::m_assocList; }

// Even with deep set only this list's own pairs are copied: their values are cloned with flag 0,
// so nested lists in the copy share bodies with the original.
MData* MAssocList::clone(unsigned char deep) const {
  if (!deep) return MHeapNew<MAssocList>(*this);
  MAssocListImpl* body = MHeapNew<MAssocListImpl>(*m_pImpl);
  // The constructor used here is private to the class. The nothrow form leaves a chance to delete
  // the body, which no handle holds yet, before the error is raised.
  MAssocList* copy = new (std::nothrow) MAssocList(m_pRegistry, body);
  if (copy == nullptr) {
    delete body;
    MThrowOutOfMemory();
  }
  return copy;
}

bool MAssocList::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == MPrimitiveClassDescription::m_assocList;
}

bool MAssocList::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  // A list made without a registry has no writer to fall back on.
  writeStructured(*this, m_pRegistry, tree, format, serializer, kForm);
  return true;
}

bool MAssocList::serialize(MTree& tree, MDataSerializer* serializer) const {
  // The default format comes from the registry, so this overload needs one even when a serializer
  // is given.
  if (m_pRegistry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  return serialize(tree, m_pRegistry->getDefaultMessageFormat(), serializer);
}

void MAssocList::deserialize(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer) {
  std::unique_ptr<MData> result = readStructured(registry, node, deserializer, kForm);
  MAssocList* read = downCast(result.get());
  if (read == nullptr) M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The message does not hold an MAssocList");
  // The record is taken before the body changes hands, so a failure leaves the list whole.
  MTrackingInfo* previous = m_pTrackingInfo;
  // Cleared so that setTrackingInfo starts from no record and the old one can be put back if it
  // throws.
  m_pTrackingInfo = nullptr;
  try {
    setTrackingInfo(read->getTrackingInfo());
  } catch (...) {
    delete m_pTrackingInfo;
    m_pTrackingInfo = previous;
    throw;
  }
  delete previous;
  // The read handle still has its own hold, which ends when result is destroyed on return, so this
  // handle needs one too. Other handles on the old body keep that body and do not see the new
  // pairs.
  MAssocListImpl* adopted = heldBody(read->m_pImpl);
  if (m_pImpl != nullptr) m_pImpl->unlock();
  m_pImpl = adopted;
}

void MAssocList::deserialize(const MTree& tree) { deserialize(m_pRegistry, tree, nullptr); }
