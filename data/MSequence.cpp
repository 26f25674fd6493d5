/*
 * Implements a sequence value as a light handle on a shared, lock-counted body. Each handle locks
 * its body on construction and unlocks it on destruction; element access, size and changes are
 * forwarded to the body. Copying a handle shares the body, so a change through one handle shows in
 * the other, while a deep clone gets a body of its own. Tracking information and the XML text
 * belong to the handle instead. Reading from a tree builds a temporary sequence and moves this
 * handle over to its body.
 */
#include "data/MSequence.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MDataFormPrototypes.h"
#include "data/MRegistryOf.h"
#include "data/MSequenceImpl.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"

#include <memory>
#include <new>

const char* const MSequence::s_pcClassName = "MSequence";
MBasicString MSequence::m_seqAttrName[1024];

namespace {
// Fills the element names once the array exists; both are defined in this file, so
// the array is built first.
struct ElementNames {
  // Index 7 gives "^7^"; the last name is "^1023^". Static initialisers of other source files may
  // run earlier and still find the names empty.
  ElementNames() {
    for (int i = 0; i < 1024; ++i) MSequence::m_seqAttrName[i] = MBasicString("^") + MStrUtil::int2string(i, 0) + "^";
  }
} const g_elementNames;

// A new body; the handle constructor that receives it cannot fail.
template <class... Args>
MSequenceImpl* newBody(Args&&... args) {
  return MHeapNew<MSequenceImpl>(std::forward<Args>(args)...);
}
// Shared by serialize and deserialize, so both report under the same class name.
const MStructuredForm kForm{"MSequence", "Only a message tree can be deserialized"};

}  // namespace

// A null body is accepted here and in the destructor, but the forwarding methods use the body
// unchecked.
MSequence::MSequence(MSequenceImpl* body) : m_pImpl(body) {
  setClassID(M_CLASSID_SEQUENCE);
  if (m_pImpl != nullptr) m_pImpl->lock();
}

MSequence::MSequence(MClassRegistry* registry, const MBasicString& className)
    : MSequence(newBody(registry, className)) {}

MSequence::MSequence(MClassRegistry* registry, const MBasicString& className, const MList<MData*>& values)
    : MSequence(newBody(registry, className, values)) {}

MSequence::MSequence(MClassRegistry* registry, const MSequenceClassDescription* description)
    : MSequence(newBody(registry, description)) {}

// registryOf runs before the body is made, so a null application throws with no body allocated.
MSequence::MSequence(MApp* app, const MBasicString& className) : MSequence(newBody(registryOf(app), className)) {}

MSequence::MSequence(MApp* app, const MBasicString& className, const MList<MData*>& values)
    : MSequence(newBody(registryOf(app), className, values)) {}

MSequence::MSequence(const MSequence& other) : MSequence(other.m_pImpl) {
  // The delegated constructor has finished by now, so if this throws, the destructor still runs
  // and gives the lock back.
  if (other.m_pTrackingInfo != nullptr) setTrackingInfo(*other.m_pTrackingInfo);
}

MSequence::~MSequence() {
  if (m_pImpl != nullptr) m_pImpl->unlock();
  delete m_pXmlText;
}

bool MSequence::toXML(const char*& text) {
  text = writeXmlText(*this, m_pXmlText);
  return true;
}

bool MSequence::isEqual(const MData* other) const {
  const MSequence* sequence = MSequence::downCast(other);
  return sequence != nullptr && *this == *sequence;
}

MBasicString MSequence::toString() const { return m_pImpl->toString(); }

MData* MSequence::get(const MBasicString& path, unsigned char pathFlag) const {
  bool self = false;
  MData* found = m_pImpl->lookup(path, pathFlag, self);
  // The body does not know which handle was asked, so it reports a path that means the sequence
  // itself through the flag, and this handle is returned.
  return self ? const_cast<MSequence*>(this) : found;
}

