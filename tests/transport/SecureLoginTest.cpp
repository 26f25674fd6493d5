// The secure-daemon login of a bus session, against nats-servers with TLS and
// authorisation on free loopback ports: with our secure-daemon library on the search path
// (SecureLogin) and with none (SecureLoginNoLibrary).
#include "KovUtil/MErrorCodes.h"
#include "app/MApp.h"
#include "kovqv.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "platform/kovqv/kovqvTransportTestSupport.h"
#include "support/RaisedBy.h"
#include "support/SecureDaemonMaterial.h"
#include "transport/MQVSD_LibMgr.h"
#include "transport/MQvSessionImpl.h"
#include "transport/MQvSslConnectionSpec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace securedaemontest;
using testsupport::raisedBy;

// An application that is never started: only its login data is asked for.
class LoginApp : public MApp {
 public:
  void onInitialization() override {}
  void onTermination() override {}
};

std::string daemonAt(int port) { return "ssl:localhost:" + std::to_string(port); }

class SecureLogin : public OpenBusWithMaterial {
 protected:
  void reopen() {
    ASSERT_EQ(KOVQV_OK, kovqv_Close());
    ASSERT_EQ(KOVQV_OK, kovqv_Open());
  }
  // A session of `app` on `daemon`; its handles are the facade's to destroy, so here.
  static void openSession(MApp& app, const std::string& daemon) {
    MQvSessionImpl session(&app, "secure", "secure", "", daemon.c_str());
    EXPECT_NE(0u, session.getKovqvTransport());
    kovqvTransport_Destroy(session.getKovqvTransport());
    kovqvQueue_DestroyEx(session.getKovqvQueue(), nullptr, nullptr);
  }
};
using SecureLoginNoLibrary = SecureLogin;

std::unique_ptr<MQvSslConnectionSpec> userLogin(const std::string& daemon, const char* password) {
  return std::make_unique<MQvSslConnectionSpec>(daemon.c_str(), "", "", kUser, password);
}

std::unique_ptr<MQvSslConnectionSpec> certificateLogin(const std::string& daemon, const char* file,
                                                       const char* password, bool binary) {
  return std::make_unique<MQvSslConnectionSpec>(daemon.c_str(), "", "", material().path(file).c_str(), password,
                                                binary ? 1 : 0);
}

}  // namespace

