// repoqvd: our repository server on the bus, a separate program serving the instance
// files of one folder. It answers instance and server discoveries, the server-version
// request and the instance-management, authentication and authorisation requests of its
// management subject (src/RepoBusService.h), sends a start notice before each
// management reply, and publishes heartbeats on "com.kovra.repo.serverHeartbeat." and
// its name. It also serves the data requests of every instance of its folder
// (src/RepoDataService.h), each answered after a start notice; its heartbeats list the
// context of the request it is working on. Both serve only clients that prove who they
// are (src/RepoDataService.h, src/RepoBusService.h).
#include "DeploymentSecrets.h"
#include "OwnerOnlyFile.h"
#include "OwnerOnlyLog.h"
#include "RepoBusService.h"
#include "RepoDataService.h"
#include "ServerStart.h"
#include "StopSignals.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"
#include "repo/KovRepoVersion.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char kUsage[] =
    "usage: repoqvd --dir FOLDER --name SERVER --users FILE [--daemon DAEMON] [--service SERVICE]\n"
    "               [--network NETWORK] [--discovery-subject SUBJECT] [--management-prefix PREFIX]\n"
    "               [--heartbeat-interval MS] [--version TEXT] [--log FILE]\n"
    "               [--test-switches TEST-SWITCH...] [--allow-anonymous] [--allow-built-in-secrets]\n"
    "       repoqvd --hash-password\n"
    "A repository server on the bus for the kit's repository clients: it serves the instance\n"
    "files of one folder, answers discoveries and instance management, and signs users in\n"
    "with their password. Data requests and instance management are served only to users\n"
    "who signed in: every authenticated user may read, commit and manage instances.\n"
    "  --dir                the folder of instance files served\n"
    "  --name               the server's name (its management subject and heartbeat id)\n"
    "  --users              who may sign in, mode 0600: \"NAME HASH STATEMENT-FILE\" per line,\n"
    "                       HASH from repoqvd --hash-password, STATEMENT-FILE the signed\n"
    "                       statement the user obtains (issued by the security service)\n"
    "  --discovery-subject  instance discovery (default com.kovra.repo.instance_discovery.request)\n"
    "  --management-prefix  management subject prefix, announced when given\n"
    "                       (default com.kovra.repo.instance_mgmt)\n"
    "  --heartbeat-interval milliseconds between heartbeats (default 120000)\n"
    "  --version            the version text (default 5.1.0_V1. and the interval)\n"
    "  --log                one line per request received, mode 0600; passwords show by\n"
    "                       their form, statements by a fingerprint\n"
    "  --hash-password      read a password from standard input, print its HASH\n"
    "  --help               this text\n"
    "For tests only:\n"
    "  --allow-anonymous    serve every request without asking who sends it (warns at start)\n"
    "  --allow-built-in-secrets  start on the secrets built into the library\n"
    "  --test-switches      accept the test switches that follow:\n"
    "  --authorized         the answer to authorisation requests with a valid statement (true)\n"
    "  --expire             answer the first COUNT management requests \"authentication expired\"\n"
    "  --delay              wait this long before each management reply\n"
    "  --silent             answer discoveries only\n"
    "  --no-start-notice    no start notice before management replies\n"
    "  --no-heartbeats      publish no heartbeats\n"
    "  --unknown-check-exists  answer CheckExists \"Unknown operation\", as servers before 3.2\n"
    "  --unanswered         leave the first COUNT data requests unanswered\n"
    "  --data-expire        answer the first COUNT data requests that carry a statement\n"
    "                       \"expired\"\n"
    "  --data-delay         wait this long before each data reply\n"
    "Running it safely: set KOV_STATEMENT_CHECKSUM_KEY and the keys of the password forms\n"
    "its clients use (KOV_PASSWORD_ENCRYPTION_KEY from version 5.1.0 on, else\n"
    "KOV_REPO_NETWORK_OBFUSCATION_KEY and KOV_OBFUSCATION_KEY) in the environment, never on\n"
    "the command line; keep the users file and the statement files mode 0600; secure the bus\n"
    "itself, since requests and statements travel on it.\n";

