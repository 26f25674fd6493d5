// Replies of a repository server reached over HTTP(S) turned into results or exceptions.
#include "repo/HttpRemote.h"

#include "repo/CommitInfo.h"
#include "repo/remote/CommitNoticeSupport.h"
#include "repo/GlobalVar.h"
#include "repo/HttpReplyParser.h"
#include "repo/KovRepoCommitData.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/SkeletonInfo.h"
#include "kovsec/kovSecStatement.h"


void HttpRemote::freeRecord(std::unique_ptr<KovRepoCommitData>& record) {
  if (record == nullptr) return;
  // The nodes are reached through the record, so they have to go before it does.
  deleteUntakenNodes(*record);
  record.reset();
}

// The result is a bare pointer whose real type follows from op, so the caller must cast it by the
// same op it sent, and then owns the object. A reply that cannot be parsed throws before the old
// record is touched.
void* HttpRemote::getReply(const MBasicString& reply, int op, std::unique_ptr<KovRepoCommitData>& record) {
  HttpReplyParser parser;
  parser.parseReply(reply);
  freeRecord(record);
  // The record leaves the parser before the error checks, so the caller already holds the new one
  // if getException throws.
  record.reset(parser.getCommitData());
  if (record != nullptr) {
    // Only an out-of-step answer counts in a reply that brings the client's record.
    Remote::getException(parser.getErrorClass(), parser.getErrorMsg(), parser.getCommitCount(), record.get());
  } else {
    Remote::getException(parser.getErrorClass(), parser.getErrorMsg(), parser.getErrorNode(), parser.getErrorLocker());
  }
  switch (op) {
    case Remote::FETCH_SKELETON:
    case Remote::ROLLBACK:
      // Null unless the reply itself carried op 1 or 7, because the parser builds a skeleton only
      // for those.
      return parser.getSkeletonInfo();
    case Remote::RESERVE_DIR:
    case Remote::RESERVE_OBJ:
    case Remote::FETCH_NODES:
    case Remote::LOCK_NODE:
    case Remote::FETCH_NODE_AND_PARENTS:
    case Remote::CHECK_EXISTS:
    case Remote::FETCH_NODE_BY_NAME:
    case Remote::FETCH_NODES_BY_NAME:
    case Remote::FETCH_MISSING_CHILDREN:
    case Remote::FETCH_MISSING_PARENTS:
    case Remote::FETCH_NODE_AND_PARENTS_BY_ID:
    case Remote::RESERVE_OBJS:
    case Remote::RESERVE_DIRS:
      return parser.getNodeArrayList();
    case Remote::FETCH_REF_IDS:
      return parser.getIntArray();
    case Remote::COMMIT:
      return parser.getCommitInfo();
    case Remote::GET_CLIENT_ID:
      return parser.getClientId();
    case Remote::GET_COMMIT_COUNT:
    case Remote::CHECK_ROOT_SECURITY:
      // The count goes on the heap so that it can travel as a void pointer like the other results.
      return new int(parser.getCommitCount());
    case Remote::FETCH_NODE_NAMES:
    case Remote::FETCH_INDIVIDUAL_NODE_NAMES:
      return parser.getGlobalNameArray();
    case Remote::GET_ALL_GLOBAL_VAR_VALS:
      return parser.getGlobalVarArray();
    case Remote::GET_ALL_GLOBAL_VARS:
    case Remote::GET_ALL_RESOURCES:
    case Remote::GET_ALL_USERS:
    case Remote::GET_ACL:
      return parser.getStringArray();
    case Remote::GET_GLOBAL_VAR:
      return parser.getGlobalVar();
    case Remote::GET_AUTHENTICATION_STATEMENT:
      return parser.getAuthArg();
    case HEARTBEAT_OP:
      // Ownership moves to the returned pointer and the caller's record becomes null. For the
      // other ops the record stays in the caller's hands.
      return record.release();
    default:
      return nullptr;
  }
}
