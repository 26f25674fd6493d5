// The standard methods about the application's components.
//
//   "getComponents"                ("Component Name", "Component Type") one row per
//                                  component: the named one, or those of a type
//                                  ("Publisher", "Subscriber", "Timer", "IODescriptor", "All")
//   "getAdapterServiceInformation" ("Service Name") one row per (service, class) of the
//                                  application's service table
//   "preRegisterListener"          ("Listener Session Name", "Publisher Name") registers a
//                                  certified listener ahead of time on a publisher
//   "unRegisterListener"           (the same) cancels such a registration
#ifndef AGENT_MVREKSTANDARDCOMPONENTMETHODS_H
#define AGENT_MVREKSTANDARDCOMPONENTMETHODS_H

#include "KovUtil/MList.h"
#include "agent/MVrekStandardMethod.h"

class MComponent;

class MVrekStandardMethod_getComponents : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getComponents(const MApp* app, MVrekMicroAgent& agent);
  // A name that is no component raises "Unrecognized component name: " and the name;
  // without a name any type but the five (compared exactly) raises "Unrecognized
  // component source: " and the type.
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // Appends one component row's columns to `row`.
  virtual void getComponentValues(const MComponent* component, MTree& row) const;
};

class MVrekStandardMethod_getAdapterServiceInformation : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getAdapterServiceInformation(const MApp* app, MVrekMicroAgent& agent);
  // An unknown service, or one whose endpoint is missing or no endpoint, gives no rows.
  // "Line" counts the rows of the call from 1.
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // The rows of every service of the table.
  void getAllComponentInfo(MTree& output);
  // The rows of one service: one per class, or one with an empty "Class".
  void extract(MComponent* endpoint, MTree& output, MBasicString& subject, MList<MBasicString>& classes,
               MBasicString& count, MBasicString& service);

 private:
  int m_line;
};

class MVrekStandardMethod_preRegisterListener : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_preRegisterListener(const MApp* app, MVrekMicroAgent& agent);
  // A name that is no publisher raises "No such publisher: " and the name; the
  // publisher's own errors pass.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_unRegisterListener : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_unRegisterListener(const MApp* app, MVrekMicroAgent& agent);
  // As preRegisterListener.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

#endif
