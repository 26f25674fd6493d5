// An exception an operation declares: a member naming the exception's class.
#ifndef METADATA_MOPERATIONEXCEPTIONDESCRIPTION_H
#define METADATA_MOPERATIONEXCEPTIONDESCRIPTION_H

#include "metadata/MMemberDescription.h"

// Adds no state: name, owner and exception class go to the member base, and the subclass gives the
// entry a run-time type of its own.
class MOperationExceptionDescription : public MMemberDescription {
 public:
  static const char* const s_pcClassName;  // "MOperationExceptionDescription"

  MOperationExceptionDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                                 const MBasicString& exceptionClassName);
  ~MOperationExceptionDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  // Compares addresses, not text, so callers pass the s_pcClassName pointer itself; an equal
  // string stored elsewhere does not match here. Other names go on to the base class.
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMemberDescription::instanceOf(name);
  }

  // The instanceOf test is what makes the static_cast valid; null or another kind gives null.
  static MOperationExceptionDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MOperationExceptionDescription*>(description)
               : nullptr;
  }
  static const MOperationExceptionDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MOperationExceptionDescription*>(description)
               : nullptr;
  }
};

#endif
