// One typed slot of a structured class: the member's name, the name of its values'
// class, and that class's description, resolved through the registry on first use.
// Used as is for union members; the base of attributes, parameters and exceptions.
#ifndef METADATA_MMEMBERDESCRIPTION_H
#define METADATA_MMEMBERDESCRIPTION_H

#include "metadata/MMetaDescription.h"

class MBaseClassDescription;

class MMemberDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MMemberDescription"

  MMemberDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                     const MBasicString& memberClassName);
  ~MMemberDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }

  // Asks the registry while nothing is resolved; a class it does not know yet is asked
  // for again at the next call.
  void sync() override;

  virtual const MBasicString& getMemberClassName() const { return m_memberClassName; }
  virtual MBaseClassDescription* getMemberClassDescription() const;
  virtual const MBasicString& getMemberName() const { return m_memberName; }
  // The ELF hash of getMemberName's text (before any bucket modulo), taken once: the
  // records of a class look their attributes up by it.
  unsigned int getMemberNameHash() const { return m_uiMemberNameHash; }
  virtual bool isMangledMemberNamePresent() const { return !m_mangledMemberName.empty(); }
  virtual const MBasicString& getMangledMemberName() const { return m_mangledMemberName; }
  virtual void setMangledMemberName(const MBasicString& name) { m_mangledMemberName = name; }

  static MMemberDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MMemberDescription*>(description)
               : nullptr;
  }
  static const MMemberDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MMemberDescription*>(description)
               : nullptr;
  }

 private:
  MBasicString m_memberName;
  MBasicString m_mangledMemberName;
  MBasicString m_memberClassName;
  unsigned int m_uiMemberNameHash;
  MBaseClassDescription* m_pMemberClassDescription;  // not owned; null until resolved
  MClassRegistry* m_pRegistry;                       // used for the resolution
};

#endif
