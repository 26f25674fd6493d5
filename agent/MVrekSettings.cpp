#include "agent/MVrekSettings.h"

#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"

namespace {

bool appProperty(const MApp* app, const MBasicString& key, MBasicString& value) {
  const MAppProperties* properties = app != nullptr ? app->getAppProperties() : nullptr;
  return properties != nullptr && properties->get(key, value);
}

}  // namespace

bool vrekDedicatedThreadInUse(const MApp* app) {
  MBasicString value;
  return !(appProperty(app, MAppProperties::DEDICATEDVREKTHREAD, value) &&
           MStrUtil::caseInsensitiveCompare(value, "off", MBasicString::npos));
}

bool vrekIsNamedAgent(const MApp* app, const MBasicString& agentName) {
  MBasicString value;
  return appProperty(app, MAppProperties::VREKMICROAGENTNAME, value) && value == agentName;
}
