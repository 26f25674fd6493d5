// A fixed-point class narrowed by its name to a total length and a precision:
// "fixed.L.P" (only the short name counts; L must not read as 0, P may).
#ifndef METADATA_MRESTRICTEDFIXEDCLASSDESCRIPTION_H
#define METADATA_MRESTRICTEDFIXEDCLASSDESCRIPTION_H

#include "metadata/MPrimitiveClassDescription.h"

class MRestrictedFixedClassDescription : public MPrimitiveClassDescription {
 public:
  static const char* const s_pcClassName;  // "MRestrictedFixedClassDescription"

  // Throws "YXSDKC-0062" ending with the name when it is not of the form.
  MRestrictedFixedClassDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner);
  ~MRestrictedFixedClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MPrimitiveClassDescription::instanceOf(name);
  }
  void sync() override { MPrimitiveClassDescription::sync(); }
  // A fixed-point value of a restricted class no longer and no more precise than this.
  bool isValidData(const MData* data) const override;

  virtual unsigned int getLength() const { return m_uiLength; }
  virtual unsigned int getPrecision() const { return m_uiPrecision; }

  // Never throw. A negative L or P is kept as its unsigned 32-bit value.
  static bool isRestrictedFixedClass(const MBasicString& name);
  static bool isRestrictedFixedClass(const MBasicString& name, unsigned int& length, unsigned int& precision);

  static MRestrictedFixedClassDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MRestrictedFixedClassDescription*>(description)
               : nullptr;
  }
  static const MRestrictedFixedClassDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MRestrictedFixedClassDescription*>(description)
               : nullptr;
  }

 private:
  unsigned int m_uiLength;
  unsigned int m_uiPrecision;
};

#endif
