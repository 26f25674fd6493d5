/*
 * Forwards record operations from light handles to a counted body that holds the attributes. The
 * constructors lead to the private one, which takes a reference, and the destructor gives it back;
 * deserializing a tree swaps the handle to the body that was read. Code that needs the body asks
 * body() for it, which raises a usage error when there is none. Writing and reading trees go
 * through writeStructured and readStructured with one shared form descriptor. The enumerator steps
 * through the body's entries without holding a reference on it.
 */
#include "data/MInstance.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MDataFormPrototypes.h"
#include "data/MInstanceImpl.h"
#include "data/MRegistryOf.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <memory>
#include <new>

const char* const MInstance::s_pcClassName = "MInstance";

namespace {
MInstanceImpl* newBody(MClassRegistry* registry, const MBasicString& className) {
  return MHeapNew<MInstanceImpl>(registry, className);
}

const MStructuredForm kForm{"MInstance", "Only a message tree can be deserialized"};

}  // namespace

MInstance::MInstance(MInstanceImpl* body) : m_pImpl(body) {
  setClassID(M_CLASSID_INSTANCE);
  if (m_pImpl != nullptr) m_pImpl->lock();
}

MInstance::MInstance(MClassRegistry* registry, const MBasicString& className)
    : MInstance(newBody(registry, className)) {}

MInstance::MInstance(MClassRegistry* registry, const MModeledClassDescription* description)
    : MInstance(MHeapNew<MInstanceImpl>(registry, description)) {}

MInstance::MInstance(MApp* app, const MBasicString& className) : MInstance(newBody(registryOf(app), className)) {}

// Starts as an empty handle, which deserialize then fills. If deserialize throws, the delegated
// constructor has already finished, so the destructor runs and finds no body to unlock.
MInstance::MInstance(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer)
    : MInstance(static_cast<MInstanceImpl*>(nullptr)) {
  deserialize(registry, tree, deserializer);
}

MInstance::MInstance(MApp* app, const MNode& tree, MDataDeserializer* deserializer)
    : MInstance(static_cast<MInstanceImpl*>(nullptr)) {
  deserialize(registryOf(app), tree, deserializer);
}

// The reference is taken before the tracking record is copied. Should that copy throw, the
// destructor still runs and returns the reference.
MInstance::MInstance(const MInstance& other) : MInstance(other.m_pImpl) {
  if (other.m_pTrackingInfo != nullptr) setTrackingInfo(*other.m_pTrackingInfo);
}

MInstance::MInstance() : MInstance(static_cast<MInstanceImpl*>(nullptr)) {}

MInstance::~MInstance() {
  if (m_pImpl != nullptr) m_pImpl->unlock();
  delete m_pXmlText;
}

bool MInstance::toXML(const char*& text) {
  text = writeXmlText(*this, m_pXmlText);
  return true;
}

// Gives a mutable body even from a const handle: constness covers the handle, not the record it
// shares.
MInstanceImpl& MInstance::body() const {
  if (m_pImpl == nullptr) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MInstance without a body: deserialize it first");
  }
  return *m_pImpl;
}

bool MInstance::isEqual(const MData* other) const { return body().isEqual(other); }

MBasicString MInstance::toString() const { return body().toString(); }

MData* MInstance::get(const MBasicString& path, unsigned char pathFlag) const {
  bool self = false;
  MData* found = body().lookup(path, self);
  // The body does not know its handles, so for a path without a first token it only reports self,
  // and the handle answers with itself. The body passes the rest of a path to a nested value's get
  // with flag 1, so a nested record asked with nothing left returns itself.
  if (self) return pathFlag == 1 ? const_cast<MInstance*>(this) : nullptr;
  return found;
}

MBaseClassDescription* MInstance::getClassDescription() const { return body().getClassDescription(); }

MData* MInstance::clone(unsigned char deep) const {
  if (deep == 0) return MHeapNew<MInstance>(*this);
  // The copied values are shallow clones, so a nested record in the new body still shares its own
  // body with the original. The new body has no reference yet, and the unique_ptr frees it if the
  // handle cannot be allocated.
  std::unique_ptr<MInstanceImpl> copy(MHeapNew<MInstanceImpl>(body()));
  MInstance* handle = nullptr;
  try {
    handle = new MInstance(copy.get());
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
  // Let go only now that the handle holds its reference; otherwise both would free the body.
  copy.release();
  return handle;
}

bool MInstance::conformType(const MBaseClassDescription* target) {
  // Descriptions are compared by address. A null target or "any" is settled before body() is
  // called, so neither raises on an empty handle.
  return target != nullptr && (target == MPrimitiveClassDescription::m_any || target == body().getClassDescription());
}

bool MInstance::serialize(MTree& tree, MDataSerializer* serializer) const {
  return serialize(tree, tree.getMessageFormat(), serializer);
}

bool MInstance::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  writeStructured(*this, body().getClassRegistry(), tree, format, serializer, kForm);
  return true;
}

