// Our security service (kovsecd) as a child process on a nats-server of the test's own,
// answering from a data file the test writes (mode 0600), stopped by pid (SIGKILL after
// a bound, also when the test fails). It can be made silent (its silence file) and
// restarted, which puts it on a new inbox.
#ifndef TESTS_KOVSEC_SECURITYSERVICESUPPORT_H
#define TESTS_KOVSEC_SECURITYSERVICESUPPORT_H

#include "SecurityData.h"
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A data-file line for a user with this password (salt "0a1b2c3d").
inline std::string userLine(const std::string& name, const std::string& password) {
  const std::vector<unsigned char> salt = {0x0a, 0x1b, 0x2c, 0x3d};
  return "user " + name + " 0a1b2c3d " + hashPassword(salt, password) + "\n";
}

// alice may read /repo and everything below it, bob (an editor) /repo/private only.
inline std::string standardData(int setACLFromParentNOOP = 0) {
  return "# users\n" + userLine("alice", "wonderland") + userLine("bob", "builder") +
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
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  SecurityServiceProcess(const SecurityServiceProcess&) = delete;
  SecurityServiceProcess& operator=(const SecurityServiceProcess&) = delete;

  bool ok() const { return m_error.empty(); }
  std::string error() const { return m_error + "\n--- stderr:\n" + read(m_folder + "/stderr"); }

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
    if (m_pid <= 0) return m_status;
    kill(m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void start() {
    std::vector<std::string> args{KOVSECD_PATH, "--daemon", m_daemon, "--data", m_folder + "/data",
                                  "--silence-file", m_folder + "/silence"};
    args.insert(args.end(), m_extra.begin(), m_extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // The service names its daemon; the test program's choice of transport is not its own.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("KOVQV_TRANSPORT=", 0) != 0) environment.push_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const std::string out = m_folder + "/stdout";
    const std::string err = m_folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      m_pid = -1;
      m_error = "cannot start " + args[0];
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      const std::string text = read(out);
      if (text.rfind("ready ", 0) == 0 && text.back() == '\n') return;
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_error = "the service ended before it was ready";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_error = "no ready line within 30 s";
  }

  std::string m_daemon;
  std::vector<std::string> m_extra;
  std::string m_folder;
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_error;
};

#endif
