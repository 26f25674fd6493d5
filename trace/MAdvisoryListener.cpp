/*
 * Writes each advisory it receives to the application's trace, under the role taken from the
 * subject, and to standard output.
 */
#include "trace/MAdvisoryListener.h"

#include "app/MApp.h"
#include "message/MTree.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MTrace.h"

#include <cstdio>

const char* const MAdvisoryListener::s_pcClassName = "MAdvisoryListener";

void MAdvisoryListener::onEvent(const MEvent& event) {
  const MAdvisoryEvent* advisory = MAdvisoryEvent::downCast(MDataEvent::downCast(&event));
  if (advisory == nullptr) return;
  const MBasicString role = advisory->getRoleName();
  const MTree* tree = MTree::downCast(advisory->getData());
  // An advisory without a tree is still reported, with an empty text.
  const MBasicString text = tree != nullptr ? tree->toString() : MBasicString();
  MTrace* trace = m_pApp != nullptr ? m_pApp->getTrace() : nullptr;
  // With the empty role the facade traces nothing and reports the missing role itself.
  if (trace != nullptr) trace->trace(role, text);
  std::printf(" Advisory Message : %s \n", text.c_str());
  // Redirected output is usually buffered, so the flush makes each advisory appear at once.
  std::fflush(stdout);
}