const MBasicString& MInstance::getFullName() const { return body().getFullName(); }

void MInstance::set(const MBasicString& name, const MData* value) { body().set(name, value); }

void MInstance::set(const MBasicString& name, const MData& value) { body().set(name, &value); }

void MInstance::unSet(const MBasicString& name) { body().unSet(name); }

void MInstance::clear() { body().clearData(); }

bool MInstance::isNullData(const MBasicString& name) const { return body().isNullData(name); }

void MInstance::setNullData(const MBasicString& name) { body().setNullData(name); }

MData* MInstance::deepCopy() const { return clone(1); }

MInstanceEnumerator* MInstance::newEnumerator() const { return MHeapNew<MInstanceEnumerator>(body()); }

MEnumerator<MBasicString, unsigned char>* MInstance::newNullAttributesEnumerator() const {
  return body().newNullAttributesEnumerator();
}

const MBasicString& MInstance::getName() const { return getFullName(); }

void MInstance::setWithoutCopy(const MBasicString& name, MData* value) { body().set(name, value); }

void MInstance::setWithoutCopyAndTakeOwnership(const MBasicString& name, MData* value) {
  body().setWithoutCopyAndTakeOwnership(name, value);
}

void MInstance::deserialize(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer) {
  std::unique_ptr<MData> value = readStructured(registry, tree, deserializer, kForm);
  MInstance* record = MInstance::downCast(value.get());
  if (record == nullptr || record->m_pImpl == nullptr) {
    // A null result counts as kind 0 and falls through to the general message.
    const unsigned int kind = value != nullptr ? value->getClassID() : 0;
    if (kind == M_CLASSID_SEQUENCE) {
      M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION,
              "This MTree was serialized from an MSequence - use MDataFactory::createSequence() instead.");
    }
    if (kind == M_CLASSID_UNION) {
      M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION,
              "This MTree was serialized from an MUnion - use MDataFactory::createUnion() instead.");
    }
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION,
            "This MTree was not serialized from an MInstance - use MDataFactory to deserialize instead.");
  }
  // The read value is freed here: its tracking record is taken over, before anything
  // else changes hands, so a failed allocation leaves this handle as it was.
  MTrackingInfo* taken = releaseTrackingRecord(*record);
  delete m_pTrackingInfo;
  m_pTrackingInfo = taken;
  MInstanceImpl* adopted = record->m_pImpl;
  // Locked before the read value is destroyed at the end of the function, since its handle then
  // drops its own reference. If that was the sole one, the count goes from 1 to 2 and back to 1.
  adopted->lock();
  if (m_pImpl != nullptr) m_pImpl->unlock();
  m_pImpl = adopted;
}

// Takes the registry from the current body, so an empty handle raises the usage error here and
// needs the overload that is given a registry.
void MInstance::deserialize(const MTree& tree) { deserialize(body().getClassRegistry(), tree, nullptr); }

void MInstance::initialize(const MBasicString& /*className*/, const MModeledClassDescription* description,
                           MClassRegistry* registry, unsigned char keyCheck) {
  // Works on the shared body, so all handles on it see the new layout. A null description lays out
  // no entries.
  body().initialize(description, registry, keyCheck);
}

bool MInstance::operator==(const MInstance& other) const {
  // Comparing the pointers first makes two empty handles equal; an empty one against a filled one
  // raises in body().
  if (m_pImpl == other.m_pImpl) return true;
  return body() == other.body();
}

MInstanceEnumerator::MInstanceEnumerator(const MInstanceImpl& body)
    : m_iPosition(0), m_pAttributes(&body.getAttributes()) {}

bool MInstanceEnumerator::next(MBasicString& name, MData*& value) {
  while (m_iPosition < m_pAttributes->size()) {
    // The position moves on before the entry is tested, so a skipped entry is not visited again.
    // With three entries of which only the second holds a value, the first call returns it and
    // leaves the position at 2; the next call skips the third and returns false, leaving name and
    // value untouched.
    const AttributeInfo* entry = (*m_pAttributes)[m_iPosition++];
    if (entry->getData() == nullptr) continue;
    name = entry->getName();
    value = entry->getData();
    return true;
  }
  return false;
}
