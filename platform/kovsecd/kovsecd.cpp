// kovsecd: our security service, a separate program on the bus. It answers the probe on
// its subject with its own inbox as reply subject, and every request sent to that inbox
// from the tables of its data file (include/SecurityData.h). While the file named by
// --silence-file exists (a test switch) it answers nothing at all, probes included.
#include "DeploymentSecrets.h"
#include "SecurityData.h"
#include "SecurityService.h"
#include "ServerStart.h"
#include "StopSignals.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Serves two subjects on the bus from one process: a well-known probe subject and a private inbox
// created at start. The reply to a probe carries the inbox as its reply subject, so a client
// learns there where to send its requests. main checks the flags and secrets, loads the data file
// into a SecurityService, then registers onProbe and onRequest on one queue. Both callbacks get
// the same Server as closure and send through Server::reply, so its fields must be filled in
// before the listeners exist.
const char kDefaultSubject[] = "com.kovra.repo.instance_discovery.request.security";

// The defaults named in this text, the probe subject and 3600 seconds, are repeated in
// kDefaultSubject and Options; change them together.
const char kUsage[] =
    "usage: kovsecd --data FILE [--daemon DAEMON] [--service SERVICE] [--network NETWORK]\n"
    "               [--subject SUBJECT] [--statement-lifetime SECONDS]\n"
    "               [--allow-built-in-secrets] [--test-switches --silence-file PATH]\n"
    "       kovsecd --hash-password\n"
    "The security service on the bus: it signs users in with their passwords, issues the\n"
    "signed statements that the repository servers and clients accept, and answers\n"
    "authorisation, session and management requests from the tables of its data file.\n"
    "  --data                the data file, readable by its owner only (mode 0600); one entry\n"
    "                        a line, '#' starts a comment:\n"
    "                          user NAME HASH            HASH from kovsecd --hash-password\n"
    "                          group NAME MEMBER...\n"
    "                          acl OBJECT OPERATION principal:NAME|group:NAME...\n"
    "                          userdir NAME\n"
    "                          instance NAME USERDIR\n"
    "                          session ID NAME=VALUE...\n"
    "                          setACLFromParentNOOP 0|1\n"
    "  --daemon, --service, --network   the bus to serve on\n"
    "  --subject             the probe subject (default com.kovra.repo.instance_discovery.request.security)\n"
    "  --statement-lifetime  seconds a statement stays valid (default 3600)\n"
    "  --hash-password       read a password from standard input, print the HASH of a user line\n"
    "  --help                this text\n"
    "For tests only:\n"
    "  --allow-built-in-secrets  start without KOV_STATEMENT_CHECKSUM_KEY, on the value built\n"
    "                        into the library, which anyone with the source knows\n"
    "  --test-switches       accept the test switches below\n"
    "  --silence-file        answer nothing while this file exists\n"
    "Running it safely: set KOV_STATEMENT_CHECKSUM_KEY in the environment (never on the\n"
    "command line) to the 58-character secret the deployment's clients and repository servers\n"
    "share; keep the data file mode 0600; secure the bus itself, since requests and\n"
    "statements travel on it.\n";

// An empty string means the flag was not given: main refuses that for data, and the silence file
// is then never looked for.
struct Options {
  std::string data;
  std::string daemon;
  std::string service;
  std::string network;
  std::string subject = kDefaultSubject;
  long lifetime = 3600;
  std::string silenceFile;
  bool testSwitches = false;
  bool builtInSecrets = false;
};

// What the bus callbacks share. It points to the service without owning it, so the service must
// outlive both listeners.
struct Server {
  SecurityService* service = nullptr;
  kovqvTransport transport = 0;
  std::string inbox;
  std::string silenceFile;

  // Looked up afresh for each message, so a test can create or remove the file while the program
  // runs.
  bool silent() const { return !silenceFile.empty() && access(silenceFile.c_str(), F_OK) == 0; }

  // Sends to the request's reply subject; a request without one gets nothing. The answer is null
  // when the service could not answer at all, so that is tested first. The caller keeps ownership
  // of the message, and a failed send is reported but not retried.
  void reply(const kovqvMsg* request, kovqvMsg* answer) {
    const char* to = nullptr;
    if (answer == nullptr || kovqvMsg_GetReplySubject(request, &to) != KOVQV_OK || to == nullptr || *to == '\0') return;
    kovqvMsg_SetSendSubject(answer, to);
    kovqvMsg_SetReplySubject(answer, inbox.c_str());
    if (kovqvTransport_Send(transport, answer) != KOVQV_OK) {
      std::fprintf(stderr, "kovsecd: a reply was not sent: %s\n", kovqv_GetLastErrorDetail());
    }
  }
};