// Takes a decimal number from 0 to INT_MAX with nothing after it: "250" passes, while "250ms"
// stops at the 'm', "-1" is below 0 and "" has no digit. `out` is written only on success, so a
// refused value leaves the default standing.
bool number(const std::string& text, int& out) {
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an older error
  // would look like this call's.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

// What the bus callbacks share. Its address is the closure of each listener, so it must outlive
// them all, and main fills in the pointers before it creates the first listener.
struct Program {
  RepoBusService* service = nullptr;
  RepoDataService* data = nullptr;
  int dataDelay = 0;
  // Atomic because onData writes it on the dispatcher thread while the heartbeat thread reads it.
  std::atomic<int> working{0};  // the context of the data request under way, or 0
  kovqvTransport transport = 0;
  bool startNotice = true;
  int delay = 0;
  std::mutex logLock;
  std::FILE* log = nullptr;
  // The data requests' reply, emptied and filled again for each (one dispatcher thread
  // answers them): a large listing reuses the storage of the one before.
  MQvMsgOwner dataReply;

  // Does nothing without --log. The callbacks call it before they answer, so the log shows a
  // request even when its answer fails or is left out.
  void record(const kovqvMsg* request) {
    if (log == nullptr) return;
    const char* subject = nullptr;
    kovqvMsg_GetSendSubject(request, &subject);
    const std::string line = std::string(subject != nullptr ? subject : "") + " " + RepoBusService::describe(request);
    // The line is built before the lock is taken, which then covers just the write and the flush.
    // Flushing each line leaves nothing in the buffer if the process dies.
    std::lock_guard<std::mutex> hold(logLock);
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  }

  // True when the transport took the answer.
  bool send(const kovqvMsg* request, kovqvMsg* answer) {
    // An empty answer and a request without a reply subject are ordinary cases and return false
    // without a message; callers may therefore pass on whatever a service returned. Only a failed
    // send is reported.
    const char* to = nullptr;
    if (answer == nullptr || kovqvMsg_GetReplySubject(request, &to) != KOVQV_OK || to == nullptr || *to == '\0') {
      return false;
    }
    kovqvMsg_SetSendSubject(answer, to);
    if (kovqvTransport_Send(transport, answer) != KOVQV_OK) {
      std::fprintf(stderr, "repoqvd: a reply was not sent: %s\n", kovqv_GetLastErrorDetail());
      return false;
    }
    return true;
  }
};

// Serves both the instance and the server discovery subjects: answerDiscovery chooses by the
// request's "op" and may return no reply, one, or one for each instance.
void onDiscovery(kovqvEvent, kovqvMsg* message, void* closure) {
  Program* program = static_cast<Program*>(closure);
  program->record(message);
  for (MQvMsgOwner& reply : program->service->answerDiscovery(message)) program->send(message, reply.get());
}

// The notice leaves before the work starts, and the test delay falls between it and the reply, so
// a client sees the same order as with a slow operation.
void onManagement(kovqvEvent, kovqvMsg* message, void* closure) {
  Program* program = static_cast<Program*>(closure);
  program->record(message);
  if (program->startNotice) {
    MQvMsgOwner notice = program->service->startNotice();
    program->send(message, notice.get());
  }
  if (program->delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(program->delay));
  MQvMsgOwner reply = program->service->answerManagement(message);
  program->send(message, reply.get());
}

// Gives an empty text in place of null, so callers can build a std::string from it directly.
const char* subjectOf(const kovqvMsg* message) {
  const char* subject = nullptr;
  kovqvMsg_GetSendSubject(message, &subject);
  return subject != nullptr ? subject : "";
}

// The notice is built first but sent only once answer() says that a reply is due. A request left
// unanswered therefore brings neither notice nor reply.
void onData(kovqvEvent, kovqvMsg* message, void* closure) {
  Program* program = static_cast<Program*>(closure);
  program->record(message);
  const std::string subject = subjectOf(message);
  MQvMsgOwner notice = program->data->startNotice(message);
  // Stays 0 when the request has no context, and the heartbeat then lists none.
  int32_t context = 0;
  kovqvMsg_GetI32Ex(message, "context", &context, 0);
  // Set before answer() runs, so that a heartbeat sent during long work already names this
  // request.
  program->working = context;
  const bool answering = program->data->answer(subject, message, program->dataReply);
  if (answering && program->startNotice) program->send(message, notice.get());
  if (answering && program->dataDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(program->dataDelay));
  if (answering) {
    // The data service does the sending through this function, and each message it passes goes to
    // the reply subject of the request in hand.
    program->data->sendAnswer(program->dataReply.get(),
                              [program, message](kovqvMsg* reply) { return program->send(message, reply); });
  }
  // Emptied now, while the client reads the answer, rather than when the next request waits.
  if (program->dataReply) kovqvMsg_Clear(program->dataReply.get());
  // Cleared after the sending, so heartbeats list the context until the reply is out.
  program->working = 0;
}

// Brings no reply. Its listener shares the queue of the data requests, so the one dispatcher
// thread makes both kinds of call into the data service, one after the other.
void onClientHeartbeat(kovqvEvent, kovqvMsg* message, void* closure) {
  Program* program = static_cast<Program*>(closure);
  program->record(message);
  program->data->heartbeat(subjectOf(message), message);
}

bool readUsersFile(const std::string& path, RepoBusSettings& settings, std::string& error) {
  // It holds password hashes.
  std::string text;
  if (!readOwnerOnlyFile(path, text, error)) return false;
  // The numbers of the lines whose HASH is not in a pbkdf2 form. They lead to a warning, not to a
  // refusal.
  std::vector<size_t> legacy;
  if (!RepoBusService::readUsers(text, settings.users, error, &legacy)) {
    error = path + ": " + error;
    return false;
  }
  std::fputs(legacyPasswordWarning("repoqvd", path, legacy).c_str(), stderr);
  return true;
}

// The flags that make the server misbehave for a test.
bool isTestSwitch(const std::string& flag) {
  // A new test flag must be added here too, or it would work without --test-switches. That flag
  // itself must stay out of the list, since it would then be refused before it could take effect.
  static const char* const kSwitches[] = {"--authorized", "--expire", "--delay", "--silent",
                                          "--no-start-notice", "--no-heartbeats", "--unknown-check-exists",
                                          "--unanswered", "--data-expire", "--data-delay"};
  for (const char* known : kSwitches) {
    if (flag == known) return true;
  }
  return false;
}

}  // namespace

