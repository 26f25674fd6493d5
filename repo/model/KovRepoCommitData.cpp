/*
 * Gathers the node and variable changes of one commit in separate lists.
 */
#include "repo/KovRepoCommitData.h"

#include "repo/Node.h"

KovRepoCommitData::KovRepoCommitData(const MBasicString& committer) : user(committer), version(0) {}

bool KovRepoCommitData::isEmpty() const {
  return added.empty() && modified.empty() && deleted.empty() && renamed.empty() && modVars.empty() &&
         remVars.empty();
}

// Clearing each list once its nodes are deleted lets a second call find nothing.
void KovRepoCommitData::deleteNodes() {
  for (MList<Node*>* list : {&added, &modified, &secureAdded, &secureModified}) {
    for (Node* node : *list) delete node;
    list->clear();
  }
}
