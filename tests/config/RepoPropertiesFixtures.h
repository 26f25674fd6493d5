// Repository properties over the cached client of a local instance: a back-end that
// counts requests and fails on demand, a registry over a client the test opened, and the
// instance most tests read.
#ifndef TESTS_CONFIG_REPOPROPERTIESFIXTURES_H
#define TESTS_CONFIG_REPOPROPERTIESFIXTURES_H

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "config/MPropertiesRegistry.h"
#include "config/MRepositoryBaseConnection.h"
#include "repo/ClientFixtures.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// A back-end whose node fetches fail on demand.
class FailingServer : public TestServer {
 public:
  FailingServer() : TestServer("inst") {}
  MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData, void* statement) override {
    if (refuse) throw RepoSecurityException("credentials refused");
    if (fail) throw OperationFailedException("back-end down");
    return TestServer::fetchNodes(ids, withData, statement);
  }
  // The requests that read the instance.
  int reads() { return calls("fetchSkeleton") + calls("fetchNodes") + calls("fetchRefIds"); }

  bool refuse = false;
  bool fail = false;
};

// A connection over a client the test opened; it owns the client.
class AdoptedConnection : public MRepositoryBaseConnection {
 public:
  explicit AdoptedConnection(KovRepoClient* client) { m_pClient = client; }
};

// A registry over such a connection, as one opened from a URL would be.
class AdoptingRegistry : public MPropertiesRegistry {
 public:
  explicit AdoptingRegistry(KovRepoClient* client) {
    m_pConnection = new AdoptedConnection(client);
    m_connectionName = m_pConnection->getRepositoryName();
  }
};

// Raised MException as "<code>|<description>"; "none" when nothing is raised.
inline std::string raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const MException& e) {
    return str(e.getErrorCode()) + "|" + str(e.getDescription(0));
  }
  return "none";
}

inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty instance file <folder>/<name>.dat.
inline void makeInstanceFile(const std::string& folder, const char* name) {
  FileRepoServer created(folder.c_str(), name, Server::BIN);
  KovRepoInstanceInfo info;
  created.initInstanceInfo(info);
  created.write();
}

inline std::string code(const std::string& raisedText) { return raisedText.substr(0, raisedText.find('|')); }

// An instance committed by a writer that has gone, and a registry over a fresh client
// of it whose requests the back-end counts.
class RepoPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = new FailingServer();
    MemoryClient writer(server, true);
    writer.setUser(gn("/writer"));
    fill(writer);
    writer.commit();
    registry = new AdoptingRegistry(new MemoryClient(server));
    registry->getConnection()->setUser(gn("/app"));
  }
  void TearDown() override { delete registry; }

  // What the instance holds; tests override it.
  virtual void fill(KovRepoClient& writer) = 0;

  FailingServer* server = nullptr;  // owned by the registry's client
  MPropertiesRegistry* registry = nullptr;
};

#endif
