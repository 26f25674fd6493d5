/*
 * Records which facades map a sink, so that a sink being destroyed can have each of them forget
 * it. Facades are added and removed through attachFacade and detachFacade; leaveFacades empties
 * the list and then calls forgetSink on each.
 */
#include "trace/MSink.h"

#include "trace/MTraceImpl.h"

#include <algorithm>

const char* const MSink::s_pcClassName = "MSink";

MSink::MSink(MApp* app, const MBasicString& name) : MComponent(app, name), m_sinkName(name) {}

MSink::MSink(MComponentRegistry* registry, const MBasicString& name) : MComponent(registry, name), m_sinkName(name) {}

MSink::~MSink() { leaveFacades(); }

void MSink::leaveFacades() {
  std::vector<MTraceImpl*> facades;
  {
    std::lock_guard<std::mutex> guard(m_facadeMutex);
    // The swap leaves the list empty, so a repeated call finds nothing to do.
    facades.swap(m_facades);
  }
  // Outside the sink's own mutex: the facade takes its trace mutex and then this one.
  for (MTraceImpl* facade : facades) facade->forgetSink(this);
}

void MSink::attachFacade(MTraceImpl* facade) {
  std::lock_guard<std::mutex> guard(m_facadeMutex);
  if (std::find(m_facades.begin(), m_facades.end(), facade) == m_facades.end()) m_facades.push_back(facade);
}

void MSink::detachFacade(MTraceImpl* facade) {
  std::lock_guard<std::mutex> guard(m_facadeMutex);
  m_facades.erase(std::remove(m_facades.begin(), m_facades.end(), facade), m_facades.end());
}
