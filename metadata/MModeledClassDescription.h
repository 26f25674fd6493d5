// The description of a business record class: attributes in order and by name,
// associations, operations, and an optional parent whose members it inherits once
// synchronised.
//
// The containers hold pointers only: the descriptions belong to the class registry,
// and one description may be held by several classes (a parent and its subclasses).
#ifndef METADATA_MMODELEDCLASSDESCRIPTION_H
#define METADATA_MMODELEDCLASSDESCRIPTION_H

#include "KovUtil/MFastMap.h"
#include "KovUtil/MList.h"
#include "metadata/MBaseClassDescription.h"

class MOperationDescription;

class MModeledClassDescription : public MBaseClassDescription {
 public:
  static const char* const s_pcClassName;  // "MModeledClassDescription"

  // An empty parent name makes a root class.
  MModeledClassDescription(const MBasicString& fullName, MClassRegistry* registry, MMetaDescription* owner,
                           const MBasicString& parentClassName);
  ~MModeledClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MBaseClassDescription::instanceOf(name);
  }

  void sync() override;
  const MFastMap<MBasicString, MAttributeDescription*>* getAttributes() const override { return m_pAttributes; }
  const MFastMap<MBasicString, MAssociationDescription*>* getAssociations() const override { return m_pAssociations; }
  MAttributeDescription* getAttribute(const MBasicString& name) const override;
  // "/..." names: this class's own associations; other names: the registry's.
  MAssociationDescription* getAssociation(const MBasicString& name) const override;
  // Only the class is tested, never the instance's attribute values.
  bool isValidData(const MData* data) const override;

  virtual const MFastMap<MBasicString, MOperationDescription*>* getOperations() const { return m_pOperations; }
  virtual unsigned int getAttributeCount() const { return m_pOrderedAttributes->size(); }
  virtual MOperationDescription* getOperation(const MBasicString& name) const;
  virtual MAttributeDescription* getAttribute(unsigned int index) const;
  // Tries to resolve an unresolved parent first; null for a root class or a parent
  // that cannot be resolved (yet).
  virtual MModeledClassDescription* getParentClassDescription() const;
  // Follows the resolved parents only; never synchronises.
  virtual bool isSubclassOf(const MModeledClassDescription* other) const;
  // A new enumerator over (position, attribute); the caller deletes it.
  virtual MListEnumerator<MAttributeDescription*>* newEnumerator() const;
  virtual const MList<MAttributeDescription*>* getOrderedAttributes() const { return m_pOrderedAttributes; }
  virtual void addAttributeDescription(MAttributeDescription* attribute);
  virtual void addAssociationDescription(MAssociationDescription* association);
  virtual void addOperationDescription(MOperationDescription* operation);
  virtual void syncAssociations();
  virtual void syncInheritance();

  const MBasicString& getParentClassName() const { return m_parentClassName; }
  // True when the whole parent chain is resolved. A chain of parent names that leads
  // back into itself is never resolved: the class then behaves as a root class.
  bool resolveParent();
  void addMangledNameToMap(const MBasicString& declaredName, const MBasicString& mangled);
  bool existsOriginalAttrName(const MBasicString& mangled) const;
  // The declared name, looked for in this class and then up the parent chain; the
  // argument itself when nothing maps.
  const MBasicString& getOriginalAttributeName(const MBasicString& mangled) const;

  static MModeledClassDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MModeledClassDescription*>(description)
               : nullptr;
  }
  static const MModeledClassDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MModeledClassDescription*>(description)
               : nullptr;
  }

 private:
  // Whether following parent names from `candidate` comes back to this class or
  // runs round a loop.
  bool parentChainLoops(MModeledClassDescription* candidate) const;

  MList<MAttributeDescription*>* m_pOrderedAttributes;
  MFastMap<MBasicString, MAttributeDescription*>* m_pAttributes;
  MFastMap<MBasicString, MAssociationDescription*>* m_pAssociations;  // by full name
  MFastMap<MBasicString, MOperationDescription*>* m_pOperations;
  MFastMap<MBasicString, MBasicString>* m_pMangledNames;  // mangled to declared
  MModeledClassDescription* m_pParent;                    // not owned; null until resolved
  MBasicString m_parentClassName;
  unsigned char m_bParentResolved;
  unsigned char m_bInheritanceSynced;
};

#endif
