/*
 * Keeps components in a map by name, under a mutex its holder may take again, and tears them down
 * in a fixed order. Components enter through addComponent and leave through removeComponent, so
 * deleting one normally takes out its own entry. Cleanup therefore deletes from snapshots kind by
 * kind, then empties what is left from the front of the map. The performance monitor and the
 * plug-in name lists outlive the components and are freed last.
 */
#include "app/MComponentRegistry.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MComponent.h"
#include "app/MComponentEnumerator.h"
#include "app/MEventSource.h"
#include "app/MPlugin.h"
#include "jms/MJmsSink.h"
#include "transport/MQvSession.h"

#include <cstring>
#include <memory>

namespace {

const int kComponentBuckets = 101;

}  // namespace

MComponentRegistry::MComponentRegistry()
    : m_pComponents(nullptr),
      m_pDefaultSession(nullptr),
      m_pMicroAgentSession(nullptr),
      m_pPerfMon(nullptr),
      m_iReceived(0),
      m_iPublished(0),
      m_pApp(nullptr),
      m_iJmsSubscribers(0),
      m_pTransformationPlugins(nullptr) {
  // The map stays with a local owner until the monitor exists: if making the monitor throws, the
  // registry's destructor never runs and only this owner frees the map.
  std::unique_ptr<MMap<MBasicString, MComponent*>> components(
      MHeapNew<MMap<MBasicString, MComponent*>>(kComponentBuckets));
  m_pPerfMon = MHeapNew<MPerformanceMonitor>(this);
  m_pComponents = components.release();
}

MComponentRegistry::~MComponentRegistry() {
  {
    MScopedWriteLockGuard guard(m_mutex);
    cleanupComponents();
    delete m_pComponents;
    // removeComponent, getComponentCount and cleanupComponents test for this null, so a later call
    // finds no map instead of a freed one.
    m_pComponents = nullptr;
  }
  delete m_pPerfMon;
  delete m_pTransformationPlugins;
  for (MList<MBasicString>* names : m_endpointPluginLists) delete names;
}

MList<MBasicString>* MComponentRegistry::keepTransformationPluginList(MList<MBasicString>* names) {
  if (names == nullptr) return nullptr;
  // Frees the list if append throws; after that, release() leaves the registry as its one owner.
  std::unique_ptr<MList<MBasicString>> owned(names);
  MScopedWriteLockGuard guard(m_mutex);
  m_endpointPluginLists.append(names);
  return owned.release();
}

void MComponentRegistry::addComponent(MComponent* component) {
  MScopedWriteLockGuard guard(m_mutex);
  if (component == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Component object");
  const MBasicString name = component->getName();
  if (m_pComponents->get(name) != nullptr) M_THROW(M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT, name);
  if (!m_pComponents->put(name, component, 0)) M_THROW_JOINED(M_ERR_INTERNAL_ADDING_COMPONENT, MBasicString());
}

bool MComponentRegistry::removeComponent(MComponent* component) {
  MScopedWriteLockGuard guard(m_mutex);
  if (component == nullptr || m_pComponents == nullptr) return false;
  return m_pComponents->remove(component->getName());
}

MComponent* MComponentRegistry::getComponentByName(const MBasicString& name) const {
  if (name.empty()) return nullptr;
  MScopedWriteLockGuard guard(m_mutex);
  // The map answers with the address of its slot, or null for an unknown name. The lock covers the
  // lookup only and does not keep the component alive afterwards.
  MComponent** found = m_pComponents->get(name);
  return found != nullptr ? *found : nullptr;
}

int MComponentRegistry::getComponentCount() const {
  MScopedWriteLockGuard guard(m_mutex);
  return m_pComponents != nullptr ? static_cast<int>(m_pComponents->size()) : 0;
}

template <class T>
void MComponentRegistry::deleteAll() {
  // A deleted component normally leaves the map at once; the walk is unaffected because it goes
  // over the enumerator's own list.
  MComponentEnumerator<T> snapshot(this);
  while (T* component = snapshot.next()) delete component;
}

void MComponentRegistry::unloadPlugins() {
  MComponentEnumerator<MPlugin> snapshot(this);
  while (MPlugin* plugin = snapshot.next()) {
    // The registry is going away with its plug-ins: a library that will not close
    // changes nothing for anyone left to tell.
    delete unloadPlugin(plugin);
  }
}

void MComponentRegistry::cleanupComponents() {
  MScopedWriteLockGuard guard(m_mutex);
  if (m_pComponents == nullptr) return;
  deleteAll<MEventSource>();
  // A JMS sink's producer works through its session: the sinks go while sessions live.
  deleteAll<MJmsSink>();
  unloadPlugins();
  while (m_pComponents->size() > 0) {
    MComponent* first = *m_pComponents->begin()->second();
    // Copied before the delete, because the name is still needed to remove the entry. The front is
    // looked up anew on each turn, as the delete may have changed the map.
    const MBasicString name = first->getName();
    delete first;
    // A component whose destructor did not take it out (a derived class that replaced
    // the registry's answer) would be deleted again on every turn.
    m_pComponents->remove(name);
  }
}

void MComponentRegistry::terminateNonDefaultSessions(MQvSession* keep) {
  MScopedWriteLockGuard guard(m_mutex);
  // This walks the live map, not a snapshot, so it relies on terminate() leaving the sessions
  // registered.
  for (auto it = m_pComponents->begin(); it != m_pComponents->end(); ++it) {
    MComponent* component = *it->second();
    // By the class name it reports: a subclass that names itself otherwise is left alone.
    if (component == keep || std::strcmp(component->getClassName(), "MQvSession") != 0) continue;
    static_cast<MQvSession*>(component)->terminate();
  }
}

void MComponentRegistry::MonitorPerformance(bool on) {
  if (m_pPerfMon != nullptr) m_pPerfMon->setMonitoring(on ? 1 : 0);
}

void MComponentRegistry::addTransformationPlugin(MBasicString& name) {
  if (m_pTransformationPlugins == nullptr) m_pTransformationPlugins = MHeapNew<MList<MBasicString>>();
  m_pTransformationPlugins->append(name);
}
