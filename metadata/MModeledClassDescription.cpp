/*
 * Collects the members of a record class and joins them with those of its parent. The parent is
 * given by name, so sync() works in steps: it picks the associations that name this class, links
 * the parent through the registry, then copies the parent's member pointers into its own
 * containers. While an ancestor is unknown the link or the copy stays incomplete, and a later
 * sync() takes it up again. Mangled names are not copied; getOriginalAttributeName climbs the
 * parent chain for them.
 */
#include "metadata/MModeledClassDescription.h"

#include "KovUtil/MHeap.h"
#include "data/MData.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MRegistryDescription.h"

const char* const MModeledClassDescription::s_pcClassName = "MModeledClassDescription";

MModeledClassDescription::MModeledClassDescription(const MBasicString& fullName, MClassRegistry* registry,
                                                   MMetaDescription* owner, const MBasicString& parentClassName)
    : MBaseClassDescription(fullName, registry, owner),
      m_pOrderedAttributes(nullptr),
      m_pAttributes(nullptr),
      m_pAssociations(nullptr),
      m_pOperations(nullptr),
      m_pMangledNames(nullptr),
      m_pParent(nullptr),
      m_bParentResolved(0),
      m_bInheritanceSynced(0) {
  setClassID(M_CLASSID_MODELED_CLASS_DESCRIPTION);
  try {
    m_parentClassName = parentClassName;
    m_pOrderedAttributes = MHeapNew<MList<MAttributeDescription*>>();
    m_pAttributes = MHeapNew<MFastMap<MBasicString, MAttributeDescription*>>();
    m_pAssociations = MHeapNew<MFastMap<MBasicString, MAssociationDescription*>>();
    m_pOperations = MHeapNew<MFastMap<MBasicString, MOperationDescription*>>();
    m_pMangledNames = MHeapNew<MFastMap<MBasicString, MBasicString>>();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the containers are freed here;
    // those not reached are still null from the initializer list. m_pMangledNames is made last and
    // is still null whenever this runs. A container allocated after it would make its delete
    // necessary here too.
    delete m_pOrderedAttributes;
    delete m_pAttributes;
    delete m_pAssociations;
    delete m_pOperations;
    abandonRegistration();
    throw;
  }
}

MModeledClassDescription::~MModeledClassDescription() {
  delete m_pOrderedAttributes;
  delete m_pAttributes;
  delete m_pAssociations;
  delete m_pOperations;
  delete m_pMangledNames;
}

void MModeledClassDescription::sync() {
  syncAssociations();
  // The link has to come before syncInheritance, which does nothing while m_pParent is null.
  if (!m_bParentResolved) resolveParent();
  syncInheritance();
}

void MModeledClassDescription::syncAssociations() {
  MClassRegistry* registry = getClassRegistry();
  if (registry == nullptr || registry->getRootRegistry() == nullptr) return;
  const MMap<MBasicString, MAssociationDescription*>* all = registry->getRootRegistry()->getAssociations();
  for (MMap<MBasicString, MAssociationDescription*>::iterator it = all->begin(); it != all->end(); ++it) {
    MAssociationDescription* association = *it->second();
    const MAssociationEndpointDescription* a = association->getEndpointA();
    const MAssociationEndpointDescription* b = association->getEndpointB();
    const bool namesThis = (a != nullptr && a->getEndpointClassName() == getName()) ||
                           (b != nullptr && b->getEndpointClassName() == getName());
    if (!namesThis) continue;
    // A root class runs this on every read of its parent, possibly while another
    // thread reads the map: putting the same pointer again would free the cell it reads.
    MAssociationDescription** held = m_pAssociations->get(it->first());
    if (held != nullptr && *held == association) continue;
    m_pAssociations->put(it->first(), association, 1);
  }
}

// Checked before a parent is linked, because a ring of m_pParent pointers would make resolveParent
// and syncInheritance recurse without end. If A names B and B names A, the walk for A starts at B,
// reaches A and answers true. If A names B while B and C name each other, it meets B a second time
// and `seen` stops it. An unregistered ancestor ends the walk with false; a ring closed later
// through that name is caught when the class below it tries to link.
bool MModeledClassDescription::parentChainLoops(MModeledClassDescription* candidate) const {
  MList<const MModeledClassDescription*> seen;
  const MModeledClassDescription* current = candidate;
  while (current != nullptr && !current->m_parentClassName.empty()) {
    if (current == this) return true;
    for (MList<const MModeledClassDescription*>::iterator it = seen.begin(); it != seen.end(); ++it) {
      if (*it == current) return true;
    }
    seen.append(current);
    const MModeledClassDescription* next = current->m_pParent;
    if (next == nullptr) {
      MClassRegistry* registry = current->getClassRegistry();
      if (registry == nullptr) return false;
      next = MModeledClassDescription::downCast(registry->getClassDescription(current->m_parentClassName));
    }
    current = next;
  }
  return current == this;
}

bool MModeledClassDescription::resolveParent() {
  if (m_bParentResolved) return true;
  if (m_parentClassName.empty()) {
    m_bParentResolved = 1;
    return true;
  }
  if (m_pParent == nullptr) {
    MClassRegistry* registry = getClassRegistry();
    if (registry == nullptr) return false;
    MModeledClassDescription* candidate =
        MModeledClassDescription::downCast(registry->getClassDescription(m_parentClassName));
    if (candidate == nullptr || parentChainLoops(candidate)) return false;
    m_pParent = candidate;
  }
  // The direct link and the flag are separate: with A under B under C and C not yet registered, A
  // keeps its link to B but its flag stays 0. Once C is registered as a root class, the next call
  // on A goes through B, which links C, and both flags become 1.
  m_bParentResolved = m_pParent->resolveParent() ? 1 : 0;
  return m_bParentResolved != 0;
}

