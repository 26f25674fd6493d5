/*
 * Builds the XML request documents sent to a repository server, one method for each kind of
 * request. Nearly all go the same way: startDataMgmtRequest writes the common head with op,
 * context, instance name, commit count and, if given, the statement, then the method adds its own
 * elements and finish closes the document. The heartbeat writes its own head. The methods only
 * return text and do not send it, but they share the commit count state, so building a request
 * already has an effect on the next one.
 */
#include "repo/HttpRepoRequests.h"

#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpRemote.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoFactory.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"

typedef HttpRemote H;

// The first request does not use this commit count; takeCommitCount sends -1 in its place.
HttpRepoRequests::HttpRepoRequests(const MBasicString& instanceName)
    : instanceName(instanceName), commitCount(-2), firstRequest(true) {}

// Matters to getAuthStatementReq, which picks the form of the password by it. Until it is called
// there is no version, and the password takes the form for servers below 5.1.0.
void HttpRepoRequests::setVersion(const MBasicString& text) { version.reset(new KovRepoVersion(text)); }

// Changes state, so call it just once for each document. On a new object the first call gives -1
// and the second gives -2, the value set by the constructor.
int HttpRepoRequests::takeCommitCount() {
  if (!firstRequest) return commitCount;
  firstRequest = false;
  return -1;
}

// Adds the closing part, which has to be the last thing written; elements added afterwards would
// fall outside the request.
MBasicString HttpRepoRequests::finish(MBasicString document) {
  document += H::END_REQUEST;
  return document;
}

// Returns a document that is still open, so each caller must pass it through finish. It also uses
// up the first-request mark, which means a document that is built and then thrown away still
// counts as the first.
MBasicString HttpRepoRequests::startDataMgmtRequest(int op, int context, const kovSecStatement* statement) {
  MBasicString out(H::START_REQUEST);
  out += H::createElement(H::TYPE, 1);
  out += H::createElement(H::OP, op);
  out += H::createElement(H::CONTEXT, context);
  out += H::createElement("clientVersion", KovRepoBanner::version.shortString());
  out += H::createElement(H::INSTANCE_NAME, instanceName);
  out += H::createElement(H::COMMIT_COUNT, takeCommitCount());
  // Without a statement the auth element is left out entirely instead of being sent empty.
  if (statement != nullptr) out += H::createElement(H::AUTH, H::toMsg(statement));
  return out;
}

MBasicString HttpRepoRequests::getClientIdRequest(int op, const MBasicString& user, int accessType, int context) {
  // The null in fourth place selects the overload with a statement, which then writes no auth
  // element.
  return getClientIdRequest(op, user, accessType, nullptr, context);
}

MBasicString HttpRepoRequests::getClientIdRequest(int op, const MBasicString& user, int accessType,
                                                  const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(op, context, statement));
  out += H::createElement(Remote::USER, user);
  out += H::createElement(Remote::ACCESS_TYPE, accessType);
  return finish(out);
}

// Has type 2 where the other requests have type 1, and carries no op, client version or statement.
// It shares takeCommitCount with them, so a heartbeat can be the request that sends -1.
MBasicString HttpRepoRequests::getHeartbeatReq(const MBasicString& user, int context) {
  MBasicString out(H::START_REQUEST);
  out += H::createElement(H::TYPE, 2);
  out += H::createElement(H::USER, user);
  out += H::createElement(H::INSTANCE_NAME, instanceName);
  out += H::createElement(H::COMMIT_COUNT, takeCommitCount());
  out += H::createElement(H::CONTEXT, context);
  return finish(out);
}

// The names are all reserved under one parent, given by its id. The op comes from the caller, so
// one layout serves more than one kind of reservation.
MBasicString HttpRepoRequests::getReserveNodeReq(int op, int parentId, const MList<MBasicString>& names,
                                                 const MBasicString& user, const MList<PermissionInfo*>* permissions,
                                                 const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(op, context, statement));
  out += H::createElement(H::PARENT, parentId);
  out += H::createElement(Remote::NAME, names);
  out += H::createElement(Remote::USER, user);
  out += H::toMsg(permissions, H::PERMISSION);
  return finish(out);
}

// Unlike getReserveNodeReq this takes global names, so no parent id is sent.
MBasicString HttpRepoRequests::getReserveNodesReq(int op, const MList<MGlobalName*>& names, const MBasicString& user,
                                                  const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(op, context, statement));
  out += H::createElement(Remote::NAME, names);
  out += H::createElement(Remote::USER, user);
  return finish(out);
}

