/*
 * Owns the elements of a sequence as plain pointers and checks what goes in against the sequence
 * class. The constructors pass that class to initialize, and the later checks of item class and
 * maximum length rest on it. Values arrive through append or appendAccepted, which meet in store,
 * or in bulk through appendChecked, which relies on its caller's checks. Removing or clearing
 * deletes elements, so pointers handed out by operator[] or lookup end with them.
 */
#include "data/MSequenceImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStringTokenizer.h"
#include "data/MData.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MSequenceClassDescription.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
// Follows a class name in the error text: the list constructor puts the name it was given in
// front, store the description's own name.
const char* const kSizeLimit = ": sequence size limit exceeded";
}

MSequenceImpl::MSequenceImpl(MClassRegistry* registry, const MBasicString& className)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr) {
  resolve(registry, className);
}

MSequenceImpl::MSequenceImpl(MClassRegistry* registry, const MSequenceClassDescription* description)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  if (description == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "");
  initialize(registry, description->getName(), description);
}

MSequenceImpl::MSequenceImpl(MClassRegistry* registry, const MBasicString& className, const MList<MData*>& values)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr) {
  resolve(registry, className);
  const unsigned int maxLength = m_pClassDescription->getMaxLength();
  // The destructor does not run when a constructor throws, and the vector holds plain pointers, so
  // the clones made so far are deleted in the handler.
  try {
    if (maxLength != MSequenceClassDescription::unlimited && values.size() > maxLength) {
      M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED, className + kSizeLimit);
    }
    reserve(values.size());
    for (MList<MData*>::iterator it = values.begin(); it != values.end(); ++it) {
      if (*it == nullptr) continue;
      // The unique_ptr owns the clone until the vector holds it; if append throws, the clone is
      // still freed, and freed once.
      std::unique_ptr<MData> copy((*it)->clone(0));
      m_elements.append(copy.get());
      copy.release();
    }
  } catch (...) {
    deleteElements();
    throw;
  }
}

MSequenceImpl::MSequenceImpl(const MSequenceImpl& other)
    : MReferenceCounted(), m_pClassRegistry(nullptr), m_pClassDescription(nullptr) {
  initialize(other.m_pClassRegistry, other.m_name, other.m_pClassDescription);
  try {
    m_elements.reserve(other.m_elements.size());
    for (int i = 0; i < other.m_elements.size(); ++i) {
      std::unique_ptr<MData> copy(other.m_elements[i]->clone(1));
      m_elements.append(copy.get());
      copy.release();
    }
  } catch (...) {
    deleteElements();
    throw;
  }
}

MSequenceImpl::~MSequenceImpl() { deleteElements(); }

void MSequenceImpl::deleteElements() {
  for (int i = 0; i < m_elements.size(); ++i) delete m_elements[i];
  m_elements.clear();
}

void MSequenceImpl::reserve(unsigned long count) {
  const unsigned int maxLength = m_pClassDescription != nullptr ? m_pClassDescription->getMaxLength()
                                                                 : MSequenceClassDescription::unlimited;
  // With a maximum of 3, a request for 10 reserves 3. The second cap keeps the count within the
  // int that the vector takes.
  if (maxLength != MSequenceClassDescription::unlimited && count > maxLength) count = maxLength;
  if (count > static_cast<unsigned long>(INT_MAX)) count = static_cast<unsigned long>(INT_MAX);
  m_elements.reserve(static_cast<int>(count));
}

void MSequenceImpl::resolve(MClassRegistry* registry, const MBasicString& className) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  MBasicString fullName;
  // Fills in the full name for the lookup. Its result is not tested here: the null test after the
  // downcast refuses a name that leads to no sequence class.
  MSequenceClassDescription::isSequenceClass(registry, className, fullName);
  const MSequenceClassDescription* description =
      MSequenceClassDescription::downCast(registry->getClassDescription(fullName));
  if (description == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, className);
  initialize(registry, description->getName(), description);
}

void MSequenceImpl::initialize(MClassRegistry* registry, const MBasicString& name,
                               const MSequenceClassDescription* description) {
  m_pClassRegistry = registry;
  m_name = name;
  m_pClassDescription = const_cast<MSequenceClassDescription*>(description);
  // Elements checked against a former class must not stay under a new one; during construction
  // there are none yet.
  deleteElements();
}

