/*
 * Implements begin for the kinds that keep no records: each call returns the pool's one fixed
 * handle, ignores the time limit and starts nothing in the library.
 */
#include "tx/MTxImpl_Placeholders.h"

#include "tx/MTxControlPool.h"

MTxImpl_NULL::MTxImpl_NULL(const MTxControlPool& owner, const MBasicString& name)
    : MTxPool_Impl(owner, name, NULL_CONTROL) {}

MTxControlId MTxImpl_NULL::begin(unsigned int) { return MTxControlId(owner(), 1, NULL_CONTROL); }

// The common part's opening is undone by its destructor should the second one fail.
MTxImpl_Placeholder::MTxImpl_Placeholder(const MTxControlPool& owner, const MBasicString& name, MControlType type,
                                         unsigned int handle, unsigned int control)
    : MTxPool_Impl(owner, name, type), m_uiHandle(handle), m_uiControl(control) {
  txOpen();
}

// Matches the opening made in this class's constructor; the base destructor then closes the other
// one.
MTxImpl_Placeholder::~MTxImpl_Placeholder() { closeQuietly(); }

MTxControlId MTxImpl_Placeholder::begin(unsigned int) { return MTxControlId(owner(), m_uiHandle, getControlType()); }