// Reads and checks the flags, sets up the two services, listens until a stop signal comes and then
// takes everything down. The start-up steps return kGoOn or the exit status to end with, which is
// why their results are returned unchanged.
int main(int argc, char** argv) {
  // Every answer builds and drops messages of up to megabytes: memory handed back to the
  // system after one is faulted in again for the next, at more cost than the building.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Blocks under 16 MiB now come from the heap, where freed ones are kept for reuse, and up to 64
  // MiB of free memory may stay at its top before it is trimmed. Larger blocks are still mapped
  // and unmapped one by one.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  RepoBusSettings settings;
  RepoDataSettings dataSettings;
  int dataDelay = 0;
  std::string daemon, service, network, logFile;
  std::string discoverySubject = "com.kovra.repo.instance_discovery.request";
  bool noHeartbeats = false, noStartNotice = false;
  bool testSwitches = false, builtInSecrets = false, usersGiven = false;
  int delay = 0;
  ServerStart start("repoqvd", kUsage);
  // Looks at testSwitches as it stands when each flag is met, so order counts: "--test-switches
  // --delay 50" is taken, "--delay 50 --test-switches" is refused.
  start.beforeEach([&](const std::string& flag) {
    if (isTestSwitch(flag) && !testSwitches) {
      return start.usage(flag + " is a test switch: give --test-switches before it");
    }
    return ServerStart::kGoOn;
  });
  // These calls only register where a flag's value goes. The variables get their values in
  // readFlags, so code that depends on them must come after it.
  start.onSwitch("--test-switches", testSwitches);
  start.onSwitch("--allow-anonymous", settings.allowAnonymous);
  start.onSwitch("--allow-built-in-secrets", builtInSecrets);
  start.onSwitch("--silent", settings.silent);
  start.onSwitch("--no-start-notice", noStartNotice);
  start.onSwitch("--no-heartbeats", noHeartbeats);
  start.onSwitch("--unknown-check-exists", dataSettings.unknownCheckExists);
  start.onValue("--dir", settings.folder);
  start.onValue("--name", settings.serverName);
  start.onValue("--daemon", daemon);
  start.onValue("--service", service);
  start.onValue("--network", network);
  start.onValue("--discovery-subject", discoverySubject);
  start.onValue("--management-prefix", settings.managementPrefix);
  start.onValue("--version", settings.version);
  start.onValue("--authorized", settings.authorized);
  start.onValue("--log", logFile);
  // A count or a number of milliseconds; the usage error `why` for anything else.
  const auto numberInto = [&start](int& out, const char* why) {
    // `out` is held by reference and written after numberInto has returned, so it must be a
    // variable that lives as long as `start` reads flags, not a temporary.
    return [&start, &out, why](const std::string& value) {
      return number(value, out) ? ServerStart::kGoOn : start.usage(why);
    };
  };
  start.onValue("--heartbeat-interval", [&](const std::string& value) {
    // 0 is refused because the heartbeat loop waits this long between beats; with no wait it would
    // send without pause.
    if (!number(value, settings.heartbeatInterval) || settings.heartbeatInterval == 0) {
      return start.usage("--heartbeat-interval takes a number of milliseconds above 0");
    }
    return ServerStart::kGoOn;
  });
  start.onValue("--users", [&](const std::string& value) {
    // Set even if the file turns out to be bad, which ends the start anyway. It later decides
    // whether the password keys are needed.
    usersGiven = true;
    std::string error;
    if (!readUsersFile(value, settings, error)) {
      std::fprintf(stderr, "repoqvd: %s\n", error.c_str());
      // The command line is well formed and only the file is at fault, so the usage text is not
      // shown.
      return 1;
    }
    return ServerStart::kGoOn;
  });
  start.onValue("--expire", numberInto(settings.expire, "--expire takes a count"));
  start.onValue("--delay", numberInto(delay, "--delay takes a number of milliseconds"));
  start.onValue("--unanswered", numberInto(dataSettings.unanswered, "--unanswered takes a count"));
  start.onValue("--data-expire", numberInto(dataSettings.expire, "--data-expire takes a count"));
  start.onValue("--data-delay", numberInto(dataDelay, "--data-delay takes a number of milliseconds"));
  const int read = start.readFlags(argc, argv);
  if (read != ServerStart::kGoOn) return read;
  const bool heartbeats = !noHeartbeats, startNotice = !noStartNotice;
  if (settings.folder.empty()) return start.usage("--dir is required");
  // The name becomes subject tokens.
  if (settings.serverName.empty() || settings.serverName.find_first_of(".*> ") != std::string::npos) {
    return start.usage("--name is required and holds no '.', '*', '>' or blank");
  }
  struct stat folder;
  // stat follows links, so a link to a folder is accepted as well.
  if (stat(settings.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    std::fprintf(stderr, "repoqvd: %s is not a folder\n", settings.folder.c_str());
    return 1;
  }
  // Both flags may be given together: sign-in then still checks the users file, while other
  // requests are served without a statement.
  if (!usersGiven && !settings.allowAnonymous) {
    return start.usage("--users is required: without it nobody could sign in (--allow-anonymous serves strangers, "
                       "for tests)");
  }
  const int secrets = start.checkSecrets(
      builtInSecrets,
      "secrets may be the ones built into the library, which anyone with the source knows; for tests only", [&] {
        std::vector<DeploymentSecret> needed;
        // Statements are not checked for anonymous service, so their key is needed only without
        // it. The password keys depend on --users alone, because sign-in works in both modes.
        if (!settings.allowAnonymous) needed.push_back(kStatementChecksumSecret);
        if (usersGiven) {
          // Built only to ask for the version text, since the default is made up in that class and
          // the service proper does not exist yet.
          RepoBusService versions(settings);
          // The version this server announces decides which password forms its clients send, so
          // --version also changes which keys must be set: one set from 5.1.0 on, another below
          // it.
          const std::vector<DeploymentSecret> keys = passwordFormSecrets(
              KovRepoVersion(versions.versionText().c_str()) >= KovRepoVersion(MBasicString("5.1.0")));
          needed.insert(needed.end(), keys.begin(), keys.end());
        }
        return needed;
      });
  if (secrets != ServerStart::kGoOn) return secrets;
  if (settings.allowAnonymous) {
    std::fputs("repoqvd: warning: --allow-anonymous: every request is served without asking who sends it; for "
               "tests only\n",
               stderr);
  }

  // The service takes its settings by value, so later changes to `settings` would not reach it.
  RepoBusService answers(settings);
  Program program;
  program.service = &answers;
  program.dataDelay = dataDelay;
  // Both services must work on the same folder, name, users and anonymous mode; a setting added to
  // one and needed by the other has to be copied here.
  dataSettings.folder = settings.folder;
  dataSettings.serverName = settings.serverName;
  dataSettings.users = settings.users;
  dataSettings.allowAnonymous = settings.allowAnonymous;
  program.startNotice = startNotice;
  program.delay = delay;
  // Opened before the bus, so a log that cannot be opened ends the start with nothing to take
  // down.
  if (!logFile.empty()) {
    std::string error;
    program.log = openOwnerOnlyLog(logFile, error);
    if (program.log == nullptr) {
      std::fprintf(stderr, "repoqvd: %s\n", error.c_str());
      return 1;
    }
  }

  // Must come before the bus and the heartbeat thread start: threads inherit the signal mask, so a
  // stop signal stays pending for waitForStopSignal below instead of ending the process in some
  // other thread.
  const sigset_t stopSignals = blockStopSignals();

  const int opened = start.openBus(service, network, daemon, program.transport);
  if (opened != ServerStart::kGoOn) return opened;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  kovqvEvent instances = 0, servers = 0, management = 0;
  // One dispatcher thread: requests are answered one at a time.
  if (!ServerStart::makeQueue(queue, dispatcher)) return start.busFailure("cannot set up the bus");
  // Created after openBus because its notices go out on program.transport. A notice that cannot be
  // sent is only reported here; the data service is not told.
  RepoDataService data(dataSettings, [&program](const std::string& subject, kovqvMsg* message) {
    if (kovqvMsg_SetSendSubject(message, subject.c_str()) != KOVQV_OK ||
        kovqvTransport_Send(program.transport, message) != KOVQV_OK) {
      std::fprintf(stderr, "repoqvd: a commit notice was not sent: %s\n", kovqv_GetLastErrorDetail());
    }
  });
  // The dispatcher exists already, so a request may reach onData as soon as its listener is
  // created. The pointer must be in place before that.
  program.data = &data;
  kovqvEvent dataRequests = 0, readOnlyRequests = 0, clientHeartbeats = 0;
  const std::string managementSubject = answers.managementSubject();
  // The chain stops at the first listener that fails, and the start is given up as a whole. All
  // listeners share one queue, which keeps their callbacks from running at the same time.
  if (kovqvEvent_CreateListener(&instances, queue, onDiscovery, program.transport, discoverySubject.c_str(),
                                &program) != KOVQV_OK ||
      kovqvEvent_CreateListener(&servers, queue, onDiscovery, program.transport,
                                RepoBusService::serverDiscoverySubject(), &program) != KOVQV_OK ||
      kovqvEvent_CreateListener(&management, queue, onManagement, program.transport, managementSubject.c_str(),
                                &program) != KOVQV_OK ||
      kovqvEvent_CreateListener(&dataRequests, queue, onData, program.transport, data.requestSubject().c_str(),
                                &program) != KOVQV_OK ||
      kovqvEvent_CreateListener(&readOnlyRequests, queue, onData, program.transport, data.readOnlySubject().c_str(),
                                &program) != KOVQV_OK ||
      kovqvEvent_CreateListener(&clientHeartbeats, queue, onClientHeartbeat, program.transport,
                                data.heartbeatSubject().c_str(), &program) != KOVQV_OK) {
    return start.busFailure("cannot listen");
  }

  std::mutex beatLock;
  std::condition_variable beatWake;
  // Guarded by beatLock, as both this thread and the heartbeat thread use it.
  bool stopping = false;
  std::thread beater;
  if (heartbeats) {
    // Captures main's locals by reference, so it must be joined before any of them goes away. The
    // first beat is sent at once and the wait comes after it.
    beater = std::thread([&] {
      const std::string subject = "com.kovra.repo.serverHeartbeat." + settings.serverName;
      std::unique_lock<std::mutex> hold(beatLock);
      while (!stopping) {
        MQvMsgOwner beat = answers.heartbeat();
        // Read once into a local: the dispatcher may change it at any moment, and the value tested
        // must be the value sent.
        const int working = program.working;
        if (beat && working != 0) kovqvMsg_AddI32Ex(beat.get(), "context", working, 0);
        if (beat && kovqvMsg_SetSendSubject(beat.get(), subject.c_str()) == KOVQV_OK) {
          kovqvTransport_Send(program.transport, beat.get());
        }
        // Gives up the lock while it waits. The predicate ends the wait early on a stop and sends
        // a spurious wake-up back to waiting.
        beatWake.wait_for(hold, std::chrono::milliseconds(settings.heartbeatInterval), [&] { return stopping; });
      }
    });
  }

  ServerStart::ready(settings.serverName + " " + (daemon.empty() ? "tcp:7500" : daemon));

  // From here on the dispatcher and heartbeat threads do the work while this one sleeps.
  waitForStopSignal(stopSignals);
  {
    // Without the lock the flag could be set between the predicate's test and the start of the
    // wait. The wake-up would be lost and the stop would hang for a whole interval, two minutes at
    // the default 120000 ms.
    std::lock_guard<std::mutex> hold(beatLock);
    stopping = true;
  }
  beatWake.notify_all();
  // Joined before the bus is closed, because the thread sends on the transport. With
  // --no-heartbeats there is no thread to join.
  if (beater.joinable()) beater.join();
  kovqvEvent_DestroyEx(instances, nullptr);
  kovqvEvent_DestroyEx(servers, nullptr);
  kovqvEvent_DestroyEx(management, nullptr);
  kovqvEvent_DestroyEx(dataRequests, nullptr);
  kovqvEvent_DestroyEx(readOnlyRequests, nullptr);
  kovqvEvent_DestroyEx(clientHeartbeats, nullptr);
  // Closing the bus joins the dispatcher, which may still be answering into the kept reply.
  const int status = start.closeBus(dispatcher, queue, program.transport);
  program.dataReply.reset();
  // Closed only after the dispatcher is gone, since record() writes to it from that thread.
  if (program.log != nullptr) std::fclose(program.log);
  return status;
}
