/*
 * Turns the direction text of an operation parameter into two independent flags and takes over the
 * default value, while name, owner and parameter class go to the member base.
 */
#include "metadata/MOperationParameterDescription.h"

#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"

const char* const MOperationParameterDescription::s_pcClassName = "MOperationParameterDescription";

// "inout" sets both flags, "out" sets only m_bOutput.
MOperationParameterDescription::MOperationParameterDescription(const MBasicString& name, MClassRegistry* registry,
                                                               MMetaDescription* owner,
                                                               const MBasicString& parameterClassName,
                                                               const MBasicString& direction, MData* defaultValue)
    : MMemberDescription(name, registry, owner, parameterClassName),
      m_bInput(direction == "in" || direction == "inout" ? 1 : 0),
      m_bOutput(direction == "out" || direction == "inout" ? 1 : 0),
      m_pDefaultValue(defaultValue) {
  setClassID(M_CLASSID_OPERATION_PARAMETER_DESCRIPTION);
}

// Deleting null does nothing, so a parameter without a default needs no test.
MOperationParameterDescription::~MOperationParameterDescription() { delete m_pDefaultValue; }
