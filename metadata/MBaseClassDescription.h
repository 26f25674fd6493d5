// The abstract description of a data class: anything a value can be an instance of.
//
// A class has a full name, either a repository path beginning with "/" or a system
// name beginning with "^"; the short name is the text after its last "/" and the path
// name the text before it.
#ifndef METADATA_MBASECLASSDESCRIPTION_H
#define METADATA_MBASECLASSDESCRIPTION_H

#include "KovUtil/MFastMap.h"
#include "KovUtil/MList.h"
#include "metadata/MMetaDescription.h"

class MData;
class MAttributeDescription;
class MAssociationDescription;

class MBaseClassDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MBaseClassDescription"

  // Throws "YXSDKC-0013" for a name that begins with neither "/" nor "^".
  MBaseClassDescription(const MBasicString& fullName, MClassRegistry* registry, MMetaDescription* owner);
  ~MBaseClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }

  virtual bool isSystemDefined() const;
  virtual const MBasicString& getShortName() const { return m_shortName; }
  virtual const MBasicString& getFullName() const { return m_fullName; }
  virtual const MBasicString& getPathName() const { return m_pathName; }
  // Only ever raises the flag: false leaves it as it is.
  virtual void setSystemDefined(unsigned char flag);
  virtual const MBasicString& getXsiTypeName() const { return m_xsiTypeName; }
  virtual const MBasicString& getXsiTypeRelPath() const { return m_xsiTypeRelPath; }
  virtual void setXsiTypeInfo(const MBasicString& typeName, const MBasicString& relPath);
  virtual const MFastMap<MBasicString, MAttributeDescription*>* getAttributes() const { return nullptr; }
  virtual const MFastMap<MBasicString, MAssociationDescription*>* getAssociations() const { return nullptr; }
  virtual MAttributeDescription* getAttribute(const MBasicString& /*name*/) const { return nullptr; }
  virtual MAssociationDescription* getAssociation(const MBasicString& /*name*/) const { return nullptr; }
  // Whether the value is acceptable as an instance of this class.
  virtual bool isValidData(const MData* data) const = 0;

  static MBaseClassDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MBaseClassDescription*>(description)
               : nullptr;
  }
  static const MBaseClassDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MBaseClassDescription*>(description)
               : nullptr;
  }

 private:
  MBasicString m_shortName;
  MBasicString m_pathName;
  MBasicString m_fullName;
  MBasicString m_xsiTypeName;
  MBasicString m_xsiTypeRelPath;
};

#endif
