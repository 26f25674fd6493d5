/*
 * Holds users, groups, access lists, user directories, instances and sessions in memory, and
 * answers questions about them. load reads a file and hands its text to parse, which fills the
 * tables from one entry per line. The lookups then walk those tables in order, and allowed builds
 * on findAcl and inGroup to decide access. The methods that set, rename or delete change the same
 * tables in place and do not write them back to the file.
 */
#include "SecurityData.h"

#include "OwnerOnlyFile.h"

#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

void addOnce(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// The object itself or one below it.
bool within(const std::string& candidate, const std::string& object, bool recurse, const std::string& delimiters) {
  if (candidate == object) return true;
  // The character right after the object must be a delimiter, so with "/" as delimiter "/a/b" is
  // below "/a" but "/ab" is not. The size check comes first so that candidate[object.size()] is a
  // real character.
  return recurse && !delimiters.empty() && candidate.size() > object.size() &&
         candidate.compare(0, object.size(), object) == 0 && delimiters.find(candidate[object.size()]) != std::string::npos;
}

}  // namespace

// An empty string means the digest failed; otherwise the result is 64 hex digits.
std::string hashPassword(const std::vector<unsigned char>& salt, const std::string& password) {
  std::vector<unsigned char> digest;
  return saltedSha256(salt, password, digest) ? hexText(digest) : std::string();
}


// Adds to what the tables already hold and stops at the first bad line. Entries are stored as they
// are read, so those above a bad line stay in the tables.
bool SecurityData::parse(const std::string& text, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Blank lines and comments are skipped but still counted, so the number in an error matches
    // the file. The empty test must come first, as w[0] needs a word.
    if (w.empty() || w[0][0] == '#') continue;
    const auto bad = [&](const char* why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    const std::string& kind = w[0];
    if (kind == "user") {
      User user;
      // Three words hold a PBKDF2 text for PasswordHash::parse; four hold the salt and digest of
      // the legacy form, whose line number goes into legacyLines.
      if (w.size() != 3 && w.size() != 4) return bad("a user takes a name and a password hash");
      user.name = w[1];
      if (w.size() == 3) {
        std::string why;
        if (!PasswordHash::parse(w[2], user.password, why)) return bad(why.c_str());
      } else {
        std::vector<unsigned char> salt, hash;
        if (!fromHexText(w[2], salt) || !fromHexText(w[3], hash) || hash.size() != 32) {
          return bad("the salt and the hash are hex bytes, the hash 32 of them");
        }
        user.password = PasswordHash::legacySha256(std::move(salt), std::move(hash));
        legacyLines.push_back(number);
      }
      userTable.push_back(user);
    } else if (kind == "group") {
      if (w.size() < 2) return bad("a group takes a name");
      groupTable.push_back(Group{w[1], std::vector<std::string>(w.begin() + 2, w.end())});
    } else if (kind == "acl") {
      if (w.size() < 3) return bad("an acl takes an object and an operation");
      Acl acl{w[1], w[2], {}, {}};
      for (size_t i = 3; i < w.size(); ++i) {
        // rfind from position 0 tests for a prefix. "principal:" has 10 characters, so
        // "principal:alice" gives "alice", and the size test refuses an empty name.
        if (w[i].rfind("principal:", 0) == 0 && w[i].size() > 10) {
          acl.principals.push_back(w[i].substr(10));
        } else if (w[i].rfind("group:", 0) == 0 && w[i].size() > 6) {
          acl.groups.push_back(w[i].substr(6));
        } else {
          return bad("an acl entry is principal:NAME or group:NAME");
        }
      }
      // Through setAcl, a later line for the same object and operation replaces the earlier one.
      setAcl(acl);
    } else if (kind == "userdir") {
      if (w.size() != 2) return bad("a userdir takes a name");
      addOnce(userDirTable, w[1]);
    } else if (kind == "instance") {
      if (w.size() != 3) return bad("an instance takes a name and a user directory");
      addInstance(w[1], w[2]);
    } else if (kind == "session") {
      if (w.size() < 2) return bad("a session takes an id");
      Session session{w[1], {}};
      for (size_t i = 2; i < w.size(); ++i) {
        const size_t equals = w[i].find('=');
        // Only the first equals sign splits: "a=b=c" gives the name "a" and the value "b=c". The
        // value may be empty, the name may not.
        if (equals == std::string::npos || equals == 0) return bad("a session variable is NAME=VALUE");
        session.variables.emplace_back(w[i].substr(0, equals), w[i].substr(equals + 1));
      }
      sessionTable.push_back(session);
    } else if (kind == "setACLFromParentNOOP") {
      if (w.size() != 2 || (w[1] != "0" && w[1] != "1")) return bad("setACLFromParentNOOP takes 0 or 1");
      setACLFromParentNOOP = w[1] == "1" ? 1 : 0;
    } else {
      return bad("unknown entry");
    }
  }
  return true;
}

bool SecurityData::hasUser(const std::string& name) const {
  return std::any_of(userTable.begin(), userTable.end(), [&](const User& user) { return user.name == name; });
}

bool SecurityData::checkPassword(const std::string& name, const std::string& password) const {
  for (const User& user : userTable) {
    // The first entry with the name decides; a later one with the same name is not tried.
    if (user.name == name) return user.password.matches(password);
  }
  return false;
}

// Several entries with the same group name act together as one group, since the search goes on
// after an entry without the user.
bool SecurityData::inGroup(const std::string& user, const std::string& group) const {
  for (const Group& entry : groupTable) {
    if (entry.name == group &&
        std::find(entry.members.begin(), entry.members.end(), user) != entry.members.end()) {
      return true;
    }
  }
  return false;
}

