// Discovery of local instance files in one folder; so far the default instance's name.
#ifndef REPO_LOCALDISCOVERER_H
#define REPO_LOCALDISCOVERER_H

#include "KovUtil/MBasicString.h"

class LocalDiscoverer {
 public:
  static const MBasicString DEFAULT_LOCAL_INSTANCE_NAME;
};

#endif
