// The repository server's answers to request documents: data-management requests served
// from one instance in memory (a local instance file, loaded at start), heartbeats
// answered with the commits made since the client's last one, and authentication
// requests checked against a table of users and answered with a signed statement.
// Server errors travel as "com.kovra.infra.repository." + the exception's name.
//
// Every data request and heartbeat is served only to a client that proved who it is: a
// request with an "auth" statement acts for the user the statement names (one that does
// not hold is answered as expired, so that the client logs in again); one without acts
// for the user that the client id it names was issued to (SignedInClients.h). A request
// for a client id is served only with a statement (the kit's bridge sends its client's);
// without one it is answered as expired, on which the kit's bridge logs in and asks again
// with the statement it got. A request may use only client ids issued to its own user. The commit
// count (op 13) and reference ids (op 4) carry nothing by which to know the client and
// show no names or data: they are answered to anyone. Discovery and login are open.
// Client ids carry a random part, so that one cannot be guessed from its user's name.
// setAllowAnonymous(true), for tests, serves every request as before any of this.
//
// Tests steer the next answer through control lines (applyControl):
//   expire             every statement issued so far counts as expired from now on
//   out-of-step        the next data request is told its commit count is behind
//   error CLASS TEXT   the next request is answered with these error texts
//   silence            the next request is not answered
//
// Instance-management requests (type 0) are answered for discovery: the instance served
// (op 1), this server (op 5, named "repohttpd") and the server's version (op 17).
//
// The password of an authentication request travels in the "#!" form to a server of
// version 5.1.0 or later, else obfuscated under the network key.
//
// One request at a time: the caller serialises answer and applyControl.
#ifndef REPOHTTPD_REPOSERVICE_H
#define REPOHTTPD_REPOSERVICE_H

#include "SecurityData.h"
#include "SecurityService.h"
#include "SignedInClients.h"

#include "repo/CommitListener.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CachedRepoServer;
class KovRepoCommitData;

class RepoService : public CommitListener {
 public:
  // Takes the server over. `version` is the server version clients are told to expect;
  // statements live `lifetimeSeconds`.
  RepoService(CachedRepoServer* server, SecurityData users, const std::string& version, long lifetimeSeconds);
  ~RepoService() override;

  // The reply document; false when the request is to go unanswered.
  bool answer(const std::string& request, std::string& reply);
  // False with the reason for a line it does not know.
  bool applyControl(const std::string& line, std::string& error);

  void commitNotify(KovRepoCommitData& record) override;

  // A request body as a log may show it: the password's content replaced by its form
  // ("encrypted", "obfuscated"), a statement's by its length and the start of its SHA-256,
  // and whatever else is in the encrypted "#!" form by "#![hidden]".
  static std::string loggable(const std::string& body);

  // Look-ups by name (ops 12, 14, 15, 16) and of relatives and names by id (17 to 20,
  // 37) answered from the instance, as a repository server does; off (the default), as
  // the in-memory server does.
  void setResolveNames(bool on) { resolveNames = on; }
  void setAllowAnonymous(bool on) { allowAnonymous = on; }

 private:
  struct Request;
  struct Logged;

  std::string dataReply(const Request& request);
  std::string heartbeatReply(const Request& request);
  std::string authReply(const Request& request);
  std::string managementReply(const Request& request);
  std::string resultOf(const Request& request);
  // The answer of a look-up; false for an operation that is none.
  bool lookUp(const Request& request, std::string& answer);
  // The user the request's "auth" statement names; RepoSecurityAuthenticationExpiredException
  // when it is not intact or has expired.
  std::string checkedStatement(const Request& request);
  // The user a data request acts for (empty for anyone, op 4 and 13), after checking that
  // it names only client ids of that user; raises the refusal otherwise.
  std::string identify(const Request& request);
  // Refuses a client id (or user name) that is not the user's own.
  void requireOwn(const std::string& user, const std::string& clientId) const;
  std::string mergedRecord(size_t from) const;
  uint32_t now() const;

  std::unique_ptr<CachedRepoServer> server;
  SecurityData users;
  SecurityService statements;
  std::string version;
  bool passwordEncrypted;
  long lifetime;
  long clockShift = 0;
  bool outOfStep = false;
  bool resolveNames = false;
  bool allowAnonymous = false;
  SignedInClients signedIn;
  bool silent = false;
  std::string errorClass, errorText;
  bool errorPending = false;
  std::vector<std::unique_ptr<Logged>> commits;  // every commit since start, in order
  std::map<std::string, size_t> heard;           // per heartbeat user: commits told so far
};

#endif
