// What a back-end answers a commit: the commit count after it, the commit time and, when
// the committer was behind, every record and variable it must take over. Owns its lists
// and the records no node cache has taken, as SkeletonInfo does.
#ifndef REPO_COMMITINFO_H
#define REPO_COMMITINFO_H

#include "KovUtil/MList.h"

class GlobalVar;
class Node;

class CommitInfo {
 public:
  // Takes both lists over; either may be null. lastMod in seconds since 1970.
  CommitInfo(int commitNumber, long lastMod, MList<Node*>* nodes, MList<GlobalVar>* globalVars);
  ~CommitInfo();

  long getLastMod() const { return lastMod; }
  int getCommitNumber() const { return commitNumber; }
  MList<Node*>* getNodeSkeleton() const { return nodes; }
  MList<GlobalVar>* getGlobalVars() const { return globalVars; }

 private:
  CommitInfo(const CommitInfo&) = delete;
  CommitInfo& operator=(const CommitInfo&) = delete;

  long lastMod;
  int commitNumber;
  MList<Node*>* nodes;
  MList<GlobalVar>* globalVars;
};

#endif
