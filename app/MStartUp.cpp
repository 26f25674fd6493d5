/*
 * Gives the start-up settings their initial values, keeps component states in an owned map with
 * one shared default, and derives up-time from a recorded clock second.
 */
#include "app/MStartUp.h"

#include "KovUtil/MHeap.h"

#include <ctime>

const char* const MStartUp::s_pcClassName = "MStartUp";

namespace {
const unsigned int kDefaultMethodTimeOutMs = 10000;
}

MStartUp::MStartUp(MApp* app, const MBasicString& name)
    : MComponent(app, name),
      m_bDisplayBanner(true),
      m_bStdMicroAgent(true),
      m_bClassMicroAgent(true),
      m_startUpTime(0),
      m_uiStdTimeOut(kDefaultMethodTimeOutMs),
      m_uiClassTimeOut(kDefaultMethodTimeOutMs),
      m_pStates(nullptr) {
  setClassID(CLASS_ID);
  m_pStates = MHeapNew<MMap<MBasicString, MBasicString>>(101);
}

MStartUp::~MStartUp() {
  m_pStates->clear();
  delete m_pStates;
}

bool MStartUp::addComponentStartupState(const MBasicString& component, const MBasicString& state) {
  return m_pStates->put(component, state, 1);
}

// The default is looked up on each call, so a later setStartupDefault also changes the answer for
// components without an entry. The reference points into this object.
const MBasicString& MStartUp::getComponentStartupState(const MBasicString& component) const {
  const MBasicString* state = m_pStates->get(component);
  return state != nullptr ? *state : m_startupDefault;
}

void MStartUp::setStartUpTime() { m_startUpTime = static_cast<int32_t>(std::time(nullptr)); }

// Uses the system clock, so adjusting it shifts the result: start 1000, now 1060 gives 60. Before
// setStartUpTime the start is 0, giving seconds since the epoch.
long MStartUp::getUpTime() const { return static_cast<long>(std::time(nullptr)) - m_startUpTime; }
