/*
 * Carries a commit's number, lastMod and two list pointers, and gives both lists to
 * SkeletonInfo::releaseLists on destruction.
 */
#include "repo/CommitInfo.h"

#include "repo/GlobalVar.h"
#include "repo/SkeletonInfo.h"

CommitInfo::CommitInfo(int commitNumber, long lastMod, MList<Node*>* nodes, MList<GlobalVar>* globalVars)
    : lastMod(lastMod), commitNumber(commitNumber), nodes(nodes), globalVars(globalVars) {}

CommitInfo::~CommitInfo() { SkeletonInfo::releaseLists(nodes, globalVars); }
