/*
 * Reports on an application's components and changes the listener registrations of its publishers.
 * A call reads its arguments from the input tree, resolves names through the application and
 * appends one tree per result row to the output; the two listener methods only act and leave the
 * output alone. Component rows describe the component itself, while service rows combine the
 * service table with figures taken from the endpoint. Unknown component and publisher names raise
 * exceptions, but a service without a usable endpoint just gives no rows.
 */
#include "agent/MVrekStandardComponentMethods.h"

#include "KovUtil/MException.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUtilities.h"
#include "app/MAdapterServiceInfo.h"
#include "app/MApp.h"
#include "app/MComponentEnumerator.h"
#include "app/MIODescriptorSource.h"
#include "app/MTimer.h"
#include "message/MTree.h"
#include "transport/MEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <memory>

namespace {

// The subject and message count of an endpoint that carries a service; false for any
// other component. An RPC server reports as the subscriber it is.
bool endpointFigures(MComponent* endpoint, MBasicString& subject, MBasicString& count) {
  int messages = 0;
  if (MSubscriber* subscriber = MSubscriber::downCast(endpoint)) {
    subject = subscriber->getSubjectName();
    messages = subscriber->getNumMessagesReceived();
  } else if (MPublisher* publisher = MPublisher::downCast(endpoint)) {
    subject = publisher->getSubjectName();
    messages = publisher->getNumMessagesPublished();
  } else if (MRpcClient* client = MRpcClient::downCast(endpoint)) {
    subject = client->getEndpointSpec()->getDestinationName();
    messages = client->getNumMessagesSent();
  } else {
    // Neither reference has been written at this point, so a caller must test the result before
    // using the texts.
    return false;
  }
  count = MStrUtil::int2string(messages, 0);
  return true;
}

// Goes by the exact class id, not by a cast, so an RPC server is told apart here although its
// figures are taken from the subscriber side. An id outside the four gives an empty text.
const char* endpointType(unsigned int classId) {
  switch (classId) {
    case MPublisher::CLASS_ID:
      return "Publisher";
    case MRpcClient::CLASS_ID:
      return "Client";
    case MRpcServer::CLASS_ID:
      return "Server";
    case MSubscriber::CLASS_ID:
      return "Subscriber";
    default:
      return "";
  }
}

// "QV", "QVCM", "QVCMQ" on the bus; on JMS the delivery mode's name.
MBasicString qualityOfService(const MComponent* endpoint) {
  switch (endpoint->getProtocol()) {
    case 1:
      return "QV";
    case 2:
      return "QVCM";
    case 3:
      return "QVCMQ";
    // Leaves the switch instead of returning, so only protocol 0 goes on to the delivery mode; an
    // unlisted number gives an empty text.
    case 0:
      break;
    default:
      return MBasicString();
  }
  int mode = 0;
  // The class id has to be known before the static casts below, which check nothing at run time. A
  // server shares the subscriber's cast.
  switch (endpoint->getClassID()) {
    case MPublisher::CLASS_ID:
      mode = static_cast<const MPublisher*>(endpoint)->getDeliveryMode();
      break;
    case MRpcClient::CLASS_ID:
      mode = static_cast<const MRpcClient*>(endpoint)->getDeliveryMode();
      break;
    case MRpcServer::CLASS_ID:
    case MSubscriber::CLASS_ID:
      mode = static_cast<const MSubscriber*>(endpoint)->getDeliveryMode();
      break;
    default:
      return MBasicString();
  }
  return MUtilities::JmsDeliveryModeToString(mode);
}

}  // namespace

// ---- getComponents ----

