/*
 * Sets up the state shared by schema writers, leaving the class description unowned.
 */
#include "metadata/MYx2XsdBase.h"

const char* const MYx2XsdBase::s_pcClassName = "MYx2XsdBase";

MYx2XsdBase::MYx2XsdBase() : m_pClassDescription(nullptr), m_bImportsResolved(false) {}

// The copy starts with its imports unresolved, whatever the state of the source.
MYx2XsdBase::MYx2XsdBase(const MYx2XsdBase& other)
    : MObject(),
      m_namespace(other.m_namespace),
      m_pClassDescription(other.m_pClassDescription),
      m_classShortName(other.m_classShortName),
      m_mangledName(other.m_mangledName),
      m_bImportsResolved(false) {
  setClassID(other.getClassID());
}

MYx2XsdBase::~MYx2XsdBase() {}
