/*
 * Answers yes-or-no questions about an application from its properties or its performance monitor
 * at the moment of the call, keeping nothing between calls. The property questions share one
 * lookup helper, for which a null application, absent properties and an unset key all look the
 * same.
 */
#include "agent/MVrekSettings.h"

#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MAppProperties.h"
#include "app/MComponentRegistry.h"

namespace {

bool appProperty(const MApp* app, const MBasicString& key, MBasicString& value) {
  const MAppProperties* properties = app != nullptr ? app->getAppProperties() : nullptr;
  return properties != nullptr && properties->get(key, value);
}

}  // namespace

bool vrekDedicatedThreadInUse(const MApp* app) {
  MBasicString value;
  // The unlimited length makes the whole value count, so "offline" still gives true, as does an
  // unset key.
  return !(appProperty(app, MAppProperties::DEDICATEDVREKTHREAD, value) &&
           MStrUtil::caseInsensitiveCompare(value, "off", MBasicString::npos));
}

bool vrekIsNamedAgent(const MApp* app, const MBasicString& agentName) {
  MBasicString value;
  return appProperty(app, MAppProperties::VREKMICROAGENTNAME, value) && value == agentName;
}

bool vrekUptimeIsInteger(const MApp* app) {
  MBasicString value;
  return appProperty(app, "kovra.vrekUptimeDataType", value) && MStrUtil::caseInsensitiveCompare(value, "integer", 7);
}

bool vrekMonitorsPerformance(const MApp* app) {
  const MComponentRegistry* registry = app != nullptr ? app->getComponentRegistry() : nullptr;
  const MPerformanceMonitor* monitor = registry != nullptr ? registry->getPerfMon() : nullptr;
  return monitor != nullptr && monitor->isActive();
}
