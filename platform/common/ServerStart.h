// How the platform servers start, the same way each: their flags read by one convention,
// the deployment's secrets checked, the bus opened with one dispatcher thread, the ready
// line printed; and how they close the bus again.
//
// The flag convention: --help prints the usage on standard output (status 0);
// --hash-password reads a password from standard input and prints its hash; a switch
// takes no value; every other flag takes the argument after it ("missing value of FLAG"
// without one, also for a flag the program does not know); a usage error prints
// "PROGRAM: WHY" and the usage on standard error (status 2).
#ifndef PLATFORM_COMMON_SERVERSTART_H
#define PLATFORM_COMMON_SERVERSTART_H

#include "DeploymentSecrets.h"
#include "PasswordHash.h"

#include "kovqv.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ServerStart {
 public:
  // A handler's answer: go on reading, or end the program with that status.
  static const int kGoOn = -1;

  ServerStart(const char* program, const char* usageText) : m_program(program), m_usage(usageText) {}

  // A switch that sets `set`.
  void onSwitch(const std::string& name, bool& set) {
    m_switches[name] = [&set] {
      set = true;
      return kGoOn;
    };
  }
  // A flag whose value goes to `out`.
  void onValue(const std::string& name, std::string& out) {
    m_values[name] = [&out](const std::string& value) {
      out = value;
      return kGoOn;
    };
  }
  // A flag whose value `handle` reads; kGoOn or the exit status.
  void onValue(const std::string& name, std::function<int(const std::string&)> handle) {
    m_values[name] = std::move(handle);
  }
  // Runs first for every flag but --help and --hash-password; kGoOn or the exit status.
  void beforeEach(std::function<int(const std::string&)> check) { m_before = std::move(check); }

  // kGoOn when the program is to start; else the status it ends with.
  int readFlags(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
      const std::string flag = argv[i];
      if (flag == "--help") {
        std::fputs(m_usage, stdout);
        return 0;
      }
      if (flag == "--hash-password") return PasswordHash::printHashOfStandardInput(m_program);
      if (m_before) {
        const int status = m_before(flag);
        if (status != kGoOn) return status;
      }
      const auto aSwitch = m_switches.find(flag);
      if (aSwitch != m_switches.end()) {
        const int status = aSwitch->second();
        if (status != kGoOn) return status;
        continue;
      }
      if (i + 1 >= argc) return usage("missing value of " + flag);
      const std::string value = argv[++i];
      const auto aValue = m_values.find(flag);
      if (aValue == m_values.end()) return usage("unknown flag " + flag);
      const int status = aValue->second(value);
      if (status != kGoOn) return status;
    }
    return kGoOn;
  }

  // "PROGRAM: WHY" (none when `why` is empty) and the usage on standard error; 2.
  int usage(const std::string& why) const {
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", m_program, why.c_str());
    std::fputs(m_usage, stderr);
    return 2;
  }

  // kGoOn when the program may start on its secrets: with `builtIn` it warns (`warning`
  // after "PROGRAM: warning: ") and goes on; else it checks the secrets `needed` gives.
  int checkSecrets(bool builtIn, const char* warning,
                   const std::function<std::vector<DeploymentSecret>()>& needed) const {
    if (builtIn) {
      std::fprintf(stderr, "%s: warning: %s\n", m_program, warning);
      return kGoOn;
    }
    const std::string missing = missingSecrets(m_program, needed());
    if (missing.empty()) return kGoOn;
    std::fputs(missing.c_str(), stderr);
    return 1;
  }

  // "PROGRAM: WHAT: <the bus library's detail>" on standard error; 1.
  int busFailure(const char* what) const {
    std::fprintf(stderr, "%s: %s: %s\n", m_program, what, kovqv_GetLastErrorDetail());
    return 1;
  }
  // The bus opened and a transport to the daemon made (the library's defaults for what
  // is empty); else busFailure's status.
  int openBus(const std::string& service, const std::string& network, const std::string& daemon,
              kovqvTransport& transport) const {
    if (kovqv_Open() != KOVQV_OK) return busFailure("cannot open the bus");
    const auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    if (kovqvTransport_Create(&transport, orNull(service), orNull(network), orNull(daemon)) != KOVQV_OK) {
      return busFailure("cannot reach the bus daemon");
    }
    return kGoOn;
  }
  // A queue with one dispatcher thread: requests are answered one at a time.
  static bool makeQueue(kovqvQueue& queue, kovqvDispatcher& dispatcher) {
    return kovqvQueue_Create(&queue) == KOVQV_OK && kovqvDispatcher_CreateEx(&dispatcher, queue, -1.0) == KOVQV_OK;
  }
  // The dispatcher, the queue and the transport destroyed and the bus closed; the
  // program's status (1 when the last replies may not have left).
  int closeBus(kovqvDispatcher dispatcher, kovqvQueue queue, kovqvTransport transport) const {
    kovqvDispatcher_Destroy(dispatcher);
    kovqvQueue_DestroyEx(queue, nullptr, nullptr);
    int status = 0;
    if (kovqvTransport_Destroy(transport) != KOVQV_OK) status = busFailure("the last replies may not have been sent");
    if (kovqv_Close() != KOVQV_OK) status = 1;
    return status;
  }

  // "ready WHAT" on standard output, at once.
  static void ready(const std::string& what) {
    std::printf("ready %s\n", what.c_str());
    std::fflush(stdout);
  }

 private:
  const char* m_program;
  const char* m_usage;
  std::map<std::string, std::function<int()>> m_switches;
  std::map<std::string, std::function<int(const std::string&)>> m_values;
  std::function<int(const std::string&)> m_before;
};

#endif