void onProbe(kovqvEvent, kovqvMsg* message, void* closure) {
  Server* server = static_cast<Server*>(closure);
  if (server->silent()) return;
  MQvMsgOwner answer;
  if (createQvMsg(answer) != KOVQV_OK) return;
  int32_t type = 0;
  // The type is echoed only when the probe has one; a probe without it is still answered, with
  // resultcode 0.
  if (kovqvMsg_GetI32Ex(message, "type", &type, 0) == KOVQV_OK) kovqvMsg_AddI32Ex(answer.get(), "type", type, 0);
  kovqvMsg_AddI32Ex(answer.get(), "resultcode", 0, 0);
  server->reply(message, answer.get());
}

void onRequest(kovqvEvent, kovqvMsg* message, void* closure) {
  Server* server = static_cast<Server*>(closure);
  if (server->silent()) return;
  // The answer is empty for a request without a "type", and reply then sends nothing.
  MQvMsgOwner answer = server->service->answer(message);
  server->reply(message, answer.get());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  ServerStart start("kovsecd", kUsage);
  start.onSwitch("--test-switches", options.testSwitches);
  start.onSwitch("--allow-built-in-secrets", options.builtInSecrets);
  start.onValue("--data", options.data);
  start.onValue("--daemon", options.daemon);
  start.onValue("--service", options.service);
  start.onValue("--network", options.network);
  start.onValue("--subject", options.subject);
  start.onValue("--silence-file", options.silenceFile);
  // The whole value must be a number from 0 to INT_MAX: "90" gives 90, while "90s" stops at the
  // 's' and is refused, as are "" and "-5".
  start.onValue("--statement-lifetime", [&](const std::string& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    options.lifetime = std::strtol(value.c_str(), &end, 10);
    if (errno != 0 || end == value.c_str() || *end != '\0' || options.lifetime < 0 || options.lifetime > INT_MAX) {
      return start.usage("--statement-lifetime takes a number of seconds");
    }
    return ServerStart::kGoOn;
  });
  const int read = start.readFlags(argc, argv);
  if (read != ServerStart::kGoOn) return read;
  if (options.data.empty()) return start.usage("--data is required");
  if (options.subject.empty()) return start.usage("--subject must not be empty");
  // Tested after all flags are read, so the two switches may come in either order.
  if (!options.silenceFile.empty() && !options.testSwitches) {
    return start.usage("--silence-file is a test switch: give --test-switches too");
  }
  const int secrets = start.checkSecrets(
      options.builtInSecrets,
      "the statements' checksum secret may be the built-in one, which anyone with the source knows; for tests only",
      [] { return std::vector<DeploymentSecret>{kStatementChecksumSecret}; });
  if (secrets != ServerStart::kGoOn) return secrets;

  SecurityData data;
  std::string error;
  // Loaded before the bus is opened, so a bad data file ends the program with status 1 before any
  // probe can be answered.
  if (!data.load(options.data, error)) {
    std::fprintf(stderr, "kovsecd: %s\n", error.c_str());
    return 1;
  }
  // Must come before the tables are moved into the service below. With no old-form passwords the
  // text is empty and nothing is printed.
  std::fputs(legacyPasswordWarning("kovsecd", options.data, data.legacyPasswordLines()).c_str(), stderr);
  SecurityService service(std::move(data), options.lifetime);

  // SIGTERM and SIGINT are taken by sigwait below, on this thread only.
  const sigset_t stopSignals = blockStopSignals();

  Server server;
  server.service = &service;
  server.silenceFile = options.silenceFile;
  const int opened = start.openBus(options.service, options.network, options.daemon, server.transport);
  if (opened != ServerStart::kGoOn) return opened;
  char inbox[256];
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  kovqvEvent probes = 0, requests = 0;
  // One dispatcher thread: requests are answered one at a time, so the tables need no lock.
  if (kovqvTransport_CreateInbox(server.transport, inbox, sizeof inbox) != KOVQV_OK ||
      !ServerStart::makeQueue(queue, dispatcher)) {
    return start.busFailure("cannot set up the bus");
  }
  // Set before the listeners are created, since a probe may arrive at once and its reply needs the
  // inbox.
  server.inbox = inbox;
  if (kovqvEvent_CreateListener(&probes, queue, onProbe, server.transport, options.subject.c_str(), &server) !=
          KOVQV_OK ||
      kovqvEvent_CreateListener(&requests, queue, onRequest, server.transport, inbox, &server) != KOVQV_OK) {
    return start.busFailure("cannot listen");
  }
  // Announced only once both listeners exist, so whoever waits for it can probe straight away.
  ServerStart::ready(options.daemon.empty() ? "tcp:7500" : options.daemon);

  // The main thread stays here while the callbacks do the work.
  waitForStopSignal(stopSignals);
  // The listeners go before the queue and transport they were created on.
  kovqvEvent_DestroyEx(probes, nullptr);
  kovqvEvent_DestroyEx(requests, nullptr);
  return start.closeBus(dispatcher, queue, server.transport);
}
