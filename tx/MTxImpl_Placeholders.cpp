#include "tx/MTxImpl_Placeholders.h"

#include "tx/MTxControlPool.h"

MTxImpl_NULL::MTxImpl_NULL(const MTxControlPool& owner, const MBasicString& name)
    : MTxPool_Impl(owner, name, NULL_CONTROL) {}

MTxControlId MTxImpl_NULL::begin(unsigned int) { return MTxControlId(owner(), 1, NULL_CONTROL); }

// The common part's opening is undone by its destructor should the second one fail.
MTxImpl_XA::MTxImpl_XA(const MTxControlPool& owner, const MBasicString& name) : MTxPool_Impl(owner, name, XA_CONTROL) {
  txOpen();
}

MTxImpl_XA::~MTxImpl_XA() { closeQuietly(); }

MTxControlId MTxImpl_XA::begin(unsigned int) { return MTxControlId(owner(), 1, XA_CONTROL); }

MTxImpl_MTS::MTxImpl_MTS(const MTxControlPool& owner, const MBasicString& name)
    : MTxPool_Impl(owner, name, MTS_CONTROL) {
  txOpen();
}

MTxImpl_MTS::~MTxImpl_MTS() { closeQuietly(); }

MTxControlId MTxImpl_MTS::begin(unsigned int) { return MTxControlId(owner(), 0, MTS_CONTROL); }