MBasicString HttpRepoRequests::getLockNodeReq(int id, unsigned char recurse, const MBasicString& user,
                                              unsigned char lockDirs, unsigned char lockRuleRecursively,
                                              const kovSecStatement* statement, int context) {
  // The op is fixed here, unlike in the reserve requests, because this layout belongs to one
  // operation.
  MBasicString out(startDataMgmtRequest(10, context, statement));
  out += H::createElement(Remote::ID, id);
  out += H::createElement(H::RECURSE, recurse);
  out += H::createElement(Remote::USER, user);
  out += H::createElement(H::LOCK_DIRS, lockDirs);
  out += H::createElement(H::LOCK_RULE_RECURSIVELY, lockRuleRecursively);
  return finish(out);
}

// Locks a set of ids with one request. The options of getLockNodeReq, such as recurse, have no
// place in it.
MBasicString HttpRepoRequests::getLockNodesReq(const MBasicString& user, const MList<int>& ids,
                                               const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(11, context, statement));
  out += H::createElement(Remote::USER, user);
  out += H::createElement(Remote::ID, ids);
  return finish(out);
}

// Sent without a statement. The ids come as a plain array, so count must not exceed the number of
// its elements.
MBasicString HttpRepoRequests::getFetchRedIdsReq(const int* ids, int count, unsigned char recurse,
                                                 unsigned char chaseRef, int context) {
  MBasicString out(startDataMgmtRequest(4, context, nullptr));
  out += H::createElement(Remote::ID, ids, count);
  out += H::createElement(H::RECURSE, recurse);
  out += H::createElement(H::CHASE_REF, chaseRef);
  return finish(out);
}

// Selects nodes by id under op 5; the overload below selects them by global name under op 16, and
// the two are not interchangeable on the wire.
MBasicString HttpRepoRequests::getFetchNodesReq(const MList<int>& ids, unsigned char withData,
                                                const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(5, context, statement));
  out += H::createElement(Remote::ID, ids);
  out += H::createElement(Remote::WITH_DATA, withData);
  return finish(out);
}

MBasicString HttpRepoRequests::getFetchNodesReq(const MList<MGlobalName*>& names, unsigned char withData,
                                                unsigned char missingAsNull, const kovSecStatement* statement,
                                                int context) {
  MBasicString out(startDataMgmtRequest(16, context, statement));
  out += H::createElement(H::GLOBAL_NAME, names);
  out += H::createElement(Remote::WITH_DATA, withData);
  // HttpReplyParser keeps a null element inside n as a null entry in the node list, so whoever
  // reads the reply has to expect null nodes.
  out += H::createElement(H::MISSING_AS_NULL, missingAsNull);
  return finish(out);
}

// The form for a single name, with an op of its own. It has no option for missing nodes.
MBasicString HttpRepoRequests::getFetchNodeReq(const MGlobalName& name, unsigned char withData,
                                               const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(15, context, statement));
  out += H::createElement(H::GLOBAL_NAME, name);
  out += H::createElement(Remote::WITH_DATA, withData);
  return finish(out);
}

// Looks up by id with op 20. The variant that takes a global name uses op 12 and also sends the
// number of missing levels.
MBasicString HttpRepoRequests::getFetchNodeAndParentsReq(int id, const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(20, context, statement));
  out += H::createElement(Remote::ID, id);
  return finish(out);
}

MBasicString HttpRepoRequests::getfetchNodeAndParentsReq(const MGlobalName& name, int missingLevels,
                                                         const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(12, context, statement));
  out += H::createElement(H::GLOBAL_NAME, name);
  out += H::createElement(H::MISSING_LEVELS, missingLevels);
  return finish(out);
}

// Differs from getFetchIndividualNodeNamesReq in the op alone, 18 against 37, so a change to the
// layout of one probably concerns the other.
MBasicString HttpRepoRequests::getFetchNodeNamesReq(const MList<int>& ids, const kovSecStatement* statement,
                                                    int context) {
  MBasicString out(startDataMgmtRequest(18, context, statement));
  out += H::createElement(Remote::ID, ids);
  return finish(out);
}

MBasicString HttpRepoRequests::getFetchIndividualNodeNamesReq(const MList<int>& ids, const kovSecStatement* statement,
                                                              int context) {
  MBasicString out(startDataMgmtRequest(37, context, statement));
  out += H::createElement(Remote::ID, ids);
  return finish(out);
}

// Node ids and parent ids go out under two different element names. No length check is made here.
MBasicString HttpRepoRequests::getfetchMissingParentsReq(const MList<int>& nodes, const MList<int>& parents,
                                                         const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(19, context, statement));
  out += H::createElement(H::NODE, nodes);
  out += H::createElement(H::PARENT, parents);
  return finish(out);
}

// Parent and ids use separate elements, so the server can tell the one parent from the ids listed
// with it.
MBasicString HttpRepoRequests::getFetchMissingChildrenReq(int parentId, const MList<int>& ids,
                                                          unsigned char withData, const kovSecStatement* statement,
                                                          int context) {
  MBasicString out(startDataMgmtRequest(17, context, statement));
  out += H::createElement(H::PARENT, parentId);
  out += H::createElement(Remote::ID, ids);
  out += H::createElement(Remote::WITH_DATA, withData);
  return finish(out);
}

