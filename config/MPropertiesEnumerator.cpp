/*
 * Keeps at most one child enumerator alive, replacing it as the walk goes on and deleting the last
 * one on destruction.
 */
#include "config/MPropertiesEnumerator.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"

MPropertiesEnumerator::MPropertiesEnumerator() : m_pChild(nullptr) {}

MPropertiesEnumerator::~MPropertiesEnumerator() { adoptChild(nullptr); }

bool MPropertiesEnumerator::next(unsigned char&, MBasicString&, MData*&, MPropertiesEnumerator**) {
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MPropertiesEnumerator::next() not implemmented");
}

void MPropertiesEnumerator::adoptChild(MPropertiesEnumerator* child) {
  // Handing in the child already kept must not delete it, or m_pChild would dangle.
  if (child == m_pChild) return;
  delete m_pChild;
  m_pChild = child;
}
