// Our security service (kovsecd) as a child process on a nats-server of the test's own,
// answering from a data file the test writes (mode 0600), stopped by pid (SIGKILL after
// a bound, also when the test fails). It can be made silent (its silence file) and
// restarted, which puts it on a new inbox.
#ifndef TESTS_KOVSEC_SECURITYSERVICESUPPORT_H
#define TESTS_KOVSEC_SECURITYSERVICESUPPORT_H

#include "SecurityData.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The security service is another process: the bus names its daemon (the test
// programs' in-process choice is dropped), and nothing starts a daemon of its own.
inline void useNamedDaemons() {
  unsetenv("KOVQV_TRANSPORT");
  setenv("KOVQV_NO_AUTOSTART", "1", 1);
}

// A data-file line for a user with this password (hashed at the least iteration count,
// for the tests' sake).
inline std::string userLine(const std::string& name, const std::string& password) {
  return "user " + name + " " + PasswordHash::make(password, PasswordHash::kMinimumIterations) + "\n";
}

// The same in the old form (salt "0a1b2c3d"), which the service still reads and checks
// at once: for the tests that time requests in milliseconds.
inline std::string quickUserLine(const std::string& name, const std::string& password) {
  const std::vector<unsigned char> salt = {0x0a, 0x1b, 0x2c, 0x3d};
  return "user " + name + " 0a1b2c3d " + hashPassword(salt, password) + "\n";
}

// alice may read /repo and everything below it, bob (an editor) /repo/private only.
inline std::string standardData(int setACLFromParentNOOP = 0) {
  return "# users\n" + quickUserLine("alice", "wonderland") + quickUserLine("bob", "builder") +
         "group editors bob\n"
         "acl /repo read principal:alice\n"
         "acl /repo/private read group:editors\n"
         "userdir ldap\n"
         "instance repoA files\n"
         "session S1 JSESSIONID=abc123 user=alice\n"
         "setACLFromParentNOOP " +
         std::to_string(setACLFromParentNOOP) + "\n";
}

class SecurityServiceProcess {
 public:
  // Starts the service on the daemon with the data; check ok().
  SecurityServiceProcess(const std::string& daemon, const std::string& data, std::vector<std::string> extra = {})
      : m_daemon(daemon), m_extra(std::move(extra)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovsecd-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
      m_error = "no scratch folder";
      return;
    }
    m_folder = pattern;
    const std::string file = m_folder + "/data";
    std::ofstream(file) << data;
    chmod(file.c_str(), 0600);
    start();
  }
  ~SecurityServiceProcess() {
    stop();
    keepServerLogs(m_folder, "kovsecd");
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  SecurityServiceProcess(const SecurityServiceProcess&) = delete;
  SecurityServiceProcess& operator=(const SecurityServiceProcess&) = delete;

  bool ok() const { return m_error.empty(); }
  std::string error() const { return m_error + "\n--- stderr:\n" + readWholeFile(m_folder + "/stderr"); }
  std::string errors() const { return readWholeFile(m_folder + "/stderr"); }

  // While silent the service answers nothing, probes included.
  void setSilent(bool silent) {
    const std::string file = m_folder + "/silence";
    if (silent) {
      std::ofstream(file) << "quiet\n";
    } else {
      std::filesystem::remove(file);
    }
  }
  // A new process: a new inbox, the tables as the data file has them.
  bool restart() {
    stop();
    m_error.clear();
    start();
    return ok();
  }
  // SIGTERM, then SIGKILL after a bound; the exit status (-1 killed).
  int stop() {
    if (m_pid > 0) m_status = stopServerProcess(m_pid);
    return m_status;
  }

 private:
  void start() {
    std::vector<std::string> args{KOVSECD_PATH, "--daemon", m_daemon, "--data", m_folder + "/data",
                                  "--allow-built-in-secrets", "--test-switches", "--silence-file",
                                  m_folder + "/silence"};
    args.insert(args.end(), m_extra.begin(), m_extra.end());
    // The service names its daemon; the test program's choice of transport is not its own.
    ChildEnvironment environment("KOVQV_TRANSPORT=");
    m_error = startServerProcess(args, m_folder + "/stdout", m_folder + "/stderr", m_pid, nullptr, environment.get());
  }

  std::string m_daemon;
  std::vector<std::string> m_extra;
  std::string m_folder;
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_error;
};

#endif