MBasicString HttpRepoRequests::getGetAllGlobalReq(int op, const MBasicString& user, int context,
                                                  const kovSecStatement* statement) {
  // Same document as getBasicReq; only the order of the last two parameters differs, with context
  // before the statement here.
  return getBasicReq(op, user, statement, context);
}

MBasicString HttpRepoRequests::getGeneralGlobalVarReq(int op, const MBasicString& name, const MBasicString& user,
                                                      const kovSecStatement* statement, int context) {
  MBasicString out(startDataMgmtRequest(op, context, statement));
  out += H::createElement(Remote::NAME, name);
  // An empty user leaves the element out, so the request then says nothing about a user at all.
  if (!user.empty()) out += H::createElement(Remote::USER, user);
  return finish(out);
}

// Writes the user even when it is empty, unlike getGeneralGlobalVarReq.
MBasicString HttpRepoRequests::getSetGlobalVarReq(const MBasicString& name, const MBasicString& value,
                                                  const MBasicString& user, const kovSecStatement* statement,
                                                  int context) {
  MBasicString out(startDataMgmtRequest(28, context, statement));
  out += H::createElement(Remote::USER, user);
  out += H::createElement(Remote::NAME, name);
  out += H::createElement(H::VALUE, value);
  return finish(out);
}

MBasicString HttpRepoRequests::getCommitReq(const KovRepoCommitData& record, unsigned char holdLockOnNodes,
                                            const kovSecStatement* statement, int context) {
  // HttpReplyParser builds its CommitInfo only when the reply carries this same op, 6.
  MBasicString out(startDataMgmtRequest(6, context, statement));
  out += H::createElement(Remote::HOLD_LOCK_ON_NODES, holdLockOnNodes);
  out += H::toMsg(record);
  return finish(out);
}

// The smallest request: the common head plus the user, which is left out when empty.
MBasicString HttpRepoRequests::getBasicReq(int op, const MBasicString& user, const kovSecStatement* statement,
                                           int context) {
  MBasicString out(startDataMgmtRequest(op, context, statement));
  if (!user.empty()) out += H::createElement(Remote::USER, user);
  return finish(out);
}

// Carries no statement, so the user element is the only thing in it that tells who is asking.
MBasicString HttpRepoRequests::getCheckExistsReq(const MBasicString& name, const MBasicString& user, int context) {
  MBasicString out(startDataMgmtRequest(14, context, nullptr));
  out += H::createElement(Remote::NAME, name);
  out += H::createElement(Remote::USER, user);
  return finish(out);
}

MBasicString HttpRepoRequests::getCheckRootSecurityReq(const kovSecStatement* statement, int context) {
  // The statement is written below. Passing it here as well would put a second auth element into
  // the document.
  MBasicString out(startDataMgmtRequest(30, context, nullptr));
  out += H::createElement(H::AUTH, H::toMsg(statement));
  return finish(out);
}

// The password takes one of two forms depending on the server version given to setVersion, so that
// call has to come first if the newer form is wanted.
MBasicString HttpRepoRequests::getAuthStatementReq(const MBasicString& user, const MBasicString& password,
                                                   int context) {
  MBasicString out(startDataMgmtRequest(39, context, nullptr));
  out += H::createElement(Remote::USER, user);
  // The null test must stand first, since the version may not be known yet. Version 5.1.0 itself
  // counts as new, while 5.0.9 takes the other branch.
  if (version != nullptr && *version >= KovRepoVersion(MBasicString("5.1.0"))) {
    const MBasicString encrypted = HttpsRequestManager::encrypt(password);
    // The length is passed along because encrypted bytes may include a zero, which would cut a C
    // string short.
    out += H::createElement(H::MDP, encrypted.data(), static_cast<int>(encrypted.length()), false);
  } else {
    MBasicString keyed(password);
    // The key is appended to a copy, so the engine works on password and key as one text and the
    // caller's string stays unchanged.
    keyed += KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY;
    ObfuscationEngine engine;
    char* obfuscated = nullptr;
    int length = 0;
    // Any result other than 0 is a failure, and no request is returned for it.
    if (engine.Obfuscate(keyed.data(), static_cast<int>(keyed.length()), &obfuscated, &length) != 0) {
      throw OperationFailedException("Unable to obtain authentication statement");
    }
    const MBasicString mdp = H::createElement(H::MDP, obfuscated, length);
    // The engine leaves its buffer to this method. It can go only now, after the element has been
    // made from it.
    delete[] obfuscated;
    out += mdp;
  }
  return finish(out);
}
