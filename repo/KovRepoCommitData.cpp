/*
 * Starts a commit record without changes and tests whether any were added.
 */
#include "repo/KovRepoCommitData.h"

// Version stays 0 until setVersion.
KovRepoCommitData::KovRepoCommitData(const MBasicString& committer) : user(committer), version(0) {}

bool KovRepoCommitData::isEmpty() const {
  return added.empty() && modified.empty() && deleted.empty() && renamed.empty() && modVars.empty() &&
         remVars.empty();
}
