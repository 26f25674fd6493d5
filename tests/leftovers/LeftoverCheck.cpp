// Runs a command (the test suite) and afterwards fails when a bus daemon, a broker or a
// Java virtual machine that the command started is still running.
//
//   zephrin_leftover_check COMMAND [ARGUMENT...]
//
// The checker makes itself the child subreaper of what it starts, so a process that the
// command's descendants left behind (a daemon that detached itself included) becomes its
// child when its parent ends. Once the command has ended, every process still alive below
// it (such children and what they started) is named on standard error; a nats-server, a
// broker or a Java process among them is stopped by its pid and makes the exit status 1.
// Processes that other users of the machine started are never looked at. Otherwise the
// exit status is the command's.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Leftover {
  pid_t pid;
  std::string command;
  bool counts;
};

// The whole of /proc/PID/NAME; empty when the process is gone. A process can end while
// its files are read (the read then fails with ESRCH), so this reads with plain calls
// that report that as a status instead of throwing.
std::string readProcFile(pid_t pid, const char* name) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) text.clear();
      break;
    }
  }
  close(fd);
  return text;
}

std::string readCommandLine(pid_t pid) {
  std::string text = readProcFile(pid, "cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The parent pid and the state from /proc/PID/stat; false when the process is gone.
bool readStat(pid_t pid, pid_t& parent, char& state) {
  std::string text = readProcFile(pid, "stat");
  // The name in parentheses may hold blanks: read after its closing one.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  long ppid = 0;
  rest >> state >> ppid;
  parent = static_cast<pid_t>(ppid);
  return static_cast<bool>(rest);
}

bool isServerOrVm(const std::string& command) {
  std::string program = command.substr(0, command.find(' '));
  program = program.substr(program.rfind('/') + 1);
  return program == "nats-server" || program == "java" || command.find("activemq") != std::string::npos;
}

// Every live process below this one: its children (what the command left behind becomes
// one when its parent ends) and theirs, so that a daemon started by a helper that is
// itself still running is found too.
std::vector<Leftover> descendants() {
  struct Entry {
    pid_t pid;
    pid_t parent;
  };
  std::vector<Entry> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    pid_t parent = 0;
    char state = '?';
    if (!readStat(static_cast<pid_t>(pid), parent, state) || state == 'Z') continue;
    all.push_back({static_cast<pid_t>(pid), parent});
  }
  closedir(proc);
  std::vector<pid_t> below{getpid()};
  std::vector<Leftover> found;
  for (size_t next = 0; next < below.size(); ++next) {
    for (const Entry& e : all) {
      if (e.parent != below[next]) continue;
      below.push_back(e.pid);
      std::string command = readCommandLine(e.pid);
      found.push_back({e.pid, command, isServerOrVm(command)});
    }
  }
  return found;
}

void reapZombies() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A handle on pid that stays with that process, so that signals sent through it never
// reach another process given the same pid after it ended (one this checker does not
// reap can be reaped by its own parent at any time); -1 when the process is gone or no
// longer below this one.
int holdBelow(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return -1;
  for (const Leftover& l : descendants()) {
    if (l.pid == pid) return fd;
  }
  close(fd);
  return -1;
}

// Whether the process held by fd has ended; reaped here when it is a child of this one.
bool ended(pid_t pid, int fd) {
  waitpid(pid, nullptr, WNOHANG);
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void stop(pid_t pid) {
  const int fd = holdBelow(pid);
  if (fd < 0) return;
  const auto signal = [fd](int sig) { syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0); };
  signal(SIGTERM);
  bool gone = false;
  for (int i = 0; i < 50 && !(gone = ended(pid, fd)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!gone) {
    signal(SIGKILL);
    for (int i = 0; i < 50 && !ended(pid, fd); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zephrin_leftover_check COMMAND [ARGUMENT...]\n");
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::perror("zephrin_leftover_check: prctl(PR_SET_CHILD_SUBREAPER)");
    return 2;
  }
  pid_t command = fork();
  if (command < 0) {
    std::perror("zephrin_leftover_check: fork");
    return 2;
  }
  if (command == 0) {
    execvp(argv[1], argv + 1);
    std::perror("zephrin_leftover_check: exec");
    _exit(127);
  }
  int status = 0;
  while (waitpid(command, &status, 0) < 0) {
  }
  int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  // A process in the middle of its own stop gets a moment to end.
  std::vector<Leftover> left;
  for (int i = 0; i < 10; ++i) {
    reapZombies();
    left = descendants();
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool failed = false;
  for (const Leftover& l : left) {
    std::fprintf(stderr, "zephrin_leftover_check: still running after the tests: pid %d: %s%s\n",
                 static_cast<int>(l.pid), l.command.c_str(),
                 l.counts ? " (a server or virtual machine a test started; stopping it)" : "");
    if (l.counts) {
      failed = true;
      stop(l.pid);
    }
  }
  if (failed) {
    std::fprintf(stderr, "zephrin_leftover_check: FAILED: a test left a nats-server, broker or Java process running\n");
    return 1;
  }
  return result;
}
