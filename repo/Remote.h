// The repository protocol's message layer, shared by every remote back-end: the field
// and element names, the operation numbers and their names, the mapping of a server's
// error texts to the repository exception its class names, and the XML escape of texts
// written into request documents. For the bus: request messages (header, arguments and
// list encodings), field getters with fixed defaults, the records that carry nodes,
// object data, variables, skeletons, commit results and commit data (writers and
// readers), reply decoding by operation and the answering side's reply builders.
//
// No state and no locks: any thread may call anything, as long as no two threads work
// on one message. Results are new objects owned by the caller; a nested message read out
// of a received one stays that message's. Readers never raise for a missing or mistyped
// field (they take defaults); writers raise MException M_ERR_QV with the bus status text
// when the bus refuses a message or a field, after destroying what they were building.
#ifndef REPO_REMOTE_H
#define REPO_REMOTE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "kovqv.h"

#include <functional>

class CommitInfo;
class Data;
class GlobalVar;
class KovRepoCommitData;
class MGlobalName;
class Node;
class PermissionInfo;
class SkeletonInfo;

class Remote {
 public:
  static const char* const USER;                // "user"
  static const char* const NAME;                // "name"
  static const char* const NAMES;               // "names"
  static const char* const ID;                  // "id"
  static const char* const AUTH;                // "auth"
  static const char* const WITH_DATA;           // "withData"
  static const char* const ACCESS_TYPE;         // "access"
  static const char* const RESOURCE;            // "resource"
  static const char* const REPLY;               // "reply"
  static const char* const HOLD_LOCK_ON_NODES;  // "holdLockOnNodes"
  // Stands for a null value inside object data records.
  static const char* const NULL_GLOBAL_NAME;  // "%nullGOLOBALnAme"

  // Servers name their exceptions by this prefix and the class's short name.
  static const char* const EXCEPTION_PREFIX;  // "com.kovra.infra.repository."

  // Operation numbers of the data requests (the same over HTTP(S)).
  enum Op {
    FETCH_SKELETON = 1,
    RESERVE_DIR = 2,
    RESERVE_OBJ = 3,
    FETCH_REF_IDS = 4,
    FETCH_NODES = 5,
    COMMIT = 6,
    ROLLBACK = 7,
    GET_CLIENT_ID = 8,
    DROP_CLIENT_ID = 9,
    LOCK_NODE = 10,
    LOCK_NODE_LIST = 11,
    FETCH_NODE_AND_PARENTS = 12,
    GET_COMMIT_COUNT = 13,
    CHECK_EXISTS = 14,
    FETCH_NODE_BY_NAME = 15,
    FETCH_NODES_BY_NAME = 16,
    FETCH_MISSING_CHILDREN = 17,
    FETCH_NODE_NAMES = 18,
    FETCH_MISSING_PARENTS = 19,
    FETCH_NODE_AND_PARENTS_BY_ID = 20,
    RESERVE_OBJS = 21,
    RESERVE_DIRS = 22,
    SERVER_STATE_READ_ONLY = 23,
    GET_ALL_GLOBAL_VAR_VALS = 24,
    GET_ALL_GLOBAL_VARS = 25,
    GET_GLOBAL_VAR = 26,
    REMOVE_GLOBAL_VAR = 27,
    SET_GLOBAL_VAR = 28,
    LOCK_GLOBAL_VAR = 29,
    CHECK_ROOT_SECURITY = 30,
    GET_ALL_RESOURCES = 31,
    GET_ALL_USERS = 32,
    GET_ACL = 33,
    FETCH_INDIVIDUAL_NODE_NAMES = 37,
    IS_AUTHORIZED = 38,
    GET_AUTHENTICATION_STATEMENT = 39
  };

  // The five XML specials as entities and bytes 0 to 19 as decimal character references;
  // every other byte, 0x80 and above included, as it is. Peers read exactly this form.
  static MBasicString entityEscape(const MBasicString& text);
  // The operation's name; empty for a number without one.
  static MBasicString opToString(int op);
  static MBasicString intToString(int value);

  // Raises the exception a server's error texts name; nothing when class and message
  // are both empty. A class the mapping does not know raises RepoException with the
  // message.
  static void getException(const MBasicString& errClass, const MBasicString& errMsg, const MBasicString& errNode,
                           const MBasicString& errLocker);
  // The same from a reply's "errClass", "errMsg", "errNode" and "errLocker"; a reply
  // without a class passes.
  static void getException(const kovqvMsg* reply);
  // Raises CommitDataOutofSyncException with the server's count and the client's record
  // (kept by the caller while the exception is handled) when that is the class named;
  // any other class passes.
  static void getException(const MBasicString& errClass, const MBasicString& errMsg, int serverCommitCount,
                           KovRepoCommitData* commitData);