TEST_F(SecureLogin, EachIdentityTypeLogsInOnlyForItsOwnDaemon) {
  struct Case {
    const char* what;
    const char* conf;
    std::function<std::unique_ptr<MQvSslConnectionSpec>(const std::string&)> login;
  } cases[] = {
      {"user name and password", "users.conf", [](const std::string& d) { return userLogin(d, kPassword); }},
      {"certificate as text", "verify.conf",
       [](const std::string& d) { return certificateLogin(d, "client.txt", kKeyPassword, false); }},
      {"certificate as bytes", "verify.conf",
       [](const std::string& d) { return certificateLogin(d, "client.p12", kP12Password, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NatsTestServer server({"-c", material().path(c.conf)});
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string daemon = daemonAt(server.port());
    const std::string ca = readAll(material().path("ca.pem"));

    // Login data for another daemon: no login, so this daemon refuses the session.
    reopen();
    ASSERT_EQ(KOVQV_OK, MQVSD_LibMgr::s_kovqvSecureDaemon_SetDaemonCert(daemon.c_str(), ca.c_str()));
    std::unique_ptr<MQvSslConnectionSpec> elsewhere = c.login(daemonAt(server.port() + 1));
    LoginApp other;
    other.setQvSslSpec(elsewhere.get());
    const MException refused = raisedBy([&] { openSession(other, daemon); });
    EXPECT_TRUE(refused.isCode(M_ERR_QV));
    // The status text, then the bus layer's words on the daemon that refused.
    EXPECT_EQ(0, std::string(refused.getDescription(0).c_str())
                     .rfind(std::string("QV Error: Failed to create transport for session: session secure : ") +
                                kovqvStatus_GetText(KOVQV_NOT_PERMITTED) + " : ",
                            0))
        << refused.getDescription(0).c_str();

    // Login data for this daemon: the session logs in and comes into being.
    reopen();
    ASSERT_EQ(KOVQV_OK, MQVSD_LibMgr::s_kovqvSecureDaemon_SetDaemonCert(daemon.c_str(), ca.c_str()));
    std::unique_ptr<MQvSslConnectionSpec> own = c.login(daemon);
    LoginApp app;
    app.setQvSslSpec(own.get());
    openSession(app, daemon);
    openSession(app, daemon);  // a second session logs in again with the same data
  }
}

TEST_F(SecureLogin, RefusedCredentialsFailTheSessionWithTheirStep) {
  NatsTestServer users({"-c", material().path("users.conf")});
  NatsTestServer verify({"-c", material().path("verify.conf")});
  ASSERT_TRUE(users.ok()) << users.error();
  ASSERT_TRUE(verify.ok()) << verify.error();
  const std::string ca = readAll(material().path("ca.pem"));
  for (int port : {users.port(), verify.port()}) {
    ASSERT_EQ(KOVQV_OK, MQVSD_LibMgr::s_kovqvSecureDaemon_SetDaemonCert(daemonAt(port).c_str(), ca.c_str()));
  }

  // A wrong password is the daemon's to refuse: the transport cannot be created.
  std::unique_ptr<MQvSslConnectionSpec> wrongPassword = userLogin(daemonAt(users.port()), "pw-wrong");
  LoginApp app;
  app.setQvSslSpec(wrongPassword.get());
  const MException notPermitted = raisedBy([&] { openSession(app, daemonAt(users.port())); });
  EXPECT_TRUE(notPermitted.isCode(M_ERR_QV));
  EXPECT_EQ(0, std::string(notPermitted.getDescription(0).c_str())
                   .rfind(std::string("QV Error: Failed to create transport for session: session secure : ") +
                              kovqvStatus_GetText(KOVQV_NOT_PERMITTED) + " : ",
                          0))
      << notPermitted.getDescription(0).c_str();

  // A wrong key password is the library's to refuse, before any transport.
  for (bool binary : {false, true}) {
    std::unique_ptr<MQvSslConnectionSpec> wrongKey = certificateLogin(
        daemonAt(verify.port()), binary ? "client.p12" : "client.txt", "kp-wrong", binary);
    app.setQvSslSpec(wrongKey.get());
    const MException refused = raisedBy([&] { openSession(app, daemonAt(verify.port())); });
    EXPECT_TRUE(refused.isCode(M_ERR_QV));
    const std::string text = refused.getDescription(0).c_str();
    EXPECT_EQ(0u, text.find("QV Error: Failed to set user certificate: session secure : ")) << text;
    for (const char* secret : kSecrets) EXPECT_EQ(std::string::npos, text.find(secret)) << text;
  }
  app.setQvSslSpec(nullptr);
}

TEST_F(SecureLoginNoLibrary, OnlyAMatchingSessionNeedsTheLibrary) {
  NatsTestServer plain;
  ASSERT_TRUE(plain.ok()) << plain.error();
  std::unique_ptr<MQvSslConnectionSpec> login = userLogin("ssl:localhost:1", kPassword);
  LoginApp app;
  app.setQvSslSpec(login.get());
  const MException missing = raisedBy([&] { openSession(app, "ssl:localhost:1"); });
  EXPECT_TRUE(missing.isCode(M_ERR_QVTX_DLL_NOT_LOADED)) << missing.toString().c_str();
  // A session on another daemon does not touch the library.
  openSession(app, "tcp:127.0.0.1:" + std::to_string(plain.port()));
  app.setQvSslSpec(nullptr);
}
