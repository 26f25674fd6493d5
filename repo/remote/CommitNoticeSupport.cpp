/*
 * Frees the nodes a commit record still holds after delivery, sparing cached ones and the shared
 * unAuthNode, and leaves its four node lists empty so nothing dangles.
 */
#include "repo/remote/CommitNoticeSupport.h"

#include "repo/KovRepoCommitData.h"
#include "repo/Node.h"

namespace {

void deleteUntaken(MList<Node*>& records) {
  for (Node*& record : records) {
    if (record != nullptr && record->inCache == 0 && record != Node::unAuthNode) delete record;
    record = nullptr;
  }
  records.clear();
}

}  // namespace

void deleteUntakenNodes(KovRepoCommitData& record) {
  deleteUntaken(record.getAdded());
  deleteUntaken(record.getModified());
  deleteUntaken(record.getSecureAdded());
  deleteUntaken(record.getSecureModified());
}
