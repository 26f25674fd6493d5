// The application's one component registry: every component under its name, the state
// that transports, endpoints and the micro-agent share (default sessions, message
// counters, the active JMS subscriber count, the performance monitor, transformation
// plug-in names), and the deletion of every remaining component, kind by kind.
//
// The registry's mutex is taken again by the thread that holds it (the destructor
// around the cleanup, the cleanup around enumerators and the components' own removal),
// so it is built under the process-wide strategy, which is recursive whenever it locks.
#ifndef APP_MCOMPONENTREGISTRY_H
#define APP_MCOMPONENTREGISTRY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"

#include <atomic>

class MApp;
class MComponent;
class MPerformanceMonitor;
class MQvSession;

class MComponentRegistry {
 public:
  MComponentRegistry();
  // Deletes every component still registered (cleanupComponents).
  virtual ~MComponentRegistry();

  virtual MPerformanceMonitor* getPerfMon() const { return m_pPerfMon; }
  virtual void addTransformationPlugin(MBasicString& name);
  // Null until the first addTransformationPlugin.
  virtual const MList<MBasicString>* GetTransformationPluginVector() const { return m_pTransformationPlugins; }
  // Takes a list of plug-in names made for one endpoint, which keeps it without owning
  // it, and frees it with the registry, after the components. Returns it.
  MList<MBasicString>* keepTransformationPluginList(MList<MBasicString>* names);

  // For the component constructors and destructor only. addComponent raises
  // M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT for a name already taken (the first stays).
  void addComponent(MComponent* component);
  bool removeComponent(MComponent* component);

  // Both take the registry lock: components register from dispatcher threads too.
  MComponent* getComponentByName(const MBasicString& name) const;
  int getComponentCount() const;
  // The map itself, for the enumerators; walk it only under the registry lock.
  const MMap<MBasicString, MComponent*>& getComponentsMap() const { return *m_pComponents; }
  MMutex& getMutex() const { return m_mutex; }

  // Deletes every registered component: event sources, then plug-ins (unloaded), then
  // the rest in the map's order.
  void cleanupComponents();
  // Terminates every bus session but `keep` (null: all of them); they stay registered.
  void terminateNonDefaultSessions(MQvSession* keep);

  void setDefaultMQvSession(MQvSession* session) { m_pDefaultSession = session; }
  MQvSession* getDefaultMQvSession() const { return m_pDefaultSession; }
  void setDefaultMicroAgentMQvSession(MQvSession* session) { m_pMicroAgentSession = session; }
  MQvSession* getDefaultMicroAgentMQvSession() const { return m_pMicroAgentSession; }

  void MonitorPerformance(bool on);

  // The totals are counted without the registry lock (every send and receipt counts):
  // each change is atomic, and a read gives a count some thread has left.
  void incrementTotalNumMessagesReceived() { m_iReceived.fetch_add(1, std::memory_order_relaxed); }
  int getTotalNumMessagesReceived() const { return m_iReceived.load(std::memory_order_relaxed); }
  void incrementTotalNumMessagesPublished() { m_iPublished.fetch_add(1, std::memory_order_relaxed); }
  void decrementTotalNumMessagesPublished() { m_iPublished.fetch_sub(1, std::memory_order_relaxed); }
  int getTotalNumMessagesPublished() const { return m_iPublished.load(std::memory_order_relaxed); }

  // Not guarded: a count below 0 stays as it is.
  void incrementJmsSubscriberCount() { ++m_iJmsSubscribers; }
  void decrementJmsSubscriberCount() { --m_iJmsSubscribers; }
  int getJmsSubscriberCount() const { return m_iJmsSubscribers.load(); }

  void setMApp(MApp* app) { m_pApp = app; }
  MApp* getMApp() const { return m_pApp; }

 private:
  MComponentRegistry(const MComponentRegistry&) = delete;
  MComponentRegistry& operator=(const MComponentRegistry&) = delete;

  template <class T>
  void deleteAll();
  void unloadPlugins();

  MMap<MBasicString, MComponent*>* m_pComponents;  // owned; not the components
  MQvSession* m_pDefaultSession;                    // not owned
  MQvSession* m_pMicroAgentSession;                 // not owned
  MPerformanceMonitor* m_pPerfMon;                  // owned
  std::atomic<int> m_iReceived;
  std::atomic<int> m_iPublished;
  MApp* m_pApp;  // not owned
  std::atomic<int> m_iJmsSubscribers;
  mutable MMutex m_mutex;
  MList<MBasicString>* m_pTransformationPlugins;  // owned, null until the first name
  MList<MList<MBasicString>*> m_endpointPluginLists;  // owned lists, each of one endpoint
};

#endif
