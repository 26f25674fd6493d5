// A parameter of an operation: a member with its direction and an optional default
// value that the description owns.
#ifndef METADATA_MOPERATIONPARAMETERDESCRIPTION_H
#define METADATA_MOPERATIONPARAMETERDESCRIPTION_H

#include "metadata/MMemberDescription.h"

class MData;

class MOperationParameterDescription : public MMemberDescription {
 public:
  static const char* const s_pcClassName;  // "MOperationParameterDescription"

  // Direction "in", "out" or "inout", compared exactly; any other text makes a
  // parameter that is neither input nor output. Takes ownership of `defaultValue`.
  MOperationParameterDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                                 const MBasicString& parameterClassName, const MBasicString& direction,
                                 MData* defaultValue);
  ~MOperationParameterDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMemberDescription::instanceOf(name);
  }

  void sync() override { MMemberDescription::sync(); }

  virtual bool isInput() const { return m_bInput != 0; }
  virtual bool isOutput() const { return m_bOutput != 0; }
  virtual MData* getDefaultValue() const { return m_pDefaultValue; }

  static MOperationParameterDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MOperationParameterDescription*>(description)
               : nullptr;
  }
  static const MOperationParameterDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MOperationParameterDescription*>(description)
               : nullptr;
  }

 private:
  unsigned char m_bInput;
  unsigned char m_bOutput;
  MData* m_pDefaultValue;  // owned; may be null
};

#endif
