/*
 * Keeps pairs as separately allocated elements in an ordered list, beside a map whose keys are the
 * names marked null. Lookups by index or name walk the list from the front. Each pair records
 * whether it owns its value, and append, replaceValue and the pair's destructor rely on that flag
 * to free it. set clears a name's null mark, while append leaves it alone.
 */
#include "data/MAssocListImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "data/MData.h"

#include <memory>

MAssocListElement::~MAssocListElement() {
  if (m_bOwnsValue) delete m_pValue;
}

// If clone throws, the pair keeps its old value and flag. A borrowed old value is dropped without
// being freed, and the pair owns its value from then on.
void MAssocListElement::replaceValue(const MData* value) {
  MData* copy = value->clone(0);
  if (m_bOwnsValue) delete m_pValue;
  m_pValue = copy;
  m_bOwnsValue = 1;
}

MAssocListImpl::MAssocListImpl() : m_pPairs(MHeapNew<MList<MAssocListElement*>>()), m_explicitNulls(101) {}

MAssocListImpl::MAssocListImpl(const MAssocListImpl& other)
    : MReferenceCounted(), m_pPairs(MHeapNew<MList<MAssocListElement*>>()), m_explicitNulls(101) {
  // A throw here skips the destructor, so the pairs copied so far and the list are freed by hand.
  try {
    for (MAssocListElement* pair : *other.m_pPairs) append(pair->getName(), pair->getValue()->clone(0), 1);
    m_explicitNulls = other.m_explicitNulls;
  } catch (...) {
    clear();
    delete m_pPairs;
    throw;
  }
}

MAssocListImpl::~MAssocListImpl() {
  clear();
  delete m_pPairs;
}

// An owned value belongs to this call from the start: until the pair exists it is deleted
// directly, afterwards through the pair's destructor, so either failure frees it once.
void MAssocListImpl::append(const MBasicString& name, MData* value, unsigned char ownsValue) {
  MAssocListElement* pair;
  try {
    pair = MHeapNew<MAssocListElement>(name, value, ownsValue);
  } catch (...) {
    if (ownsValue) delete value;
    throw;
  }
  try {
    m_pPairs->append(pair);
  } catch (...) {
    delete pair;
    throw;
  }
}

MAssocListElement* MAssocListImpl::get(unsigned long index) const {
  unsigned long at = 0;
  for (MAssocListElement* pair : *m_pPairs) {
    if (at++ == index) return pair;
  }
  return nullptr;
}

MData* MAssocListImpl::operator[](unsigned long index) const {
  MAssocListElement* pair = get(index);
  return pair != nullptr ? pair->getValue() : nullptr;
}

MData* MAssocListImpl::getNth(const MBasicString& name, unsigned long n) const {
  unsigned long seen = 0;
  for (MAssocListElement* pair : *m_pPairs) {
    // seen moves only on a name match: with names a, b, a and n = 1, the first a raises seen to 1
    // and the second is returned.
    if (pair->getName() == name && seen++ == n) return pair->getValue();
  }
  return nullptr;
}

// With 5 pairs, "123]" takes index through 1 to 12 and ignores the 3, so long digit strings cannot
// overflow and get answers null. A token such as "1x]" is looked up as a name, bracket included.
MAssocListElement* MAssocListImpl::getNamedOrIndexedElement(const MBasicString& token) const {
  const unsigned int length = token.length();
  bool position = length > 0 && token[length - 1] == ']';
  unsigned long index = 0;
  for (unsigned int i = 0; position && i + 1 < length; ++i) {
    const char c = token[i];
    if (c < '0' || c > '9') {
      position = false;
    } else if (index <= m_pPairs->size()) {
      // Past the count any further digit only moves further past it.
      index = index * 10 + static_cast<unsigned long>(c - '0');
    }
  }
  if (position) return get(index);
  for (MAssocListElement* pair : *m_pPairs) {
    if (pair->getName() == token) return pair;
  }
  return nullptr;
}

bool MAssocListImpl::set(const MBasicString& name, MData* value, unsigned long n) {
  // A pair without a value could be neither printed, compared nor written.
  if (value == nullptr) return false;
  unsigned long seen = 0;
  for (MAssocListElement* pair : *m_pPairs) {
    if (pair->getName() == name && seen++ == n) {
      pair->replaceValue(value);
      unsetNullData(name);
      return true;
    }
  }
  // A new pair borrows the caller's value: callers keep and free it themselves.
  append(name, value, 0);
  unsetNullData(name);
  return true;
}

