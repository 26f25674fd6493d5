// An attribute of a modeled class: a member with key, read-only and write-only flags
// and an optional default value that the description owns.
#ifndef METADATA_MATTRIBUTEDESCRIPTION_H
#define METADATA_MATTRIBUTEDESCRIPTION_H

#include "metadata/MMemberDescription.h"

class MData;
class MModeledClassDescription;

class MAttributeDescription : public MMemberDescription {
 public:
  static const char* const s_pcClassName;  // "MAttributeDescription"

  // Takes ownership of `defaultValue` (may be null).
  MAttributeDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                        const MBasicString& attributeClassName, unsigned char isKey, unsigned char isReadOnly,
                        unsigned char isWriteOnly, MData* defaultValue);
  ~MAttributeDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMemberDescription::instanceOf(name);
  }

  void sync() override { MMemberDescription::sync(); }

  virtual MBaseClassDescription* getAttributeClassDescription() const { return getMemberClassDescription(); }
  // The class that declared the attribute, even when a subclass holds it by inheritance.
  virtual MModeledClassDescription* getAttributeParentClassDescription() const;
  virtual const MBasicString& getAttributeName() const { return getMemberName(); }
  virtual const MBasicString& getAttributeClassName() const { return getMemberClassName(); }
  virtual bool isKey() const { return m_bKey != 0; }
  virtual bool isReadOnly() const { return m_bReadOnly != 0; }
  virtual bool isWriteOnly() const { return m_bWriteOnly != 0; }
  virtual MData* getDefaultValue() const { return m_pDefaultValue; }
  virtual bool isMangledAttributeNamePresent() const { return isMangledMemberNamePresent(); }
  virtual const MBasicString& getMangledAttributeName() const { return getMangledMemberName(); }
  virtual void setMangledAttributeName(const MBasicString& name) { setMangledMemberName(name); }

  static MAttributeDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MAttributeDescription*>(description)
               : nullptr;
  }
  static const MAttributeDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MAttributeDescription*>(description)
               : nullptr;
  }

 private:
  unsigned char m_bKey;
  unsigned char m_bReadOnly;
  unsigned char m_bWriteOnly;
  MData* m_pDefaultValue;  // owned; may be null
};

#endif
