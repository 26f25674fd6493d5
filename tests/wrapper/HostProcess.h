// The host program svchost as a child process: its properties file and output files in
// a scratch folder of the test's own, its standard input a pipe held open until the test
// closes it, stopped by pid (SIGKILL after a bound, also when the test fails).
#ifndef TESTS_WRAPPER_HOSTPROCESS_H
#define TESTS_WRAPPER_HOSTPROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScratchFolder.h"

extern char** environ;

// The environment of a host that runs a Java virtual machine, with more variables. The
// virtual machine takes SIGSEGV for its own null checks and safepoints, which the address
// sanitizer must leave to it, and keeps its allocations to the end of the process, which
// are no leaks of ours.
inline std::map<std::string, std::string> virtualMachineEnvironment(
    std::map<std::string, std::string> environment = {}) {
  const char* options = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] =
      std::string(options != nullptr ? options : "") + ":handle_segv=0:detect_leaks=0";
  return environment;
}

class HostProcess {
public:
  // Runs svchost over a properties file written from the pairs, in order. Variables of
  // environment are set for the child ("" value: removed).
  explicit HostProcess(const std::vector<std::pair<std::string, std::string>>& properties,
              const std::map<std::string, std::string>& environment = {},
              std::vector<std::string> arguments = {}) {
    const std::string propertiesPath = m_folder.path() + "/app.properties";
    {
      std::ofstream out(propertiesPath);
      for (const auto& pair : properties) {
        out << pair.first << "=" << pair.second << "\n";
      }
    }
    if (arguments.empty()) {
      arguments.push_back(propertiesPath);
    }
    start(arguments, environment);
  }

  ~HostProcess() {
    closeInput();
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return m_pid > 0; }
  std::string out() const { return readFile(m_folder.path() + "/stdout"); }
  std::string err() const { return readFile(m_folder.path() + "/stderr"); }
  const std::string& folder() const { return m_folder.path(); }

  // Waits until the standard output (or error) holds text; false after the bound or
  // when the process ended without writing it.
  bool waitForOut(const std::string& text, int seconds = 60) const {
    return waitFor([this] { return out(); }, text, seconds);
  }
  bool waitForErr(const std::string& text, int seconds = 60) const {
    return waitFor([this] { return err(); }, text, seconds);
  }

  void signal(int number) const { kill(m_pid, number); }
  void closeInput() {
    if (m_input >= 0) {
      close(m_input);
      m_input = -1;
    }
  }

  // The exit status, or -1000 - signal when it was killed by one, -2000 after the
  // bound (the process is then killed).
  int waitExit(int seconds = 60) {
    if (m_exited) {
      return m_status;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
      int status = 0;
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_exited = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
        return m_status;
      }
      if (std::chrono::steady_clock::now() > end) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_exited = true;
        m_status = -2000;
        return m_status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // What a failed expectation shows.
  std::string report() const { return "--- stdout:\n" + out() + "--- stderr:\n" + err(); }

private:
  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  template <typename Read>
  bool waitFor(Read read, const std::string& text, int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (read().find(text) != std::string::npos) {
        return true;
      }
      // An ended process writes nothing more: look once again and give up.
      siginfo_t info{};
      if (m_exited || (waitid(P_PID, static_cast<id_t>(m_pid), &info,
                              WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == m_pid)) {
        return read().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void start(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const size_t equals = text.find('=');
      if (equals != std::string::npos) {
        variables[text.substr(0, equals)] = text.substr(equals + 1);
      }
    }
    for (const auto& pair : environment) {
      if (pair.second.empty()) {
        variables.erase(pair.first);
      } else {
        variables[pair.first] = pair.second;
      }
    }
    std::vector<std::string> envTexts;
    for (const auto& pair : variables) {
      envTexts.push_back(pair.first + "=" + pair.second);
    }
    std::vector<char*> envp;
    for (std::string& text : envTexts) {
      envp.push_back(&text[0]);
    }
    envp.push_back(nullptr);

    std::vector<std::string> argTexts{SVCHOST_PATH};
    argTexts.insert(argTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argTexts) {
      argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);

    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
      return;
    }
    const std::string outPath = m_folder.path() + "/stdout";
    const std::string errPath = m_folder.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    m_input = input[1];
    if (rc != 0) {
      m_pid = -1;
      closeInput();
    }
  }

  ScratchFolder m_folder;
  pid_t m_pid = -1;
  int m_input = -1;
  bool m_exited = false;
  int m_status = 0;
};

#endif