bool MAssocListImpl::setAt(const MBasicString& name, MData* value, unsigned long index) {
  if (value == nullptr) return false;
  MAssocListElement* pair = get(index);
  if (pair == nullptr) M_THROW(M_ERR_LIST_RANGE, "");
  pair->replaceValue(value);
  pair->setName(name);
  return true;
}

bool MAssocListImpl::removeAt(unsigned long index) {
  MAssocListElement* pair = get(index);
  if (pair == nullptr) return false;
  m_pPairs->remove(static_cast<unsigned int>(index));
  delete pair;
  return true;
}

bool MAssocListImpl::remove(const MBasicString& name, unsigned long n) {
  unsigned long seen = 0;
  unsigned long index = 0;
  for (MAssocListElement* pair : *m_pPairs) {
    // index counts all pairs, seen only those of the name. The immediate return matters because
    // removeAt changes the list being walked.
    if (pair->getName() == name && seen++ == n) return removeAt(index);
    ++index;
  }
  return false;
}

void MAssocListImpl::clear() {
  for (MAssocListElement* pair : *m_pPairs) delete pair;
  m_pPairs->clear();
}

bool MAssocListImpl::isNullData(const MBasicString& name) const { return m_explicitNulls.get(name) != nullptr; }

bool MAssocListImpl::setNullData(const MBasicString& name) {
  if (isNullData(name)) return true;
  unsigned long index = 0;
  // After a removal the next pair moves into the same index, so index advances only past pairs
  // that stay: a, a, b loses both a pairs at index 0.
  while (index < size()) {
    if (get(index)->getName() == name) {
      removeAt(index);
    } else {
      ++index;
    }
  }
  m_explicitNulls.put(name, 1, 1);
  return true;
}

bool MAssocListImpl::unsetNullData(const MBasicString& name) { return m_explicitNulls.remove(name); }

MEnumerator<MBasicString, unsigned char>* MAssocListImpl::newNullAttributesEnumerator() const {
  return m_explicitNulls.newEnumerator();
}

// Pairs a and b whose values print as 1 and 2 give "{a 1 , b 2 ,}". An empty list skips the erase,
// which would otherwise take the opening brace.
MBasicString MAssocListImpl::toString() const {
  MBasicString text("{");
  for (MAssocListElement* pair : *m_pPairs) {
    text += pair->getName();
    text += " ";
    text += pair->getValue()->toString();
    text += " , ";
  }
  // The blank after the last comma gives way to the closing brace.
  if (m_pPairs->size() > 0) text.erase(text.length() - 1, 1);
  text += "}";
  return text;
}

bool MAssocListImpl::operator==(const MAssocListImpl& other) const {
  if (size() != other.size()) return false;
  MList<MAssocListElement*>::iterator mine = m_pPairs->begin();
  MList<MAssocListElement*>::iterator theirs = other.m_pPairs->begin();
  for (; mine != m_pPairs->end(); ++mine, ++theirs) {
    if ((*mine)->getName() != (*theirs)->getName()) return false;
    if (!(*mine)->getValue()->isEqual((*theirs)->getValue())) return false;
  }
  return true;
}

// A separate flag records that no filter was given, because an empty filter name is a real filter
// that matches pairs with an empty name.
MAssocListEnumerator::MAssocListEnumerator(const MList<MAssocListElement*>* pairs, const MBasicString* filter)
    : m_pPairs(pairs),
      m_pWalker(pairs->newEnumerator()),
      m_filterName(filter != nullptr ? *filter : MBasicString()),
      m_bAllPairs(filter == nullptr ? 1 : 0) {}

MAssocListEnumerator::~MAssocListEnumerator() { delete m_pWalker; }

// Pairs of other names are skipped within one call. At the end, name and value are left as they
// were.
bool MAssocListEnumerator::next(MBasicString& name, MData*& value) {
  unsigned int index;
  MAssocListElement* pair;
  while (m_pWalker->next(index, pair)) {
    if (m_bAllPairs || pair->getName() == m_filterName) {
      name = pair->getName();
      value = pair->getValue();
      return true;
    }
  }
  return false;
}