  // ---- requests ----
  // A new request: "context", then "op".
  static kovqvMsg* newReqMsg(int op, int context);
  // The appenders add one field (a list as one nested message). On a bus error the
  // request is destroyed and MException M_ERR_QV raised: the caller must not touch it
  // again.
  static void appendReqArg(kovqvMsg* message, const char* name, int value);
  static void appendReqArg(kovqvMsg* message, const char* name, unsigned char flag);
  static void appendReqArg(kovqvMsg* message, const char* name, const char* text);
  static void appendReqArg(kovqvMsg* message, const char* name, const MList<MBasicString>& texts);
  static void appendReqArg(kovqvMsg* message, const char* name, const int* values, int count);
  static void appendReqArg(kovqvMsg* message, const char* name, const MList<int>& values);
  // One "p" entry per permission, each holding the string "priv".
  static void appendReqArg(kovqvMsg* message, const char* name, const MList<PermissionInfo*>& permissions);
  static void appendReqArg(kovqvMsg* message, const char* name, const MList<MGlobalName*>& names);
  // The commit-data record under `name`, written with object data when withData is set.
  static void appendCommitDataReqArg(kovqvMsg* message, const MBasicString& name, const KovRepoCommitData& data,
                                     unsigned char withData);

  // The statement (a kovSecStatement, or null for an empty field) in its serialised form
  // as the opaque field "auth"; the bus status. A statement that cannot serialise itself
  // gives KOVQV_INVALID_ARG and adds nothing, so the field never carries unwritten bytes.
  static kovqv_status appendAuthReqArg(kovqvMsg* message, void* statement);
  // The same, replacing the bytes of the existing "auth" field.
  static kovqv_status updateAuthReqArg(kovqvMsg* message, void* statement);
  // The statement rebuilt from the opaque field through the context (a kovSecContext),
  // with one reference for the caller; null without context, field or statement.
  static void* getAuthArg(const kovqvMsg* message, const char* name, void* context);

  // ---- list messages: new messages owned by the caller ----
  static kovqvMsg* toMsg(const MList<MBasicString>& texts);
  static kovqvMsg* toMsg(const int* values, int count);  // a null array gives an empty list
  static kovqvMsg* toMsg(const MList<int>& values);
  static kovqvMsg* toMsg(const MList<PermissionInfo*>* permissions);  // null gives an empty list
  static kovqvMsg* toMsg(const PermissionInfo* permission);            // one "p" entry: "priv"
  static kovqvMsg* toMsg(const MList<MGlobalName*>& names);            // path texts
  // Access-control lists have no bus form: null.
  static kovqvMsg* aclToMsg(const void* acl);

  // ---- field getters: the default when the field is missing or of another type ----
  static int getInt(const kovqvMsg* message, const MBasicString& name, int defaultValue);
  static unsigned char getBoolean(const kovqvMsg* message, const MBasicString& name, unsigned char defaultValue);
  static MBasicString getString(const kovqvMsg* message, const MBasicString& name);
  // Milliseconds on the wire, seconds returned (truncated toward zero).
  static long getDate(const kovqvMsg* message, const MBasicString& name, long defaultValue);
  static int getContext(const kovqvMsg* message);
  static int getOp(const kovqvMsg* message);
  // A nested message of integers, else an array of 32-bit integers; null otherwise.
  static MList<int>* getIntArray(const kovqvMsg* message, const MBasicString& name);
  // The string fields of a nested message; null without one.
  static MList<MBasicString>* getStrArray(const kovqvMsg* message, const MBasicString& name);
  // Permissions are written, never read back: an empty list (null without context or
  // nested message).
  static MList<PermissionInfo*>* getPermissionInfoArrayArg(const kovqvMsg* message, const MBasicString& name,
                                                           void* context);
  static void* getACL(const kovqvMsg* message, const MBasicString& name, void* context);  // null
  // OperationFailedException "No variable name specified" without "name".
  static MBasicString getVarName(const kovqvMsg* message);
  static MBasicString getVarVal(const kovqvMsg* message);  // "newValue"

  // ---- list readers: elements picked by type, others skipped ----
  static MList<int>* msgToIntArray(const kovqvMsg* message);
  static MList<MGlobalName>* msgToGlobalNameArray(const kovqvMsg* message);
  static MList<PermissionInfo*>* msgToPermissionInfoArray(const kovqvMsg* message, void* context);
  static PermissionInfo* msgToPermissionInfo(const kovqvMsg* message, void* context);  // null

