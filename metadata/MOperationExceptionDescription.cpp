/*
 * Builds the entry for one declared exception by passing the exception's class name to the member
 * base, then tags the finished object with the class identifier of this kind of description.
 */
#include "metadata/MOperationExceptionDescription.h"

#include "metadata/MClassIdentifiers.h"

const char* const MOperationExceptionDescription::s_pcClassName = "MOperationExceptionDescription";

MOperationExceptionDescription::MOperationExceptionDescription(const MBasicString& name, MClassRegistry* registry,
                                                               MMetaDescription* owner,
                                                               const MBasicString& exceptionClassName)
    : MMemberDescription(name, registry, owner, exceptionClassName) {
  setClassID(M_CLASSID_OPERATION_EXCEPTION_DESCRIPTION);
}

MOperationExceptionDescription::~MOperationExceptionDescription() {}
