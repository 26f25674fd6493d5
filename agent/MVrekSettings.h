// The application properties and settings that change how micro-agents answer, read
// anew at every use as the command line or the properties file give them.
#ifndef AGENT_MVREKSETTINGS_H
#define AGENT_MVREKSETTINGS_H

#include "KovUtil/MBasicString.h"

class MApp;

// True unless "kovra.dedicatedVrekThread" is exactly "off" in any case.
bool vrekDedicatedThreadInUse(const MApp* app);
// Whether "kovra.vrek.microagent.name" is set and equals `agentName` exactly: that agent
// offers its configured methods even without an implementation.
bool vrekIsNamedAgent(const MApp* app, const MBasicString& agentName);
// Whether "kovra.vrekUptimeDataType" begins with "integer" in any case (a shorter value
// never does): the uptime of the status is then an integer, else a text.
bool vrekUptimeIsInteger(const MApp* app);
// Whether the application's performance monitor is on.
bool vrekMonitorsPerformance(const MApp* app);

#endif
