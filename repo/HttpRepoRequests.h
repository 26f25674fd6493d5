// The request documents of every repository operation over HTTP(S), built over the
// little a connection remembers: the instance's name, the commit count it last heard,
// whether it has sent anything yet, and the server's version (which decides how a
// password travels). The first document, data or heartbeat, carries -1 as its commit
// count so that the server answers with the whole picture; the count is -2 until a
// reply sets it. Every builder takes the context number of the request last.
//
// One thread at a time: the owner serialises the builders (the first-request flag is
// read and cleared by them).
#ifndef REPO_HTTPREPOREQUESTS_H
#define REPO_HTTPREPOREQUESTS_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoVersion.h"

#include <memory>

class KovRepoCommitData;
class MGlobalName;
class PermissionInfo;
class kovSecStatement;

class HttpRepoRequests {
 public:
  explicit HttpRepoRequests(const MBasicString& instanceName);

  const MBasicString& getInstanceName() const { return instanceName; }
  int getCommitCount() const { return commitCount; }
  void setCommitCount(int count) { commitCount = count; }
  bool isFirstRequest() const { return firstRequest; }
  // The server's version ("major.minor.patch"); none known until it is set.
  void setVersion(const MBasicString& version);

  // Data-management documents (type 1): the start text and the header, no end text.
  MBasicString startDataMgmtRequest(int op, int context, const kovSecStatement* statement);

  MBasicString getClientIdRequest(int op, const MBasicString& user, int accessType, int context);
  // The same with the client's statement in the header (none: as above), by which a server
  // knows whose client id it hands out.
  MBasicString getClientIdRequest(int op, const MBasicString& user, int accessType, const kovSecStatement* statement,
                                  int context);
  MBasicString getHeartbeatReq(const MBasicString& user, int context);
  MBasicString getReserveNodeReq(int op, int parentId, const MList<MBasicString>& names, const MBasicString& user,
                                 const MList<PermissionInfo*>* permissions, const kovSecStatement* statement,
                                 int context);
  MBasicString getReserveNodesReq(int op, const MList<MGlobalName*>& names, const MBasicString& user,
                                  const kovSecStatement* statement, int context);
  MBasicString getLockNodeReq(int id, unsigned char recurse, const MBasicString& user, unsigned char lockDirs,
                              unsigned char lockRuleRecursively, const kovSecStatement* statement, int context);
  MBasicString getLockNodesReq(const MBasicString& user, const MList<int>& ids, const kovSecStatement* statement,
                               int context);
  MBasicString getFetchRedIdsReq(const int* ids, int count, unsigned char recurse, unsigned char chaseRef,
                                 int context);
  MBasicString getFetchNodesReq(const MList<int>& ids, unsigned char withData, const kovSecStatement* statement,
                                int context);
  MBasicString getFetchNodesReq(const MList<MGlobalName*>& names, unsigned char withData,
                                unsigned char missingAsNull, const kovSecStatement* statement, int context);
  MBasicString getFetchNodeReq(const MGlobalName& name, unsigned char withData, const kovSecStatement* statement,
                               int context);
  MBasicString getFetchNodeAndParentsReq(int id, const kovSecStatement* statement, int context);
  MBasicString getfetchNodeAndParentsReq(const MGlobalName& name, int missingLevels,
                                         const kovSecStatement* statement, int context);
  MBasicString getFetchNodeNamesReq(const MList<int>& ids, const kovSecStatement* statement, int context);
  MBasicString getFetchIndividualNodeNamesReq(const MList<int>& ids, const kovSecStatement* statement, int context);
  MBasicString getfetchMissingParentsReq(const MList<int>& nodes, const MList<int>& parents,
                                         const kovSecStatement* statement, int context);
  MBasicString getFetchMissingChildrenReq(int parentId, const MList<int>& ids, unsigned char withData,
                                          const kovSecStatement* statement, int context);
  // 24 and 25.
  MBasicString getGetAllGlobalReq(int op, const MBasicString& user, int context,
                                  const kovSecStatement* statement = nullptr);
  // 26 (pass no statement), 27 and 29.
  MBasicString getGeneralGlobalVarReq(int op, const MBasicString& name, const MBasicString& user,
                                      const kovSecStatement* statement, int context);
  MBasicString getSetGlobalVarReq(const MBasicString& name, const MBasicString& value, const MBasicString& user,
                                  const kovSecStatement* statement, int context);
  MBasicString getCommitReq(const KovRepoCommitData& record, unsigned char holdLockOnNodes,
                            const kovSecStatement* statement, int context);
  // 1, 7 and 13; "user" only when not empty.
  MBasicString getBasicReq(int op, const MBasicString& user, const kovSecStatement* statement, int context);
  MBasicString getCheckExistsReq(const MBasicString& name, const MBasicString& user, int context);
  // 30: the statement travels in the body, not in the header.
  MBasicString getCheckRootSecurityReq(const kovSecStatement* statement, int context);
  // 39. The password as the server's version expects it: the "#!" form from 5.1.0 on,
  // else the Base64 of its obfuscated form under the network key. OperationFailedException
  // "Unable to obtain authentication statement" when it cannot be obfuscated.
  MBasicString getAuthStatementReq(const MBasicString& user, const MBasicString& password, int context);

 private:
  // The count the next document carries, clearing the first-request flag.
  int takeCommitCount();
  static MBasicString finish(MBasicString document);

  MBasicString instanceName;
  int commitCount;
  bool firstRequest;
  std::unique_ptr<KovRepoVersion> version;
};

#endif