MVrekStandardMethod_getComponents::MVrekStandardMethod_getComponents(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getComponents", agent) {}

// Both the lookup by name and the walks build their rows here, so an override changes both. The
// column names must match the output parameters that the standard method document lists for
// "getComponents". "Component Type" holds the class name the component reports, not the word the
// caller filtered by.
void MVrekStandardMethod_getComponents::getComponentValues(const MComponent* component, MTree& row) const {
  row.append("Instance ID", m_instanceId);
  row.append("Adapter Name", m_appName);
  row.append("Component Name", component->getName());
  row.append("Component Type", component->getClassName());
  row.append("Session Name", component->getSessionName());
  row.append("Description", component->getDescription());
}

namespace {

template <class T>
void walk(const MVrekStandardMethod_getComponents& method, const MComponentRegistry* registry, MTree& output) {
  MComponentEnumerator<T> components(registry);
  for (T* component = components.next(); component != nullptr; component = components.next()) {
    // A new row for each component keeps the columns of one from piling up on the next.
    MTree row(M_YXQV_MESSAGE_FORMAT);
    method.getComponentValues(component, row);
    output.append(row);
  }
}

}  // namespace

void MVrekStandardMethod_getComponents::processMethodInvocation(const MTree& input, MTree& output) {
  const MBasicString name = argument(input, "Component Name");
  // A name wins over a type: when it is given, the type is neither read nor checked.
  if (!name.empty()) {
    const MComponent* component = m_app->getComponentByName(name);
    if (component == nullptr) throw MException("Unrecognized component name: " + name);
    MTree row(M_YXQV_MESSAGE_FORMAT);
    getComponentValues(component, row);
    output.append(row);
    return;
  }
  const MBasicString type = argument(input, "Component Type");
  const bool all = type == "All";
  // Checked before the first walk, so a bad type leaves no partial rows in the output. An empty
  // type fails here as well.
  if (!all && type != "Publisher" && type != "Subscriber" && type != "Timer" && type != "IODescriptor") {
    throw MException("Unrecognized component source: " + type);
  }
  const MComponentRegistry* registry = m_app->getComponentRegistry();
  // With "All" each of the four walks runs, and the rows come grouped in this order.
  if (all || type == "Publisher") walk<MPublisher>(*this, registry, output);
  if (all || type == "Subscriber") walk<MSubscriber>(*this, registry, output);
  if (all || type == "Timer") walk<MTimer>(*this, registry, output);
  if (all || type == "IODescriptor") walk<MIODescriptorSource>(*this, registry, output);
}

// ---- getAdapterServiceInformation ----

MVrekStandardMethod_getAdapterServiceInformation::MVrekStandardMethod_getAdapterServiceInformation(
    const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getAdapterServiceInformation", agent), m_line(1) {}

void MVrekStandardMethod_getAdapterServiceInformation::processMethodInvocation(const MTree& input, MTree& output) {
  // The counter is a member so that extract can go on counting across several services. The reset
  // starts each call afresh, and two calls on one object must not overlap.
  m_line = 1;
  MBasicString service = argument(input, "Service Name");
  if (service.empty()) {
    getAllComponentInfo(output);
    return;
  }
  const MAdapterServiceInfo table = m_app->getAdapterServiceInfo();
  MBasicString endpointName;
  MList<MBasicString> classes;
  table.Get(service, endpointName, classes);
  MComponent* endpoint = m_app->getComponentByName(endpointName);
  MBasicString subject;
  MBasicString count;
  if (endpoint == nullptr || !endpointFigures(endpoint, subject, count)) return;
  extract(endpoint, output, subject, classes, count, service);
}

void MVrekStandardMethod_getAdapterServiceInformation::getAllComponentInfo(MTree& output) {
  const MAdapterServiceInfo table = m_app->getAdapterServiceInfo();
  // The pointer takes over the enumerator and deletes it. It is declared after the table, so it is
  // gone before the table is.
  std::unique_ptr<MMapEnumerator<MBasicString, MServiceInfo*>> services(table.NewEnumerator());
  MBasicString service;
  MServiceInfo* entry = nullptr;
  while (services->next(service, entry)) {
    MComponent* endpoint = m_app->getComponentByName(entry->m_endpoint);
    MBasicString subject;
    MBasicString count;
    // Skips just this service; no line number is used up, so the numbering has no gaps.
    if (endpoint == nullptr || !endpointFigures(endpoint, subject, count)) continue;
    extract(endpoint, output, subject, *entry->m_pSchemas, count, service);
  }
}

void MVrekStandardMethod_getAdapterServiceInformation::extract(MComponent* endpoint, MTree& output,
                                                               MBasicString& subject, MList<MBasicString>& classes,
                                                               MBasicString& count, MBasicString& service) {
  MTree base(M_YXQV_MESSAGE_FORMAT);
  base.append("Service Name", service);
  base.append("Endpoint Name", endpoint->getName());
  base.append("Type", endpointType(endpoint->getClassID()));
  base.append("Quality of Service", qualityOfService(endpoint));
  base.append("Subject", subject);
  base.append("Number of Messages", count);
  if (classes.empty()) {
    base.append("Class", "");
    base.append("Line", m_line++);
    output.append(base);
    return;
  }
  for (const MBasicString& className : classes) {
    // Copied for each class, so that "Class" and "Line" of one row do not carry over into the
    // next.
    MTree row(base);
    row.append("Class", className);
    row.append("Line", m_line++);
    output.append(row);
  }
}

// ---- preRegisterListener, unRegisterListener ----

namespace {

// Serves both listener methods: it returns the publisher and fills in the listener's session name
// on the way. The cast also sorts out components of another kind, so the name of a timer raises
// the same error as an unknown one.
MPublisher* namedPublisher(const MApp* app, const MTree& input, MBasicString& listener) {
  MBasicString name;
  input.get("Publisher Name", name);
  input.get("Listener Session Name", listener);
  MPublisher* publisher = MPublisher::downCast(app->getComponentByName(name));
  if (publisher == nullptr) throw MException("No such publisher: " + name);
  return publisher;
}

}  // namespace

MVrekStandardMethod_preRegisterListener::MVrekStandardMethod_preRegisterListener(const MApp* app,
                                                                                 MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "preRegisterListener", agent) {}

void MVrekStandardMethod_preRegisterListener::processMethodInvocation(const MTree& input, MTree&) {
  MBasicString listener;
  // The lookup must run before the listener name is used, because it fills that name in; since
  // C++17 the object expression is evaluated before the argument.
  namedPublisher(m_app, input, listener)->preRegisterListener(listener);
}

MVrekStandardMethod_unRegisterListener::MVrekStandardMethod_unRegisterListener(const MApp* app,
                                                                               MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "unRegisterListener", agent) {}

void MVrekStandardMethod_unRegisterListener::processMethodInvocation(const MTree& input, MTree&) {
  MBasicString listener;
  namedPublisher(m_app, input, listener)->unRegisterListener(listener);
}