void MSequenceImpl::append(MData* value) {
  const MBaseClassDescription* contained =
      m_pClassDescription != nullptr ? m_pClassDescription->getContainedClassDescription() : nullptr;
  if (contained == nullptr || !contained->isValidData(value)) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_ATTRIBUTE_TYPE_MISMATCH, "");
  }
  store(value, contained);
}

void MSequenceImpl::appendAccepted(MData* value) {
  store(value, m_pClassDescription->getContainedClassDescription());
}

void MSequenceImpl::store(MData* value, const MBaseClassDescription* contained) {
  const unsigned int maxLength = m_pClassDescription->getMaxLength();
  // With a maximum of 3, the third value enters at size 2 and a fourth is refused at size 3. The
  // test comes before conformType, so a value refused for lack of room goes back to the caller
  // unchanged.
  if (maxLength != MSequenceClassDescription::unlimited && size() >= maxLength) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED, m_pClassDescription->getName() + kSizeLimit);
  }
  value->conformType(contained);
  m_elements.append(value);
}

void MSequenceImpl::appendChecked(MData* const* values, unsigned long count) {
  // Size 2 and 3 new values make a total of 5. Reserving that before the loop puts a failure ahead
  // of the first append, so ownership never passes for only some of the values.
  const unsigned long total = size() + count;
  if (total > static_cast<unsigned long>(INT_MAX)) MThrowOutOfMemory();
  m_elements.reserve(static_cast<int>(total));
  for (unsigned long i = 0; i < count; ++i) m_elements.append(values[i]);
}

bool MSequenceImpl::remove(unsigned long index) {
  // An index beyond int goes to the vector as -1, which its range test refuses.
  const int position = index > static_cast<unsigned long>(INT_MAX) ? -1 : static_cast<int>(index);
  // The pointer is fetched first because remove takes it out of the vector, and it is deleted last
  // so that the vector never holds a deleted element.
  const MData* element = m_elements.at(position);
  m_elements.remove(position);
  delete element;
  return true;
}

MData* MSequenceImpl::operator[](unsigned long index) const {
  return index < size() ? const_cast<MData*>(m_elements[static_cast<int>(index)]) : nullptr;
}

void MSequenceImpl::clear() {
  for (int i = 0; i < m_elements.size(); ++i) delete m_elements[i];
  m_elements.clear();
}

bool MSequenceImpl::operator==(const MSequenceImpl& other) const {
  if (size() != other.size()) return false;
  for (int i = 0; i < m_elements.size(); ++i) {
    if (!m_elements[i]->isEqual(other.m_elements[i])) return false;
  }
  return true;
}

MData* MSequenceImpl::lookup(const MBasicString& path, unsigned char pathFlag, bool& self) const {
  self = false;
  if (pathFlag == 0) return nullptr;
  if (path.empty()) {
    // The body is not an MData and cannot return itself, so the flag tells the caller to answer
    // with its own handle.
    self = true;
    return nullptr;
  }
  MStringTokenizer tokens(path, MData::PathTokenList);
  if (!tokens.hasMoreTokens()) return nullptr;
  const MBasicString first = tokens.nextToken();
  // Reading stops at the first non-digit: "2]" is 2, a token without digits is 0; a
  // negative number, taken as unsigned, lies past the end.
  const unsigned long index = static_cast<unsigned long>(std::atol(first.c_str()));
  if (index >= size()) return nullptr;
  // For "[2].a" the element at 2 is asked for what follows its index; a nested sequence repeats
  // these steps on the remainder.
  return m_elements[static_cast<int>(index)]->get(tokens.remainingString(), 1);
}

MData* MSequenceImpl::get(const MBasicString& path, unsigned char pathFlag) const {
  bool self = false;
  return lookup(path, pathFlag, self);
}

MBasicString MSequenceImpl::toString() const {
  MBasicString text("{");
  for (int i = 0; i < m_elements.size(); ++i) {
    if (i > 0) text += ",";
    text += m_elements[i]->toString();
  }
  text += "}";
  return text;
}
