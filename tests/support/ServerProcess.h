// A server program of ours as a child process of a test: started with its standard
// output and error in files, waited for until it prints its "ready" line (bounded), and
// stopped by pid with SIGTERM, then SIGKILL after a bound.
#ifndef TESTS_SUPPORT_SERVERPROCESS_H
#define TESTS_SUPPORT_SERVERPROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The whole file; empty when it cannot be read.
inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment without the entries that begin with `drop` (such as
// "KOVQV_TRANSPORT=", when a server names its own daemon), with `additions` ("NAME=value",
// each in place of this process's NAME), for a child.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::string& drop, const std::vector<std::string>& additions = {}) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      bool replaced = false;
      for (const std::string& addition : additions) {
        const size_t name = addition.find('=');
        replaced = replaced || (name != std::string::npos && text.compare(0, name + 1, addition, 0, name + 1) == 0);
      }
      if (!replaced && text.rfind(drop, 0) != 0) entries.push_back(text);
    }
    entries.insert(entries.end(), additions.begin(), additions.end());
    for (std::string& entry : entries) pointers.push_back(&entry[0]);
    pointers.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char* const* get() { return pointers.data(); }

 private:
  std::vector<std::string> entries;
  std::vector<char*> pointers;
};

// A server's logs outlive the test's scratch folder: the files of the folder that are
// logs (standard output and error, request logs) are copied to a folder of their own under
// the build's test-logs folder, which the test command searches for secrets at its end.
inline void keepServerLogs(const std::string& folder, const std::string& server) {
#ifdef ZEPHRIN_TEST_LOG_DIR
  static std::atomic<int> kept{0};
  std::error_code ignored;
  if (folder.empty() || !std::filesystem::is_directory(folder, ignored)) return;
  const std::filesystem::path into = std::filesystem::path(ZEPHRIN_TEST_LOG_DIR) /
                                     (server + "-" + std::to_string(getpid()) + "-" + std::to_string(++kept));
  std::filesystem::create_directories(into, ignored);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ignored)) continue;
    if (name == "stdout" || name == "stderr" || name == "log" || name == "requests") {
      std::filesystem::copy_file(entry.path(), into / name, std::filesystem::copy_options::overwrite_existing, ignored);
    }
  }
#else
  (void)folder;
  (void)server;
#endif
}

// Starts args[0] with stdout and stderr in the files (made anew) and the environment;
// its pid, or -1 when it cannot be started.
inline pid_t spawnWithOutputIn(std::vector<std::string> args, const std::string& out, const std::string& err,
                               char* const* envp) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Starts args[0] with stdout and stderr in the files and the environment (or this
// process's); waits until stdout holds a complete line beginning "ready ". Empty on
// success, else why not (pid is then -1). `line` gets the ready line.
inline std::string startServerProcess(std::vector<std::string> args, const std::string& out, const std::string& err,
                                      pid_t& pid, std::string* line = nullptr, char* const* envp = environ) {
  pid = spawnWithOutputIn(args, out, err, envp);
  if (pid <= 0) return "cannot start " + args[0];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = readWholeFile(out);
    if (text.rfind("ready ", 0) == 0 && text.back() == '\n') {
      if (line != nullptr) *line = text;
      return std::string();
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return "the server ended before it was ready";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "no ready line within 30 s";
}

// SIGTERM, then SIGKILL after a bound; the exit status (-1 killed). pid becomes -1.
inline int stopServerProcess(pid_t& pid) {
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status of a program that is to end by itself within `seconds` (-1 when a
// signal ended it); one still running then is stopped and gives -2. pid becomes -1.
inline int awaitExit(pid_t& pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      stopServerProcess(pid);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A new private folder under /tmp whose name begins with `prefix`; empty on failure.
inline std::string makeTemporaryFolder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  return mkdtemp(&name[0]) != nullptr ? name : std::string();
}

// Kills the daemon the bus layer started on demand at `port` for programs whose
// XDG_RUNTIME_DIR was `runtimeFolder` (it outlives them), by the pid it recorded there;
// the pid, 0 when none was recorded.
inline pid_t killDaemonStartedOnDemand(const std::string& runtimeFolder, int port) {
  pid_t daemon = 0;
  std::ifstream(runtimeFolder + "/kovqv-" + std::to_string(getuid()) + "/daemon-" + std::to_string(port) + ".pid") >>
      daemon;
  if (daemon > 0) kill(daemon, SIGKILL);
  return daemon;
}

#endif
