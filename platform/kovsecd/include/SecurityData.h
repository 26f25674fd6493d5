// The tables the security service answers from, read from its data file, and the
// decisions made over them. One line per entry, blank lines and lines beginning with '#'
// ignored, words separated by blanks:
//
//   user NAME HASH               HASH: pbkdf2-sha256:ITERATIONS:SALT:HASH (PasswordHash.h)
//   user NAME SALT HASH          the old form, still read: SALT hex bytes, HASH the hex
//                                SHA-256 of the salt bytes followed by the password
//   group NAME MEMBER...         principals of the group
//   acl OBJECT OPERATION ENTRY...  ENTRY: principal:NAME or group:NAME, in order
//   userdir NAME                 a user directory
//   instance NAME USERDIR        a security-policy instance and its user directory
//   session ID NAME=VALUE...     an HTTP session and its variables
//   setACLFromParentNOOP 0|1     what "init" answers
//
// Management requests change the tables in memory only.
#ifndef KOVSECD_SECURITYDATA_H
#define KOVSECD_SECURITYDATA_H

#include "PasswordHash.h"

#include <string>
#include <utility>
#include <vector>

class SecurityData {
 public:
  struct Acl {
    std::string object;
    std::string operation;
    std::vector<std::string> principals;
    std::vector<std::string> groups;
  };

  // false with a reason naming the line when the text is not a data file.
  bool parse(const std::string& text, std::string& error);
  // Reads and parses the file at path, which holds password hashes and so must be
  // readable by its owner only; false with a reason naming the file.
  bool load(const std::string& path, std::string& error);
  // The lines of users whose password is in the old form, in order.
  const std::vector<size_t>& legacyPasswordLines() const { return legacyLines; }

  // The password is right for the user (compared in constant time).
  bool checkPassword(const std::string& user, const std::string& password) const;
  bool hasUser(const std::string& user) const;
  // The nearest access-control list of (object, operation), walking up along the
  // delimiters, allows the user directly or through a group.
  bool allowed(const std::string& user, const std::string& object, const std::string& operation,
               const std::string& delimiters) const;
  // The HTTP session whose variables hold every pair.
  bool sessionMatches(const std::vector<std::pair<std::string, std::string>>& pairs) const;

  const Acl* findAcl(const std::string& object, const std::string& operation) const;
  void setAcl(const Acl& acl);
  // Every list of the object, and with `recurse` of the objects below it; the count.
  size_t deleteResource(const std::string& object, bool recurse, const std::string& delimiters);
  size_t renameResource(const std::string& object, const std::string& newObject, bool recurse,
                        const std::string& delimiters);
  std::vector<std::string> resources() const;
  std::vector<std::string> users() const;
  std::vector<std::string> userDirectories() const;
  std::vector<std::string> sessionVariableNames() const;

  bool addInstance(const std::string& name, const std::string& userDir);
  bool deleteInstance(const std::string& name);
  bool renameInstance(const std::string& oldName, const std::string& newName);

  int setACLFromParentNOOP = 0;

 private:
  struct User {
    std::string name;
    PasswordHash password;
  };
  struct Group {
    std::string name;
    std::vector<std::string> members;
  };
  struct Session {
    std::string id;
    std::vector<std::pair<std::string, std::string>> variables;
  };
  struct Instance {
    std::string name;
    std::string userDir;
  };

  bool inGroup(const std::string& user, const std::string& group) const;

  std::vector<User> userTable;
  std::vector<Group> groupTable;
  std::vector<Acl> aclTable;
  std::vector<std::string> userDirTable;
  std::vector<Instance> instanceTable;
  std::vector<Session> sessionTable;
  std::vector<size_t> legacyLines;
};

// Hex text of the salted SHA-256, as data files of the old form hold it.
std::string hashPassword(const std::vector<unsigned char>& salt, const std::string& password);


#endif
