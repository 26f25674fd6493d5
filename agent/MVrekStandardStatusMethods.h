// The standard methods that report what the running adapter is and how it was
// configured, and the one that stops it.
//
//   "getVersion"              two rows: the adapter's version, then the library's ("SDK")
//   "getStatus"               one flat row: uptime, message counts, errors, process, host
//   "getConfig"               one flat row, the answer of its first call
//   "getQvConfig"             ("Session Name") one row per bus session
//   "getConfigProperties"     ("Property") the rows of a property sub-tree, or of one value
//   "getHostInformation"      ("Name") name/value rows of the host information
//   "stopApplicationInstance" answers, then stops the application from a timer
#ifndef AGENT_MVREKSTANDARDSTATUSMETHODS_H
#define AGENT_MVREKSTANDARDSTATUSMETHODS_H

#include "agent/MVrekStandardMethod.h"
#include "app/MEvent.h"
#include "message/MTree.h"

class MPropertiesEnumerator;

class MVrekStandardMethod_getVersion : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getVersion(const MApp* app, MVrekMicroAgent& agent);
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_getStatus : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getStatus(const MApp* app, MVrekMicroAgent& agent);
  // "Uptime" is an integer when the application property "kovra.vrekUptimeDataType"
  // begins with "integer" (in any case), else this text; both are whole minutes. Each
  // call starts a new count of "New Errors".
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // The whole minutes of `seconds` as decimal text.
  MBasicString convertTimeTToString(long seconds) const;
};

class MVrekStandardMethod_getConfig : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getConfig(const MApp* app, MVrekMicroAgent& agent);
  // The repository and configuration locators and the command line as the first call
  // found them; later calls repeat that answer.
  void processMethodInvocation(const MTree& input, MTree& output) override;

 private:
  MTree m_config;
  bool m_firstCall;
};

class MVrekStandardMethod_getQvConfig : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getQvConfig(const MApp* app, MVrekMicroAgent& agent);
  // An unknown session name gives no rows.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_getProperties : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getProperties(const MApp* app, MVrekMicroAgent& agent);
  // Without "Property" the configuration document. A path that names no container and
  // no value raises "Invalid property: " and the path.
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // The rows of the sub-tree at `path` (the element's row first, then its contents,
  // depth first), numbered by `line`. With `recursive` an entry with children is always
  // descended into.
  virtual void getProperties(const MBasicString& path, MPropertiesEnumerator* enumerator, int& line, MTree& output,
                             unsigned char recursive);

 private:
  MBasicString m_configDocName;
};

class MVrekStandardMethod_getHostInformation : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getHostInformation(const MApp* app, MVrekMicroAgent& agent);
  // Every entry, or the first one of the given name.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_stopApplicationInstance : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_stopApplicationInstance(const MApp* app, MVrekMicroAgent& agent);
  // Arms the one-shot timer "^StopTimer^" on the default bus queue, whose firing stops
  // the application, so that the call is answered first. The timer stays registered;
  // while it exists a further call raises the registry's duplicate-component error.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

// Stops its application on a timer event; deletes itself after any event.
class MStopEventListener : public MEventListener {
 public:
  explicit MStopEventListener(MApp* app) : m_app(app) {}
  void onEvent(const MEvent& event) override;

 private:
  MApp* m_app;  // not owned
};

#endif
