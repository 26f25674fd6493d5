/*
 * Indexes descriptions by name in four separate maps, for folders, classes, unions and
 * associations. Adding and removing choose the map by run-time type and must test the types with
 * the same precedence, or an entry would be sought in a map it was never put in. The maps hold
 * borrowed pointers, so destroying a folder frees the maps alone, and a description deleted
 * elsewhere has to be removed from its folder first.
 */
#include "metadata/MRegistryDescription.h"

#include "KovUtil/MHeap.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MBaseClassDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MUnionDescription.h"

const char* const MRegistryDescription::s_pcClassName = "MRegistryDescription";

MRegistryDescription::MRegistryDescription(const MBasicString& name, MClassRegistry* registry,
                                           MMetaDescription* owner)
    : MMetaDescription(name, registry, owner),
      m_pRegistries(nullptr),
      m_pClasses(nullptr),
      m_pUnions(nullptr),
      m_pAssociations(nullptr) {
  setClassID(M_CLASSID_REGISTRY_DESCRIPTION);
  // The initializer list has nulled the map pointers, so the handler can delete them whichever
  // allocation failed: if the union map fails, m_pUnions is still null and deleting it does
  // nothing.
  try {
    m_name = name;
    m_pRegistries = MHeapNew<MMap<MBasicString, MRegistryDescription*>>(101);
    m_pClasses = MHeapNew<MMap<MBasicString, MBaseClassDescription*>>(101);
    m_pUnions = MHeapNew<MMap<MBasicString, MUnionDescription*>>(101);
    m_pAssociations = MHeapNew<MMap<MBasicString, MAssociationDescription*>>(101);
  } catch (...) {
    delete m_pRegistries;
    delete m_pClasses;
    delete m_pUnions;
    // m_pAssociations needs no delete above, because its allocation is the last step of the try
    // block and it is still null whenever the handler runs.
    abandonRegistration();
    throw;
  }
}

MRegistryDescription::~MRegistryDescription() {
  delete m_pRegistries;
  delete m_pClasses;
  delete m_pUnions;
  delete m_pAssociations;
}

namespace {
template <class V>
V* lookup(const MMap<MBasicString, V*>* map, const MBasicString& name) {
  // The map answers with the address of the stored pointer, or null for an absent name, hence the
  // second dereference only after the test.
  V** held = map->get(name);
  return held != nullptr ? *held : nullptr;
}
}  // namespace

MRegistryDescription* MRegistryDescription::getRegistry(const MBasicString& name) const {
  return lookup(m_pRegistries, name);
}
MBaseClassDescription* MRegistryDescription::getClass(const MBasicString& name) const {
  return lookup(m_pClasses, name);
}
MUnionDescription* MRegistryDescription::getUnion(const MBasicString& name) const { return lookup(m_pUnions, name); }
MAssociationDescription* MRegistryDescription::getAssociation(const MBasicString& name) const {
  return lookup(m_pAssociations, name);
}

// Can be const because it changes the maps pointed to and not the pointer members, so a folder
// held as const can still be filled.
bool MRegistryDescription::addDescription(MMetaDescription* description) const {
  if (MRegistryDescription* registry = MRegistryDescription::downCast(description)) {
    return m_pRegistries->put(registry->getName(), registry, 1);
  }
  // A union is a class too, but is filed with the unions only.
  if (MUnionDescription* unionDescription = MUnionDescription::downCast(description)) {
    return m_pUnions->put(unionDescription->getName(), unionDescription, 1);
  }
  if (MAssociationDescription* association = MAssociationDescription::downCast(description)) {
    return m_pAssociations->put(association->getName(), association, 1);
  }
  if (MBaseClassDescription* classDescription = MBaseClassDescription::downCast(description)) {
    return m_pClasses->put(classDescription->getName(), classDescription, 1);
  }
  return false;
}

namespace {
template <class V>
bool removeFiled(MMap<MBasicString, V*>* map, V* description) {
  // The identity test protects a later entry: with A and then B filed under one name, removing A
  // finds B, answers false and leaves B in place. The name serves as the key, so it must be
  // unchanged since filing.
  return lookup(map, description->getName()) == description && map->remove(description->getName());
}
}  // namespace

bool MRegistryDescription::removeDescription(MMetaDescription* description) const {
  if (MRegistryDescription* registry = MRegistryDescription::downCast(description)) {
    return removeFiled(m_pRegistries, registry);
  }
  // Must come before the class test: a union taken for a plain class would be looked up in
  // m_pClasses and stay filed in m_pUnions.
  if (MUnionDescription* unionDescription = MUnionDescription::downCast(description)) {
    return removeFiled(m_pUnions, unionDescription);
  }
  if (MAssociationDescription* association = MAssociationDescription::downCast(description)) {
    return removeFiled(m_pAssociations, association);
  }
  if (MBaseClassDescription* classDescription = MBaseClassDescription::downCast(description)) {
    return removeFiled(m_pClasses, classDescription);
  }
  return false;
}
