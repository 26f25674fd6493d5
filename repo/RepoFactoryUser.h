// The users signed in to repository servers with security, one record per user and
// server, kept for the whole process: instance administration checks the administrator
// right through them, and the bus discovery renews an expired statement with the user
// name and password remembered here.
//
// Every factory and bus discovery of the process shares the one list, so it is reached
// only through RepoFactoryUsers, under its lock. Passwords are never written anywhere;
// a replaced password and every password left at unload is overwritten before its
// memory is given back.
#ifndef REPO_REPOFACTORYUSER_H
#define REPO_REPOFACTORYUSER_H

#include "KovUtil/MBasicString.h"

#include <functional>

class kovSecAuthenticationStatement;

class RepoFactoryUser {
 public:
  RepoFactoryUser() : statement(nullptr), isAdmin(false) {}
  // Wipes the password and releases the statement.
  ~RepoFactoryUser();

  // Replaces the password, wiping the one it held.
  void setPassword(const MBasicString& newPassword);
  // Takes one reference to the new statement and gives up the old one.
  void setStatement(kovSecAuthenticationStatement* newStatement);

  kovSecAuthenticationStatement* statement;  // one reference held, or null
  // Whether the statement grants "|Repo_ADMIN" on "kovcr@" + server + "/|Repo_ADMIN".
  bool isAdmin;
  MBasicString userName;
  MBasicString password;
  MBasicString serverName;

 private:
  RepoFactoryUser(const RepoFactoryUser&) = delete;
  RepoFactoryUser& operator=(const RepoFactoryUser&) = delete;
};

class RepoFactoryUsers {
 public:
  // After a successful authentication: the entry of the same user and server takes the
  // new statement, password and administrator right; otherwise a new entry is appended.
  // The list takes its own reference to the statement.
  static void signIn(const MBasicString& userName, const MBasicString& password, const MBasicString& serverName,
                     kovSecAuthenticationStatement* statement, bool isAdmin);
  // The statement of the first entry of the server, with a reference the caller
  // releases, and that entry's administrator flag; null when the server has none.
  static kovSecAuthenticationStatement* getStatement(const MBasicString& serverName, bool* isAdmin);
  // The same for the last entry of the server: the one an administrative operation
  // without a statement of its own uses.
  static kovSecAuthenticationStatement* lastStatement(const MBasicString& serverName, bool* isAdmin);
  // The same for the entry of one user on one server.
  static kovSecAuthenticationStatement* getStatement(const MBasicString& userName, const MBasicString& serverName,
                                                     bool* isAdmin);
  // Gives every entry of the server the statement that `obtain` makes for its user name
  // and password (the entry takes over the one reference obtain hands back). What
  // obtain raises passes on; the entries already renewed keep their new statement.
  static void renewStatements(
      const MBasicString& serverName,
      const std::function<kovSecAuthenticationStatement*(const MBasicString& userName, const MBasicString& password)>&
          obtain);
  static unsigned int size();
};

#endif