void MModeledClassDescription::syncInheritance() {
  if (m_pParent == nullptr || m_bInheritanceSynced) return;
  m_pParent->syncInheritance();
  // A parent whose own ancestors are not all known yet has not got their members: hand
  // nothing on and try again at the next sync, or the grandparent's members never come.
  if (!m_pParent->m_parentClassName.empty() && !m_pParent->m_bInheritanceSynced) return;
  for (MList<MAttributeDescription*>::iterator it = m_pParent->m_pOrderedAttributes->begin();
       it != m_pParent->m_pOrderedAttributes->end(); ++it) {
    addAttributeDescription(*it);
  }
  for (MMap<MBasicString, MAssociationDescription*>::iterator it = m_pParent->m_pAssociations->begin();
       it != m_pParent->m_pAssociations->end(); ++it) {
    addAssociationDescription(*it->second());
  }
  for (MMap<MBasicString, MOperationDescription*>::iterator it = m_pParent->m_pOperations->begin();
       it != m_pParent->m_pOperations->end(); ++it) {
    addOperationDescription(*it->second());
  }
  // Set only after the whole copy. Without it a second sync would append the inherited attributes
  // to the ordered list again. It also makes the copy a single event: members added to the parent
  // afterwards do not arrive here.
  m_bInheritanceSynced = 1;
}

// Although const, this can change the containers as well as the link, since sync() also adds
// associations and inherited members.
MModeledClassDescription* MModeledClassDescription::getParentClassDescription() const {
  // Lazy resolution: a read may complete the parent link.
  if (m_pParent == nullptr) const_cast<MModeledClassDescription*>(this)->sync();
  return m_pParent;
}

bool MModeledClassDescription::isSubclassOf(const MModeledClassDescription* other) const {
  // A class counts as a subclass of itself. Descriptions are compared by address, not by name, so
  // with B linked under A, isValidData of A accepts an instance of B, while that of B refuses an
  // instance of A.
  for (const MModeledClassDescription* current = this; current != nullptr; current = current->m_pParent) {
    if (current == other) return true;
  }
  return false;
}

bool MModeledClassDescription::isValidData(const MData* data) const {
  // Identifier 8 is fixed for records: the class of the value tells the rest.
  if (data == nullptr || data->getClassID() != M_CLASSID_INSTANCE) return false;
  const MModeledClassDescription* valueClass = MModeledClassDescription::downCast(data->getClassDescription());
  return valueClass != nullptr && valueClass->isSubclassOf(this);
}

MAttributeDescription* MModeledClassDescription::getAttribute(const MBasicString& name) const {
  MAttributeDescription** held = m_pAttributes->get(name);
  return held != nullptr ? *held : nullptr;
}

MAttributeDescription* MModeledClassDescription::getAttribute(unsigned int index) const {
  return index < m_pOrderedAttributes->size() ? (*m_pOrderedAttributes)[index] : nullptr;
}

MAssociationDescription* MModeledClassDescription::getAssociation(const MBasicString& name) const {
  if (!name.empty() && name[0u] == '/') {
    // A full name that this class does not hold gives null; there is no second look in the
    // registry.
    MAssociationDescription** held = m_pAssociations->get(name);
    return held != nullptr ? *held : nullptr;
  }
  MClassRegistry* registry = getClassRegistry();
  return registry != nullptr ? registry->getAssociationDescription(name) : nullptr;
}

MOperationDescription* MModeledClassDescription::getOperation(const MBasicString& name) const {
  MOperationDescription** held = m_pOperations->get(name);
  return held != nullptr ? *held : nullptr;
}

MListEnumerator<MAttributeDescription*>* MModeledClassDescription::newEnumerator() const {
  return m_pOrderedAttributes->newEnumerator();
}

void MModeledClassDescription::addAttributeDescription(MAttributeDescription* attribute) {
  m_pAttributes->put(attribute->getAttributeName(), attribute, 1);
  m_pOrderedAttributes->append(attribute);
}

void MModeledClassDescription::addAssociationDescription(MAssociationDescription* association) {
  m_pAssociations->put(association->getAssociationName(), association, 1);
}

void MModeledClassDescription::addOperationDescription(MOperationDescription* operation) {
  m_pOperations->put(operation->getOperationName(), operation, 1);
}

void MModeledClassDescription::addMangledNameToMap(const MBasicString& declaredName, const MBasicString& mangled) {
  // The arguments come declared name first, but the map is keyed by the mangled name, from which
  // the lookups start.
  m_pMangledNames->put(mangled, declaredName, 1);
}

bool MModeledClassDescription::existsOriginalAttrName(const MBasicString& mangled) const {
  return m_pMangledNames->get(mangled) != nullptr;
}

// The nearest class that knows the name wins. The result refers into that class's map or, when
// nothing maps, to the argument itself, so a caller passing a temporary must copy the result
// before the temporary ends.
const MBasicString& MModeledClassDescription::getOriginalAttributeName(const MBasicString& mangled) const {
  const MBasicString* declared = m_pMangledNames->get(mangled);
  if (declared != nullptr) return *declared;
  for (const MModeledClassDescription* ancestor = getParentClassDescription(); ancestor != nullptr;
       ancestor = ancestor->getParentClassDescription()) {
    if (ancestor->existsOriginalAttrName(mangled)) return ancestor->getOriginalAttributeName(mangled);
  }
  return mangled;
}
