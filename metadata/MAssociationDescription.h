// An association between two modeled classes and its two ends.
//
// Endpoints are made without an owner and become the association's when it is built.
// Neither object deletes the other: both belong to the class registry.
#ifndef METADATA_MASSOCIATIONDESCRIPTION_H
#define METADATA_MASSOCIATIONDESCRIPTION_H

#include "KovUtil/MList.h"
#include "metadata/MMetaDescription.h"

class MAttributeDescription;
class MModeledClassDescription;

class MAssociationEndpointDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MAssociationEndpointDescription"

  enum MAssociationType { REFERENCE = 0, CONTAINMENT = 1, CONSTRAINT_REF = 2 };

  // Takes ownership of `keyAttributes` (may be null).
  MAssociationEndpointDescription(const MBasicString& roleName, MClassRegistry* registry, MMetaDescription* owner,
                                  const MBasicString& endpointClassName, MList<MBasicString>* keyAttributes,
                                  int minMultiplicity, int maxMultiplicity, MAssociationType type,
                                  unsigned char navigable);
  ~MAssociationEndpointDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }

  void sync() override {}

  // Looked up in the registry on every call; null unless it is a modeled class.
  virtual MModeledClassDescription* getEndpointClass() const;
  virtual const MBasicString& getEndpointClassName() const { return m_endpointClassName; }
  virtual const MBasicString& getRoleName() const { return m_roleName; }
  virtual int getMinMultiplicity() const { return m_iMinMultiplicity; }
  virtual int getMaxMultiplicity() const { return m_iMaxMultiplicity; }
  virtual MAssociationType getAssociationType() const { return m_eType; }
  virtual bool isNavigable() const { return m_bNavigable != 0; }
  virtual const MList<MBasicString>* getKeyAttributes() const { return m_pKeyAttributes; }
  // The end class's attribute of that name, whether or not it is in the key list.
  virtual MAttributeDescription* getKeyAttribute(const MBasicString& name) const;

  static const char* getAssociationTypeString(MAssociationType type);

  static MAssociationEndpointDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MAssociationEndpointDescription*>(description)
               : nullptr;
  }
  static const MAssociationEndpointDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MAssociationEndpointDescription*>(description)
               : nullptr;
  }

 private:
  MBasicString m_roleName;
  MBasicString m_endpointClassName;
  int m_iMinMultiplicity;
  int m_iMaxMultiplicity;
  MAssociationType m_eType;
  unsigned char m_bNavigable;
  MList<MBasicString>* m_pKeyAttributes;  // owned; may be null
};

class MAssociationDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MAssociationDescription"

  // Becomes the owner of both ends. The name is taken as given.
  MAssociationDescription(const MBasicString& fullName, MClassRegistry* registry, MMetaDescription* owner,
                          const MAssociationEndpointDescription* endpointA,
                          const MAssociationEndpointDescription* endpointB);
  ~MAssociationDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }

  const MBasicString& getName() const override { return m_fullName; }
  // Makes this association the owner of each end that is not null.
  void sync() override;

  virtual const MBasicString& getShortName() const { return m_shortName; }
  virtual const MBasicString& getFullName() const { return m_fullName; }
  virtual const MBasicString& getPathName() const { return m_pathName; }
  virtual const MBasicString& getAssociationName() const { return getFullName(); }

  const MAssociationEndpointDescription* getEndpointA() const { return m_pEndpointA; }
  const MAssociationEndpointDescription* getEndpointB() const { return m_pEndpointB; }

  static MAssociationDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MAssociationDescription*>(description)
               : nullptr;
  }
  static const MAssociationDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MAssociationDescription*>(description)
               : nullptr;
  }

 private:
  MBasicString m_shortName;
  MBasicString m_pathName;
  MBasicString m_fullName;
  const MAssociationEndpointDescription* m_pEndpointA;  // not owned
  const MAssociationEndpointDescription* m_pEndpointB;  // not owned
};

#endif