// The pointer leads into aclTable, so use it before anything adds or removes entries. It is null
// when no entry fits.
const SecurityData::Acl* SecurityData::findAcl(const std::string& object, const std::string& operation) const {
  for (const Acl& acl : aclTable) {
    if (acl.object == object && acl.operation == operation) return &acl;
  }
  return nullptr;
}

// The nearest entry decides: the object itself is tried first, then its parents, and once an entry
// is found those above it are not asked. With "/" as delimiter, "/a/b/c" is followed by "/a/b",
// "/a" and "/". Without an entry on the way the answer is no.
bool SecurityData::allowed(const std::string& user, const std::string& object, const std::string& operation,
                           const std::string& delimiters) const {
  std::string at = object;
  for (;;) {
    const Acl* acl = findAcl(at, operation);
    if (acl != nullptr) {
      if (std::find(acl->principals.begin(), acl->principals.end(), user) != acl->principals.end()) return true;
      return std::any_of(acl->groups.begin(), acl->groups.end(),
                         [&](const std::string& group) { return inGroup(user, group); });
    }
    // The parent: up to the last delimiter; a leading delimiter alone is the root.
    if (delimiters.empty() || at.size() <= 1) return false;
    // The size test above keeps at.size() - 2 from wrapping. Starting before the last character
    // makes each parent shorter than its child, so the loop ends.
    const size_t last = at.find_last_of(delimiters, at.size() - 2);
    if (last == std::string::npos) return false;
    at = at.substr(0, last == 0 ? 1 : last);
  }
}

bool SecurityData::sessionMatches(const std::vector<std::pair<std::string, std::string>>& pairs) const {
  // all_of is true for an empty list, so without this test any session would match a request with
  // no pairs.
  if (pairs.empty()) return false;
  // One session must hold all the pairs; they may not be gathered from several.
  return std::any_of(sessionTable.begin(), sessionTable.end(), [&](const Session& session) {
    return std::all_of(pairs.begin(), pairs.end(), [&](const std::pair<std::string, std::string>& pair) {
      return std::find(session.variables.begin(), session.variables.end(), pair) != session.variables.end();
    });
  });
}

void SecurityData::setAcl(const Acl& acl) {
  for (Acl& entry : aclTable) {
    if (entry.object == acl.object && entry.operation == acl.operation) {
      // The whole entry is replaced; principals and groups of the old one are not merged in.
      entry = acl;
      return;
    }
  }
  aclTable.push_back(acl);
}

// Removes the entries of every operation on the object, and with recurse those below it. The count
// lets the caller tell that nothing was there.
size_t SecurityData::deleteResource(const std::string& object, bool recurse, const std::string& delimiters) {
  const size_t before = aclTable.size();
  aclTable.erase(std::remove_if(aclTable.begin(), aclTable.end(),
                                [&](const Acl& acl) { return within(acl.object, object, recurse, delimiters); }),
                 aclTable.end());
  return before - aclTable.size();
}

size_t SecurityData::renameResource(const std::string& object, const std::string& newObject, bool recurse,
                                    const std::string& delimiters) {
  size_t renamed = 0;
  for (Acl& acl : aclTable) {
    if (!within(acl.object, object, recurse, delimiters)) continue;
    // Only the front is exchanged: renaming "/a" to "/x" turns "/a/b" into "/x" + "/b". For the
    // object itself the rest is empty.
    acl.object = newObject + acl.object.substr(object.size());
    ++renamed;
  }
  return renamed;
}

std::vector<std::string> SecurityData::resources() const {
  std::vector<std::string> list;
  for (const Acl& acl : aclTable) addOnce(list, acl.object);
  return list;
}

std::vector<std::string> SecurityData::users() const {
  std::vector<std::string> list;
  for (const User& user : userTable) list.push_back(user.name);
  return list;
}

std::vector<std::string> SecurityData::userDirectories() const {
  std::vector<std::string> list = userDirTable;
  for (const Instance& instance : instanceTable) addOnce(list, instance.userDir);
  return list;
}

std::vector<std::string> SecurityData::sessionVariableNames() const {
  std::vector<std::string> list;
  for (const Session& session : sessionTable) {
    for (const auto& variable : session.variables) addOnce(list, variable.first);
  }
  return list;
}

bool SecurityData::addInstance(const std::string& name, const std::string& userDir) {
  for (Instance& instance : instanceTable) {
    if (instance.name == name) return false;
  }
  instanceTable.push_back(Instance{name, userDir});
  return true;
}

bool SecurityData::deleteInstance(const std::string& name) {
  for (auto it = instanceTable.begin(); it != instanceTable.end(); ++it) {
    if (it->name == name) {
      instanceTable.erase(it);
      return true;
    }
  }
  return false;
}

bool SecurityData::renameInstance(const std::string& oldName, const std::string& newName) {
  // The new name must be free before anything changes, so names stay unique. Renaming an instance
  // to its own name is therefore refused too.
  for (const Instance& instance : instanceTable) {
    if (instance.name == newName) return false;
  }
  for (Instance& instance : instanceTable) {
    if (instance.name == oldName) {
      instance.name = newName;
      return true;
    }
  }
  return false;
}

bool SecurityData::load(const std::string& path, std::string& error) {
  std::string text;
  if (!readOwnerOnlyFile(path, text, error)) return false;
  if (!parse(text, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}
