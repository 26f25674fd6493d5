// Certificates, keys and nats-server configurations for tests of secure daemons, made
// once per test program with the openssl tool in a temporary folder (removed at exit);
// child processes use their parent's, which KOVQVSD_TEST_MATERIAL names.
#ifndef TESTS_SUPPORT_SECUREDAEMONMATERIAL_H
#define TESTS_SUPPORT_SECUREDAEMONMATERIAL_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kovqv.h"
#include "platform/kovqv/kovqvTransportTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace securedaemontest {

// The secrets; none may turn up in anything the tests capture.
const char kUser[] = "alice";
const char kPassword[] = "pw-7f3a9c1e-alice";
const char kToken[] = "tok-5b2e81d4-bus";
const char kKeyPassword[] = "kp-93c1aa08";
const char kP12Password[] = "p12-4d7e11f2";
const char* const kSecrets[] = {kPassword, kToken, kKeyPassword, kP12Password, "PRIVATE KEY"};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The openssl tool from an argument list; true when it exited with 0.
inline bool openssl(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char name[] = "openssl";
  argv.push_back(name);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = -1;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Certificates, keys and server configurations in a folder of their own:
//   ca       the test's authority: the daemons' and the good client's certificates
//   ca2      another authority: a daemon and a client no one here trusts
//   server   "localhost", by ca;  server2  "localhost", by ca2
//   client   by ca: as text with its key encrypted (client.txt), and as PKCS#12 (client.p12)
//   rogue    by ca2, as text with an unencrypted key (rogue.txt)
struct Material {
  std::string dir;
  std::string error;

  std::string path(const std::string& name) const { return dir + "/" + name; }

  bool make() {
    char tmpl[] = "/tmp/kovqvsd-test-XXXXXX";
    if (!mkdtemp(tmpl)) return fail("no temporary folder");
    dir = tmpl;
    made = true;
    writeAll(path("server.ext"), "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
    writeAll(path("client.ext"), "extendedKeyUsage=clientAuth\n");
    if (!authority("ca") || !authority("ca2")) return fail("cannot make the authorities");
    if (!issued("server", "ca", "server.ext") || !issued("server2", "ca2", "server.ext") ||
        !issued("client", "ca", "client.ext") || !issued("rogue", "ca2", "client.ext"))
      return fail("cannot make the certificates");
    if (!openssl({"pkey", "-in", path("client.key"), "-aes256", "-passout", std::string("pass:") + kKeyPassword,
                  "-out", path("client.enc")}) ||
        !openssl({"pkcs12", "-export", "-inkey", path("client.key"), "-in", path("client.pem"), "-certfile",
                  path("ca.pem"), "-passout", std::string("pass:") + kP12Password, "-out", path("client.p12")}))
      return fail("cannot make the client's key forms");
    writeAll(path("client.txt"), readAll(path("client.pem")) + readAll(path("client.enc")));
    writeAll(path("rogue.txt"), readAll(path("rogue.pem")) + readAll(path("rogue.key")));
    std::string tls = "tls {\n  cert_file: \"" + path("server.pem") + "\"\n  key_file: \"" + path("server.key") + "\"\n";
    writeAll(path("users.conf"), tls + "}\nauthorization {\n  users = [ { user: \"" + kUser + "\", password: \"" +
                                     kPassword + "\" } ]\n}\n");
    writeAll(path("token.conf"), tls + "}\nauthorization {\n  token: \"" + kToken + "\"\n}\n");
    writeAll(path("verify.conf"), tls + "  ca_file: \"" + path("ca.pem") + "\"\n  verify: true\n}\n");
    writeAll(path("other.conf"), "tls {\n  cert_file: \"" + path("server2.pem") + "\"\n  key_file: \"" +
                                     path("server2.key") + "\"\n}\n");
    return true;
  }
  ~Material() {
    if (made && !dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  bool made = false;  // this process made it, and removes it at exit

 private:
  bool fail(const char* why) {
    error = why;
    return false;
  }
  std::vector<std::string> newKey(const std::string& name) {
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path(name + ".key")};
  }
  bool authority(const std::string& name) {
    std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", "/CN=" + name, "-out", path(name + ".pem")};
    for (auto& a : newKey(name)) args.push_back(a);
    return openssl(args);
  }
  bool issued(const std::string& name, const std::string& ca, const std::string& ext) {
    std::vector<std::string> req = {"req", "-subj", "/CN=" + name, "-out", path(name + ".csr")};
    for (auto& a : newKey(name)) req.push_back(a);
    return openssl(req) && openssl({"x509", "-req", "-days", "2", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"),
                                    "-CAkey", path(ca + ".key"), "-CAcreateserial", "-extfile", path(ext), "-out",
                                    path(name + ".pem")});
  }
};

// Made once per test program; its children use the parent's, which the environment names.
inline const Material& material() {
  static Material m;
  static bool ready = [] {
    if (const char* dir = std::getenv("KOVQVSD_TEST_MATERIAL")) {
      m.dir = dir;
    } else if (m.make()) {
      m.made = true;
      setenv("KOVQVSD_TEST_MATERIAL", m.dir.c_str(), 1);
    }
    return true;
  }();
  (void)ready;
  return m;
}

// Each test opens the bus and closes it, which drops every credential set meanwhile. The
// network is used whatever the suite's KOVQV_TRANSPORT says, also by child processes.
class OpenBusWithMaterial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(material().error.empty()) << material().error;
    ASSERT_EQ(KOVQV_OK, kovqv_Open());
  }
  void TearDown() override { EXPECT_EQ(KOVQV_OK, kovqv_Close()); }
  ScopedEnv network{"KOVQV_TRANSPORT", nullptr};
};

}  // namespace securedaemontest

#endif
