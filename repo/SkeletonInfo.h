// What a back-end hands a client to build or restore its cache: the records, the
// variables and the commit count they reflect. The object owns both lists, and every
// record of the node list that no node cache has taken (the record's in-cache mark), so
// that deleting it is safe whether the records came from a local cache or off the wire.
#ifndef REPO_SKELETONINFO_H
#define REPO_SKELETONINFO_H

#include "KovUtil/MList.h"

class GlobalVar;
class Node;

class SkeletonInfo {
 public:
  // Takes both lists over; either may be null.
  SkeletonInfo(int commitNumber, MList<Node*>* nodes, MList<GlobalVar>* globalVars);
  ~SkeletonInfo();

  MList<Node*>* getNodes() const { return nodes; }
  MList<GlobalVar>* getGlobalVars() const { return globalVars; }
  int getCommitNumber() const { return commitNumber; }

  // Deletes the records no cache keeps, then the lists (either may be null).
  static void releaseLists(MList<Node*>* nodes, MList<GlobalVar>* globalVars);

 private:
  SkeletonInfo(const SkeletonInfo&) = delete;
  SkeletonInfo& operator=(const SkeletonInfo&) = delete;

  MList<Node*>* nodes;
  MList<GlobalVar>* globalVars;
  int commitNumber;
};

#endif
