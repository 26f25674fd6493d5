// The operations the in-memory server leaves to its file-backed subclasses, supplied for
// tests: the instance lock as a real lock file written with the lock record, its
// validation against that file, and a persistent commit that only commits the cache. The
// clock is the test's own when set. And a security context whose principals answer
// authorisations from a rule of the test.
#ifndef TESTS_REPO_LOCALSERVERDOUBLES_H
#define TESTS_REPO_LOCALSERVERDOUBLES_H

#include "kovsec/KovsecDoubles.h"
#include "repo/CachedRepoServer.h"
#include "repo/InstanceLockInfo.h"
#include "repo/RepoException.h"

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class TestRepoServer : public CachedRepoServer {
 public:
  TestRepoServer(const MBasicString& name, const std::string& lockPath) : CachedRepoServer(name), lockPath(lockPath) {
    // As the stream server does: committed records keep their data.
    m_copyWithData = 1;
  }

  long commitPersistentStore(KovRepoCommitData& record, unsigned char holdLockOnNodes) override {
    if (!storeFailure.empty()) throw OperationFailedException(storeFailure.c_str());
    return commitCache(record, holdLockOnNodes);
  }

  void lockInstance(int mode) override {
    ++lockCalls;
    const InstanceLockInfo* held = getInstanceLockInfo();
    if (held != nullptr) {
      // Ours already: only a new owner changes the record.
      if (held->getLocker() != getInstanceOwner()) write();
      return;
    }
    if (access(lockPath.c_str(), F_OK) == 0) {
      std::unique_ptr<InstanceLockInfo> other(InstanceLockInfo::fromStream(lockPath.c_str()));
      const bool sameOwner = other->getLocker() == getInstanceOwner();
      if (mode == 1 || (mode == 2 && !sameOwner)) throw InstanceLockedException(*other);
    }
    write();
  }

  void unlockInstance() override {
    unlink(lockPath.c_str());
    setInstanceLockInfo(nullptr);
  }

  void validateInstanceLock() override {
    const InstanceLockInfo* held = getInstanceLockInfo();
    if (held == nullptr) return;
    std::unique_ptr<InstanceLockInfo> onDisk(InstanceLockInfo::fromStream(lockPath.c_str()));
    if (onDisk->getLocker() != held->getLocker() || onDisk->getLockTime() != held->getLockTime()) {
      throw RepoException("instance lock lost");
    }
  }

  long currentTime() const override { return clock != 0 ? clock : CachedRepoServer::currentTime(); }

  std::string lockPath;
  std::string storeFailure;
  long clock = 0;
  int lockCalls = 0;

 private:
  void write() {
    InstanceLockInfo info(getInstanceName(), getInstanceOwner(), currentTime());
    info.toStream(lockPath.c_str());
    setInstanceLockInfo(&info);
  }
};

// A principal that asks its context's rule: 2 granted, 3 refused, anything else a failure.
class RulePrincipal;

class RuleContext : public TestContext {
 public:
  using Rule = std::function<int(const std::string& principal, const std::string& resource, const std::string& privilege)>;
  explicit RuleContext(Rule rule) : rule(std::move(rule)) {}

  kovSecPrincipal* newkovSecPrincipal(const char* name, kovSecAuthenticationStatement* statement) override;

  Rule rule;
  std::vector<std::string> asked;  // "principal resource privilege" of every request
};

class RulePrincipal : public FakePrincipal {
 public:
  RulePrincipal(const char* name, kovSecAuthenticationStatement* statement, RuleContext& context)
      : FakePrincipal(name, statement), context(context) {}
  kovSecStatus authorize(const MList<kovSecResource*>& resources, kovSecCallback*, const void*, unsigned int,
                         char*) override {
    kovSecStatus status = 2;
    for (MList<kovSecResource*>::iterator it = resources.begin(); it != resources.end(); ++it) {
      const std::string principal = getName();
      context.asked.push_back(principal + " " + (*it)->getObject() + " " + (*it)->getOperation());
      const int answer = context.rule(principal, (*it)->getObject(), (*it)->getOperation());
      if (answer != 2) status = answer;
    }
    return status;
  }

 private:
  RuleContext& context;
};

inline kovSecPrincipal* RuleContext::newkovSecPrincipal(const char* name, kovSecAuthenticationStatement* statement) {
  return new RulePrincipal(name, statement, *this);
}

#endif