MBaseClassDescription* MSequence::getClassDescription() const { return m_pImpl->getClassDescription(); }

MData* MSequence::clone(unsigned char deep) const {
  // A shallow clone is a second handle on the same body.
  if (deep == 0) return MHeapNew<MSequence>(*this);
  std::unique_ptr<MSequenceImpl> copy(MHeapNew<MSequenceImpl>(*m_pImpl));
  MSequence* handle = nullptr;
  try {
    // The new handle locks the body while the unique_ptr still owns it; if this allocation fails,
    // the unique_ptr frees the copied body.
    handle = new MSequence(copy.get());
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
  copy.release();
  return handle;
}

bool MSequence::conformType(const MBaseClassDescription* target) {
  // Description pointers are compared; no element is converted.
  return target != nullptr && (target == MPrimitiveClassDescription::m_any || target == m_pImpl->getClassDescription());
}

void MSequence::append(const MData* value) {
  if (value != nullptr) append(*value);
}

void MSequence::append(const MData& value) {
  // The clone is shallow: an appended sequence shares its body with the caller's. The unique_ptr
  // frees the clone if the body's append throws, and lets go once the body has taken it.
  std::unique_ptr<MData> copy(value.clone(0));
  m_pImpl->append(copy.get());
  copy.release();
}

bool MSequence::remove(unsigned long index) { return m_pImpl->remove(index); }

MData* MSequence::deepCopy() const { return clone(1); }

unsigned long MSequence::size() const { return m_pImpl->size(); }

void MSequence::clear() { m_pImpl->clear(); }

bool MSequence::serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const {
  writeStructured(*this, m_pImpl->getClassRegistry(), tree, format, serializer, kForm);
  return true;
}

bool MSequence::serialize(MTree& tree, MDataSerializer* serializer) const {
  MClassRegistry* registry = m_pImpl->getClassRegistry();
  // The registry supplies the default message format, so this form cannot do without one.
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  return serialize(tree, registry->getDefaultMessageFormat(), serializer);
}

void MSequence::appendWithoutCopy(MData* value) {
  // The value itself is handed over, not a clone, so after success the caller must not delete it.
  if (value != nullptr) m_pImpl->append(value);
}

void MSequence::appendChecked(MData* const* values, unsigned long count) { m_pImpl->appendChecked(values, count); }

void MSequence::reserve(unsigned long count) { m_pImpl->reserve(count); }

MData* MSequence::operator[](unsigned long index) const { return (*m_pImpl)[index]; }

bool MSequence::operator==(const MSequence& other) const {
  // Two handles on one body are equal without a look at the elements.
  return m_pImpl == other.m_pImpl || *m_pImpl == *other.m_pImpl;
}

void MSequence::deserialize(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer) {
  // Until the checks below have passed, this handle is untouched; a failed read or a value of
  // another class leaves its old contents.
  std::unique_ptr<MData> value = readStructured(registry, tree, deserializer, kForm);
  MSequence* sequence = MSequence::downCast(value.get());
  if (sequence == nullptr || sequence->m_pImpl == nullptr) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION,
            "This MTree was not serialized from an MSequence - use MDataFactory to deserialize instead.");
  }
  // The read value is freed here: its tracking record is taken over, before anything
  // else changes hands, so a failed allocation leaves this handle as it was.
  MTrackingInfo* taken = releaseTrackingRecord(*sequence);
  delete m_pTrackingInfo;
  m_pTrackingInfo = taken;
  MSequenceImpl* adopted = sequence->m_pImpl;
  // Locked before the old body is unlocked, and before the temporary handle gives up its own lock
  // at the end of the function. Other handles on the old body keep the old contents, since only
  // this handle's pointer changes.
  adopted->lock();
  m_pImpl->unlock();
  m_pImpl = adopted;
}

// Reads with the registry of the present body, which the call then replaces.
void MSequence::deserialize(const MTree& tree) { deserialize(m_pImpl->getClassRegistry(), tree, nullptr); }
