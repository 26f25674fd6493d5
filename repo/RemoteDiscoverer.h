// Discovery of repository servers and instances over the bus; so far its subjects.
#ifndef REPO_REMOTEDISCOVERER_H
#define REPO_REMOTEDISCOVERER_H

#include "KovUtil/MBasicString.h"

class RemoteDiscoverer {
 public:
  static const MBasicString SERVER_DISCOVERY_SUBJECT_NAME;
  // Used when a server description has no "instanceMgmtSubjectPrefix".
  static const MBasicString DEFAULT_SUBJECT_PREFIX;
};

#endif
