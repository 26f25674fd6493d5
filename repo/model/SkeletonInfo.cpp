/*
 * Owns a skeleton's node and global variable lists and frees them at the end, sparing nodes whose
 * inCache is set; null lists and null entries are accepted.
 */
#include "repo/SkeletonInfo.h"

#include "repo/GlobalVar.h"
#include "repo/Node.h"

SkeletonInfo::SkeletonInfo(int commitNumber, MList<Node*>* nodes, MList<GlobalVar>* globalVars)
    : nodes(nodes), globalVars(globalVars), commitNumber(commitNumber) {}

SkeletonInfo::~SkeletonInfo() { releaseLists(nodes, globalVars); }

void SkeletonInfo::releaseLists(MList<Node*>* nodes, MList<GlobalVar>* globalVars) {
  if (nodes != nullptr) {
    for (MList<Node*>::iterator it = nodes->begin(); it != nodes->end(); ++it) {
      if (*it != nullptr && (*it)->inCache == 0) delete *it;
    }
    delete nodes;
  }
  delete globalVars;
}
