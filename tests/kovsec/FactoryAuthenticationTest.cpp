// The repository factory signing a user in with the security service itself, through the
// security context, against our service in another process.
#include "SecurityServiceSupport.h"
#include "kovqv.h"
#include "kovsec/kovSecStatement.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class FactoryAuthenticationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { useNamedDaemons(); }
  void SetUp() override {
    m_nats.reset(new NatsTestServer);
    ASSERT_TRUE(m_nats->ok()) << m_nats->error();
    // The factory probes its discovery subject + ".security": the service's default.
    m_service.reset(new SecurityServiceProcess(m_nats->url(), standardData()));
    ASSERT_TRUE(m_service->ok()) << m_service->error();
    KovRepoInstanceInfo settings;
    settings.setProperty(KovRepoFactory::SECURITY_USE_WQE, "false");
    settings.setProperty(KovRepoFactory::QV_DAEMON, m_nats->url().c_str());
    m_factory.reset(KovRepoFactory::create(&settings));
    m_server.setProperty(KovRepoServerInfo::SERVER_NAME, "repoServer");
    m_server.setProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, "true");
  }
  void TearDown() override {
    m_factory.reset();
    m_service.reset();
    m_nats.reset();
  }

  std::unique_ptr<NatsTestServer> m_nats;
  std::unique_ptr<SecurityServiceProcess> m_service;
  std::unique_ptr<KovRepoFactory> m_factory;
  KovRepoServerInfo m_server;
};

TEST_F(FactoryAuthenticationTest, TheServiceGivesTheStatementOrRefusesTheUser) {
  kovSecAuthenticationStatement* statement =
      static_cast<kovSecAuthenticationStatement*>(m_factory->validateAuth("alice", "wonderland", m_server));
  ASSERT_NE(nullptr, statement);
  EXPECT_STREQ("alice", statement->getPrincipalName());
  statement->release();

  // The context made for the first user serves the next one.
  statement = static_cast<kovSecAuthenticationStatement*>(m_factory->validateAuth("bob", "builder", m_server));
  ASSERT_NE(nullptr, statement);
  EXPECT_STREQ("bob", statement->getPrincipalName());
  statement->release();

  try {
    m_factory->validateAuth("alice", "wrong", m_server);
    FAIL() << "a wrong password was accepted";
  } catch (const RepoSecurityException& refused) {
    EXPECT_STREQ("Invalid user or Password, can't connect to repository", refused.getMessage().c_str());
  }
}

}  // namespace
