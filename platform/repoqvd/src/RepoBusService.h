// The answers of our repository server on the bus, apart from the bus itself: which
// requests it takes, what it replies, and the folder of instance files it serves
// through the local discoverer (file-backed instances). Every answer to a request is
// made here; the program (repoqvd.cpp) sends them.
//
// Instance names from requests are checked against the instance-name rule and every
// instance stays in the server's folder, whatever "dirName" a request carries.
//
// Instance management (create, delete, copy, modify, stop, start) takes a valid statement
// in "auth": one that does not hold is answered as expired, so that the client renews it,
// none at all is refused. The authorisation request is answered "false" for a statement
// that does not hold. A login (op 32) needs the user's password. allowAnonymous, for
// tests, serves every request as before any of this.
#ifndef REPOQVD_REPOBUSSERVICE_H
#define REPOQVD_REPOBUSSERVICE_H

#include "PasswordHash.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <map>
#include <string>
#include <vector>

struct RepoBusSettings {
  std::string folder;
  std::string serverName;
  int heartbeatInterval = 120000;  // milliseconds
  std::string version;             // empty: "5.1.0_V1." followed by the interval
  std::string managementPrefix;    // empty: the default, not announced
  bool silent = false;             // answers discoveries only
  int expire = 0;                  // the first this many requests are answered "expired"
  std::string authorized = "true";  // the answer to an authorisation request with a valid statement
  bool allowAnonymous = false;      // no statement asked for, as before authentication
  // Users who may obtain a statement: their password and the statement's bytes.
  struct User {
    PasswordHash password;
    std::vector<unsigned char> statement;
  };
  std::map<std::string, User> users;
};

class RepoBusService {
 public:
  explicit RepoBusService(RepoBusSettings settings);

  std::string versionText() const;
  std::string managementSubject() const;
  static const char* serverDiscoverySubject();

  // Answers of one request on the discovery subjects; none for requests of other
  // servers or operations.
  std::vector<MQvMsgOwner> answerDiscovery(const kovqvMsg* request);
  // The answer of one request on the management subject; null when silent.
  MQvMsgOwner answerManagement(const kovqvMsg* request);
  // The start notice of a management request.
  MQvMsgOwner startNotice() const;
  // One heartbeat.
  MQvMsgOwner heartbeat() const;

  // One line for the log: the fields in their order; opaque bytes (statements are
  // credentials) only by their fingerprint, the password field only by its form
  // ("encrypted", "obfuscated" or "unreadable").
  static std::string describe(const kovqvMsg* message);
  // The users file: "NAME HASH STATEMENT-FILE" per line (HASH as PasswordHash.h makes it),
  // '#' comments. Lines of the old form "NAME PASSWORD STATEMENT-FILE", the password in
  // clear, are read too; their numbers go to `legacyLines` when given.
  static bool readUsers(const std::string& text, std::map<std::string, RepoBusSettings::User>& users,
                        std::string& error, std::vector<size_t>* legacyLines = nullptr);
  // The user whose password this login request carries; false when it is no user's.
  static bool checkLogin(const std::map<std::string, RepoBusSettings::User>& users, const kovqvMsg* request,
                         std::string& user);
  // The principal of a valid statement in the request's "auth" and when it expires;
  // false when the request has none (`present` false) or it does not hold.
  static bool statementIn(const kovqvMsg* request, std::string& user, uint32_t& expires, bool& present);
  // "<count>:" and the first 8 bytes of the bytes' SHA-256 in lower-case hexadecimal.
  static std::string fingerprint(const void* bytes, size_t size);
  // The password of an authentication request, by its form; false when unreadable.
  static bool readPassword(const void* bytes, uint32_t size, std::string& password, std::string& form);

 private:
  MQvMsgOwner instancePairs(const std::string& name) const;
  MQvMsgOwner serverReply() const;
  void manage(int op, const kovqvMsg* request, kovqvMsg* reply);
  std::string stoppedMarker(const std::string& name) const;
  std::vector<std::string> instanceNames() const;

  RepoBusSettings settings;
  int answered;
};

#endif
