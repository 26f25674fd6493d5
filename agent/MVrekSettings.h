// The two application properties that change how micro-agents answer, read anew at
// every use as the command line or the properties file give them.
#ifndef AGENT_MVREKSETTINGS_H
#define AGENT_MVREKSETTINGS_H

#include "KovUtil/MBasicString.h"

class MApp;

// True unless "kovra.dedicatedVrekThread" is exactly "off" in any case.
bool vrekDedicatedThreadInUse(const MApp* app);
// Whether "kovra.vrek.microagent.name" is set and equals `agentName` exactly: that agent
// offers its configured methods even without an implementation.
bool vrekIsNamedAgent(const MApp* app, const MBasicString& agentName);

#endif
