// The start-up settings of one adapter instance, read from the "startup" part of its
// configuration: the banner, the defaults for wire format, component start-up state and
// sessions, which micro-agents to create under which names and time-outs, the start-up
// state of each named component, and when the application finished starting.
//
// A component: the configuration reader builds it under "^StartUpComponent^" and the
// application keeps it as its start-up record; the registry owns it. Everything but
// that reader only reads it.
#ifndef APP_MSTARTUP_H
#define APP_MSTARTUP_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "app/MComponent.h"

#include <cstdint>

class MStartUp : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MStartUp"
  static const unsigned int CLASS_ID = 24;

  // Registers the component (the registration's errors pass through).
  MStartUp(MApp* app, const MBasicString& name);
  ~MStartUp() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MComponent::instanceOf(name); }

  bool shouldDisplayBanner() const { return m_bDisplayBanner; }
  void setShouldDisplayBanner(bool display) { m_bDisplayBanner = display; }
  // Kept for the adapter; the library itself does not read it.
  const MBasicString& getWireformatDefault() const { return m_wireformatDefault; }
  void setWireformatDefault(const MBasicString& format) { m_wireformatDefault = format; }
  // The state of every component without one of its own: "none", "active" or "inactive".
  const MBasicString& getStartupDefault() const { return m_startupDefault; }
  void setStartupDefault(const MBasicString& state) { m_startupDefault = state; }
  const MBasicString& getDefaultSessionName() const { return m_defaultSessionName; }
  void setDefaultSessionName(const MBasicString& name) { m_defaultSessionName = name; }
  const MBasicString& getDefaultMicroAgentSession() const { return m_microAgentSession; }
  void setDefaultMicroAgentSession(const MBasicString& name) { m_microAgentSession = name; }
  bool hasStdMicroAgent() const { return m_bStdMicroAgent; }
  void setHasStdMicroAgent(bool wanted) { m_bStdMicroAgent = wanted; }
  const MBasicString& getStdMicroAgentName() const { return m_stdMicroAgentName; }
  void setStdMicroAgentName(const MBasicString& name) { m_stdMicroAgentName = name; }
  bool hasClassMicroAgent() const { return m_bClassMicroAgent; }
  void setHasClassMicroAgent(bool wanted) { m_bClassMicroAgent = wanted; }
  const MBasicString& getClassMicroAgentName() const { return m_classMicroAgentName; }
  void setClassMicroAgentName(const MBasicString& name) { m_classMicroAgentName = name; }
  // Method time-outs of the standard and the application micro-agent, milliseconds.
  unsigned int getVrekStdMethodTimeOut() const { return m_uiStdTimeOut; }
  void setVrekStdMethodTimeOut(unsigned int ms) { m_uiStdTimeOut = ms; }
  unsigned int getVrekClassMethodTimeOut() const { return m_uiClassTimeOut; }
  void setVrekClassMethodTimeOut(unsigned int ms) { m_uiClassTimeOut = ms; }

  // Records the component's state, replacing an earlier one.
  bool addComponentStartupState(const MBasicString& component, const MBasicString& state);
  // The recorded state of the component (exact name), else the default state.
  const MBasicString& getComponentStartupState(const MBasicString& component) const;

  // Now, in seconds since the epoch.
  void setStartUpTime();
  // Whole seconds since setStartUpTime.
  long getUpTime() const;

  static MStartUp* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MStartUp*>(component) : nullptr;
  }
  static const MStartUp* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MStartUp*>(component)
                                                                         : nullptr;
  }

 private:
  MStartUp(const MStartUp&) = delete;
  MStartUp& operator=(const MStartUp&) = delete;

  bool m_bDisplayBanner;
  MBasicString m_wireformatDefault;
  MBasicString m_startupDefault;
  MBasicString m_defaultSessionName;
  MBasicString m_microAgentSession;
  bool m_bStdMicroAgent;
  MBasicString m_stdMicroAgentName;
  bool m_bClassMicroAgent;
  MBasicString m_classMicroAgentName;
  int32_t m_startUpTime;  // seconds since the epoch; 0 before the start
  unsigned int m_uiStdTimeOut;
  unsigned int m_uiClassTimeOut;
  MMap<MBasicString, MBasicString>* m_pStates;  // owned
};

#endif
