// What the bridges' commit-notice threads share: a delivery whose failure is told on
// standard output while the thread goes on, and the clean-up of a delivered record.
#ifndef REPO_COMMITNOTICESUPPORT_H
#define REPO_COMMITNOTICESUPPORT_H

#include "KovUtil/MException.h"
#include "repo/RepoException.h"

#include <cstdio>

class KovRepoCommitData;

// Runs body; a failure is printed as "Background thread caught ..." and goes no further.
template <class Body>
void runInBackground(Body body) {
  try {
    body();
  } catch (RepoException& e) {
    std::printf("Background thread caught RepoException %s\n", e.toString().c_str());
    std::fflush(stdout);
  } catch (MException& e) {
    std::printf("Background thread caught MException %s\n", e.toString().c_str());
    std::fflush(stdout);
  } catch (...) {
    std::printf("Background thread caught system level exception caught\n");
    std::fflush(stdout);
  }
}

// Deletes the nodes of the record's added and modified lists that no cache took and
// empties those lists; the record itself stays.
void deleteUntakenNodes(KovRepoCommitData& record);

#endif