  // ---- records ----
  static kovqvMsg* nodeToMsg(const Node& node, unsigned char withData);
  // Node records only, no null entries.
  static kovqvMsg* nodeArrayToMsg(const MList<Node*>& nodes, unsigned char withData);
  // The node-list record as a nested message under name, written in place (no copies):
  // a record per node, a "null" marker for a null entry; none for a null list.
  static void addNodeList(kovqvMsg* message, const char* name, const MList<Node*>* nodes, unsigned char withData);
  // The same record written into `list`, an empty message.
  static void writeNodeList(kovqvMsg* list, const MList<Node*>* nodes, unsigned char withData);
  // The same record written by `encoder`, begun at the level of the message it is to stand
  // for, in the bytes that message would have. False when the encoder refused a field or
  // the writing failed: the encoding is then to be dropped and the record written as a
  // message, which reports the failure as addNodeList does.
  static bool encodeNodeList(kovqvMsgEncoder* encoder, const MList<Node*>* nodes, unsigned char withData);
  static kovqvMsg* toMsg(const Data& data);
  static kovqvMsg* toMsg(const GlobalVar& variable);
  static kovqvMsg* toMsg(const MList<GlobalVar>& variables);
  static kovqvMsg* toMsg(const SkeletonInfo& skeleton);
  static kovqvMsg* toMsg(const CommitInfo& result);
  static kovqvMsg* toMsg(const KovRepoCommitData& data, unsigned char withData);

  // Record readers; a name text the node record cannot parse raises its repository
  // exception, and a variable name with whitespace NotAllowedException.
  static Node* msgToNode(const kovqvMsg* message);
  // "n" records and "null" markers (null entries).
  static MList<Node*>* msgToNodeArray(const kovqvMsg* message);
  // Makes the empty record a node of the given id is read into (a plain Node by default):
  // a client's own node kind, so that a record is not read and then copied once more.
  // A list is read under the text pool's batch lock: make must not wait for anything.
  using NodeMaker = std::function<Node*(int id)>;
  // Every nested message as a node record, whatever its name; no null entries. The
  // records are made by make when one is given.
  static MList<Node*>* msgToNodeArrayFilterId(const kovqvMsg* message, const NodeMaker* make = nullptr);
  static Data* msgToData(const kovqvMsg* message);
  static GlobalVar* msgToGlobalVar(const kovqvMsg* message);
  static MList<GlobalVar>* msgToGlobalVarArray(const kovqvMsg* message);
  static SkeletonInfo* msgToSkeletonInfo(const kovqvMsg* message);
  static CommitInfo* msgToCommitInfo(const kovqvMsg* message);
  // Null when the message has no 32-bit "version": no commit-data record.
  static KovRepoCommitData* extractCommitData(const kovqvMsg* message);
  static KovRepoCommitData* msgToCommitData(const kovqvMsg* message) { return extractCommitData(message); }

  // The readers above applied to a nested field; null without one.
  static Node* getNode(const kovqvMsg* message, const MBasicString& name);
  static MList<Node*>* getNodeArray(const kovqvMsg* message, const MBasicString& name);
  static Data* getData(const kovqvMsg* message, const MBasicString& name);
  static KovRepoCommitData* getCommitData(const kovqvMsg* message, const MBasicString& name);
  static GlobalVar* getGlobalVar(const kovqvMsg* message, const MBasicString& name);
  static MList<GlobalVar>* getGlobalVarArray(const kovqvMsg* message, const MBasicString& name);

  // ---- replies ----
  // Raises the errors named by short class names; then sets result to the object the
  // operation's "reply" decodes to (see RemoteReply.cpp for the table), or null. The
  // result's type follows from the operation.
  // With make, the node list of a children request is read into records of make.
  static void getReply(const kovqvMsg* reply, int op, void*& result, const NodeMaker* make = nullptr);

  // The answering side: each puts one result under "reply".
  static void setReply(kovqvMsg* reply, const SkeletonInfo& skeleton);
  static void setReply(kovqvMsg* reply, const CommitInfo& result);
  static void setNodeArrayReply(kovqvMsg* reply, const MList<Node*>& nodes, unsigned char withData);
  static void setReply(kovqvMsg* reply, const MList<int>& values);
  static void setReply(kovqvMsg* reply, const MList<MBasicString>& texts);
  static void setReply(kovqvMsg* reply, const MList<GlobalVar>& variables);
  static void setReply(kovqvMsg* reply, const GlobalVar& variable);
  static void setReply(kovqvMsg* reply, const MBasicString& text);
  static void setReply(kovqvMsg* reply, long value);

  // The message's size as the bus computes it; on a bus error the message is destroyed
  // and MException M_ERR_QV raised.
  static int msgSize(kovqvMsg* message);

 private:
  Remote() = delete;
};

// The values of an array-of-32-bit-integers field record, as many as its count.
MList<int>* fieldToIntArray(const kovqvMsgField& field);

#endif
