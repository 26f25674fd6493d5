// What the cached client's operations raise for a node handle of another instance.
// Library-internal.
#ifndef REPO_MREPOCACHEDCLIENTREFUSAL_H
#define REPO_MREPOCACHEDCLIENTREFUSAL_H

#include "repo/RepoException.h"

namespace MRepoCachedClientRefusal {

[[noreturn]] inline void refuseOtherInstance() {
  throw NotAllowedOnRemoteRefException(
      "This operation can not be performed on the node existing in the different instance.");
}

}  // namespace MRepoCachedClientRefusal

#endif
