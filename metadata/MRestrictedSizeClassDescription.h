// A character or binary class narrowed to a maximum length by its name: "char.N" or
// "binary.N" (only the short name counts; N is a decimal above 0, at most 16,777,216:
// names come from repository files and received messages, and a value of the class is
// allocated at its full length).
//
// The class registry makes one the first time such a name is looked up; the shared
// "char.1" of every registry is one too.
#ifndef METADATA_MRESTRICTEDSIZECLASSDESCRIPTION_H
#define METADATA_MRESTRICTEDSIZECLASSDESCRIPTION_H

#include "metadata/MPrimitiveClassDescription.h"

class MRestrictedSizeClassDescription : public MPrimitiveClassDescription {
 public:
  static const char* const s_pcClassName;  // "MRestrictedSizeClassDescription"
  static const unsigned int maxSize = 16777216;

  // Throws "YXSDKC-0062" ending with the name when it is of neither form or N is
  // above maxSize.
  MRestrictedSizeClassDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner);
  ~MRestrictedSizeClassDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MPrimitiveClassDescription::instanceOf(name);
  }
  void sync() override { MPrimitiveClassDescription::sync(); }
  // A value of the same kind whose own class is restricted no wider than this one.
  bool isValidData(const MData* data) const override;

  virtual bool isChar() const;
  virtual bool isBinary() const;

  static bool isRestrictedSizeClass(const MBasicString& name);
  // Never throw: a name not of the form answers false and leaves `size` alone.
  static bool isBinary(const MBasicString& name, unsigned int& size);
  static bool isChar(const MBasicString& name, unsigned int& size);
  // N of "<kind>.N"; throws "YXSDKC-0125" when there is no "." or N is not above 0,
  // and passes on the number reader's error.
  static int parseMaxSizeInformation(const MBasicString& shortName);

  static MRestrictedSizeClassDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MRestrictedSizeClassDescription*>(description)
               : nullptr;
  }
  static const MRestrictedSizeClassDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MRestrictedSizeClassDescription*>(description)
               : nullptr;
  }
};

#endif
