// A union class: exactly one of several named members. XML documents carry the
// mangled form of a member name, so the union also maps mangled names back.
#ifndef METADATA_MUNIONDESCRIPTION_H
#define METADATA_MUNIONDESCRIPTION_H

#include "KovUtil/MMap.h"
#include "metadata/MBaseClassDescription.h"

class MMemberDescription;

class MUnionDescription : public MBaseClassDescription {
 public:
  static const char* const s_pcClassName;  // "MUnionDescription"

  MUnionDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner);
  ~MUnionDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MBaseClassDescription::instanceOf(name);
  }

  void sync() override {}
  // A union value made against this very description object.
  bool isValidData(const MData* data) const override;

  virtual const MMap<MBasicString, MMemberDescription*>* getMembers() const { return m_pMembers; }
  virtual MMemberDescription* getMember(const MBasicString& name) const;

  // Replaces a member of the same name; always true.
  bool addUnionMemberDescription(MMemberDescription* member);
  void addMangledNameToMap(const MBasicString& declaredName, const MBasicString& mangledName);
  // The declared name recorded for a mangled one, else the argument itself.
  const MBasicString& getOriginalMemberName(const MBasicString& name) const;

  static MUnionDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MUnionDescription*>(description)
               : nullptr;
  }
  static const MUnionDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MUnionDescription*>(description)
               : nullptr;
  }

 private:
  MMap<MBasicString, MMemberDescription*>* m_pMembers;   // owned map, borrowed members
  MMap<MBasicString, MBasicString>* m_pMangledNames;     // mangled to declared
};

#endif
