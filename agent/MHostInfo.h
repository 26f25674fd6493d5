// The name/value rows the micro-agent reports as an application's host information:
// its name, its instance, its state as the adapter reports it, and any rows the adapter
// adds. The application owns one and hands out copies; an adapter changes it by taking
// a copy, changing it and handing it back. No lock of its own.
#ifndef AGENT_MHOSTINFO_H
#define AGENT_MHOSTINFO_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

class MApp;

// The application states an adapter reports.
enum MUserApplicationState {
  M_USER_APP_INITIALIZING = 1,
  M_USER_APP_RUNNING = 2,
  M_USER_APP_STOPPING = 3,
  M_USER_APP_STOPPED = 4
};

class hostData {
 public:
  hostData() {}
  hostData(const MBasicString& name, const MBasicString& value) : m_name(name), m_value(value) {}

  MBasicString m_name;
  MBasicString m_value;
};

class MHostInfo {
 public:
  // Three rows: "Application Name" (the property "kovra.appName"), "Application
  // Instance" (the text after the last '/' of "kovra.configURL") and an empty
  // "Application State". An application without properties gives empty values.
  explicit MHostInfo(MApp* app);
  MHostInfo(const MHostInfo& other);
  MHostInfo& operator=(const MHostInfo& other);
  ~MHostInfo();

  // Gives the first row of that name the value, or appends a new row.
  void setHostInfo(const MBasicString& name, const MBasicString& value);
  void setExtendedInfo(const MBasicString& name, const MBasicString& value) { setHostInfo(name, value); }
  void setAppName(MBasicString& name);
  void setAppInstance(MBasicString& instance);
  // "INITIALIZING", "RUNNING", "STOPPING" or "STOPPED"; any other value changes nothing.
  void setAppState(MUserApplicationState state);
  // The rows themselves, in the order first added; still owned here.
  MList<hostData*>* getHostInfoList() { return m_pRows; }

 private:
  static MList<hostData*>* copyRows(const MList<hostData*>& rows);
  static void destroy(MList<hostData*>* rows);

  MList<hostData*>* m_pRows;  // owned with every row
  MApp* m_pApp;               // not owned
};

#endif
