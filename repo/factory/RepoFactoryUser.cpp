/*
 * Keeps a process-wide list of signed-in users, with one entry per pair of user name and server
 * name. Each entry holds a password and a counted reference to an authentication statement.
 * Signing in adds or updates an entry, renewal replaces the statements of one server by means of
 * the stored names and passwords, and the lookups walk the list from its oldest entry. The list is
 * touched under its one lock, and a statement handed out by a lookup carries a reference that the
 * caller must release.
 */
#include "repo/RepoFactoryUser.h"

#include "KovUtil/MList.h"
#include "kovsec/kovSecStatement.h"

#include <mutex>

namespace {

void wipe(MBasicString& text) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeros as dead stores
  // before the text is replaced.
  volatile char* bytes = const_cast<char*>(text.c_str());
  for (unsigned int i = 0; i < text.length(); ++i) bytes[i] = 0;
  text = "";
}

// mFactoryUsers with its lock; entries stay until the library is unloaded.
class FactoryUsers {
 public:
  ~FactoryUsers() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (RepoFactoryUser* user : users) delete user;
    users.clear();
  }

  // Recursive because renewStatements calls its callback with the lock held, and that callback may
  // come back into these functions on the same thread.
  std::recursive_mutex lock;
  MList<RepoFactoryUser*> users;  // guarded by lock
};

FactoryUsers& factoryUsers() {
  // Built on first use, after the string pools it relies on, so it goes before them.
  static FactoryUsers instance;
  return instance;
}

// The statement of the first entry that `matches`, with a reference for the caller.
kovSecAuthenticationStatement* firstStatement(const std::function<bool(const RepoFactoryUser&)>& matches,
                                              bool* isAdmin) {
  FactoryUsers& all = factoryUsers();
  std::lock_guard<std::recursive_mutex> hold(all.lock);
  for (RepoFactoryUser* user : all.users) {
    if (matches(*user)) {
      if (isAdmin != nullptr) *isAdmin = user->isAdmin;
      kovSecBaseObject::reference(user->statement);
      return user->statement;
    }
  }
  if (isAdmin != nullptr) *isAdmin = false;
  return nullptr;
}

}  // namespace

RepoFactoryUser::~RepoFactoryUser() {
  wipe(password);
  setStatement(nullptr);
}

void RepoFactoryUser::setPassword(const MBasicString& newPassword) {
  wipe(password);
  password = newPassword;
}

void RepoFactoryUser::setStatement(kovSecAuthenticationStatement* newStatement) {
  // Taking the new reference before releasing the old one keeps a statement alive when it is set
  // again on the same entry.
  kovSecBaseObject::reference(newStatement);
  kovSecBaseObject::release(statement);
  statement = newStatement;
}

void RepoFactoryUsers::signIn(const MBasicString& userName, const MBasicString& password,
                              const MBasicString& serverName, kovSecAuthenticationStatement* statement, bool isAdmin) {
  FactoryUsers& all = factoryUsers();
  std::lock_guard<std::recursive_mutex> hold(all.lock);
  for (RepoFactoryUser* user : all.users) {
    if (user->userName == userName && user->serverName == serverName) {
      // An entry that is updated keeps its place in the list, and lastStatement goes by that
      // place, not by the time of the latest sign-in.
      user->setStatement(statement);
      user->setPassword(password);
      user->isAdmin = isAdmin;
      return;
    }
  }
  RepoFactoryUser* user = new RepoFactoryUser();
  try {
    user->userName = userName;
    user->setPassword(password);
    user->serverName = serverName;
    user->isAdmin = isAdmin;
    user->setStatement(statement);
    // The list owns the entry only once this succeeds; on an earlier throw the handler deletes it,
    // which also wipes the password and releases the statement.
    all.users.append(user);
  } catch (...) {
    delete user;
    throw;
  }
}

kovSecAuthenticationStatement* RepoFactoryUsers::getStatement(const MBasicString& serverName, bool* isAdmin) {
  return firstStatement([&](const RepoFactoryUser& user) { return user.serverName == serverName; }, isAdmin);
}

kovSecAuthenticationStatement* RepoFactoryUsers::lastStatement(const MBasicString& serverName, bool* isAdmin) {
  FactoryUsers& all = factoryUsers();
  std::lock_guard<std::recursive_mutex> hold(all.lock);
  RepoFactoryUser* last = nullptr;
  for (RepoFactoryUser* user : all.users) {
    if (user->serverName == serverName) last = user;
  }
  if (isAdmin != nullptr) *isAdmin = last != nullptr && last->isAdmin;
  if (last == nullptr) return nullptr;
  kovSecBaseObject::reference(last->statement);
  return last->statement;
}

kovSecAuthenticationStatement* RepoFactoryUsers::getStatement(const MBasicString& userName,
                                                              const MBasicString& serverName, bool* isAdmin) {
  return firstStatement(
      [&](const RepoFactoryUser& user) { return user.userName == userName && user.serverName == serverName; },
      isAdmin);
}

void RepoFactoryUsers::renewStatements(
    const MBasicString& serverName,
    const std::function<kovSecAuthenticationStatement*(const MBasicString&, const MBasicString&)>& obtain) {
  FactoryUsers& all = factoryUsers();
  std::lock_guard<std::recursive_mutex> hold(all.lock);
  for (RepoFactoryUser* user : all.users) {
    if (user->serverName != serverName) continue;
    kovSecAuthenticationStatement* renewed = obtain(user->userName, user->password);
    user->setStatement(renewed);
    // The entry took its own reference, so the one that came with the obtained statement is given
    // back here. A null result replaces the old statement too.
    kovSecBaseObject::release(renewed);
  }
}

unsigned int RepoFactoryUsers::size() {
  FactoryUsers& all = factoryUsers();
  std::lock_guard<std::recursive_mutex> hold(all.lock);
  return all.users.size();
}
