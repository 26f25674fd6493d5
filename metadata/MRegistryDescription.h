// A folder of the class registry: an index of the registries, classes, unions and
// associations filed in it, by name. It owns none of them.
#ifndef METADATA_MREGISTRYDESCRIPTION_H
#define METADATA_MREGISTRYDESCRIPTION_H

#include "KovUtil/MMap.h"
#include "metadata/MMetaDescription.h"

class MAssociationDescription;
class MBaseClassDescription;
class MUnionDescription;

class MRegistryDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MRegistryDescription"

  // The owner is the parent folder, null for the root.
  MRegistryDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner);
  ~MRegistryDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }

  const MBasicString& getName() const override { return m_name; }
  void sync() override {}

  virtual const MMap<MBasicString, MRegistryDescription*>* getRegistries() const { return m_pRegistries; }
  virtual const MMap<MBasicString, MBaseClassDescription*>* getClasses() const { return m_pClasses; }
  virtual const MMap<MBasicString, MUnionDescription*>* getUnions() const { return m_pUnions; }
  virtual const MMap<MBasicString, MAssociationDescription*>* getAssociations() const { return m_pAssociations; }
  virtual MRegistryDescription* getRegistry(const MBasicString& name) const;
  virtual MBaseClassDescription* getClass(const MBasicString& name) const;
  virtual MUnionDescription* getUnion(const MBasicString& name) const;
  virtual MAssociationDescription* getAssociation(const MBasicString& name) const;

  // Files the description in the map of its kind under its name, replacing; false
  // (nothing filed) for members, attributes, operations and the like.
  bool addDescription(MMetaDescription* description) const;
  // Takes the description out of the map of its kind, where it is filed under its name;
  // false when another one, or none, is filed there.
  bool removeDescription(MMetaDescription* description) const;

  static MRegistryDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MRegistryDescription*>(description)
               : nullptr;
  }
  static const MRegistryDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MRegistryDescription*>(description)
               : nullptr;
  }

 private:
  MBasicString m_name;
  MMap<MBasicString, MRegistryDescription*>* m_pRegistries;
  MMap<MBasicString, MBaseClassDescription*>* m_pClasses;
  MMap<MBasicString, MUnionDescription*>* m_pUnions;
  MMap<MBasicString, MAssociationDescription*>* m_pAssociations;
};

#endif
