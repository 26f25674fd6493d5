/*
 * Builds id values; a given handle or type is stored as passed, without any check.
 */
#include "tx/MTxControlId.h"

MTxControlId::MTxControlId(MTxControlPool& pool)
    : m_pPool(&pool), m_uiHandle(0), m_eType(static_cast<MControlType>(0)) {}

MTxControlId::MTxControlId(MTxControlPool& pool, unsigned int handle, MControlType type)
    : m_pPool(&pool), m_uiHandle(handle), m_eType(type) {}
