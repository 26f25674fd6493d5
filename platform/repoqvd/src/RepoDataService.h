// Our server's answers to the data requests of the repository protocol on the bus: each
// instance of the served folder is a file-backed instance, opened at its first request
// and kept open, and is served on
//
//   prefix "." server "." instance ".request"      every operation
//   prefix "." server "." instance ".RO.request"   the same (reads, by the client's choice)
//   prefix "." server "." instance ".heartbeat." client id   client heartbeats
//
// Every commit is published as a commit-data record on the instance's ".commit.notify".
// Requests are decoded by "op" with the protocol's getters and record readers, run as
// that operation of the instance, and answered with the reply builders, or with the
// exception's wire name and texts. Not thread-safe: one dispatcher thread calls it.
//
// A request is served only to a client that proved who it is (SignedInClients.h): one
// with an "auth" statement acts for the user the statement names, and binds its reply
// subject (the client's inbox) to that user until the statement expires; a login (op 39)
// with the user's password binds it too. A request without a statement acts for the user
// its reply subject is bound to. A statement that does not hold, and any request from a
// reply subject not bound, are answered as expired, the protocol's cue to sign in: the
// kit's clients then log in with their password and send the request again with the
// statement they got; a stranger gets no further. A request may use only client ids
// issued to its own user, in "user" and in a commit record (refused as not authorised). allowAnonymous, for tests, serves every request as before any of this.
#ifndef REPOQVD_REPODATASERVICE_H
#define REPOQVD_REPODATASERVICE_H

#include "RepoBusService.h"
#include "SignedInClients.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

class Node;
class ServedInstance;
template <class T>
class MList;

struct RepoDataSettings {
  std::string folder;
  std::string serverName;
  std::string prefix = "com.kovra.repo";
  std::string serverId;            // start notices; the server name when empty
  bool unknownCheckExists = false;  // CheckExists answered "Unknown operation", as servers before 3.2 do
  int unanswered = 0;               // the first this many data requests get no answer at all
  int expire = 0;                   // the first this many requests with a statement: "expired"
  std::map<std::string, RepoBusSettings::User> users;  // who obtains which statement (op 39)
  // Asked with each data request's op before it runs; true resets every read-write client
  // of the instance first (their work rolled back), as a lost instance lock does.
  std::function<bool(int op)> resetClientsBefore;
  std::set<int> unknownOps;  // answered "Unknown operation", as older servers do
  bool allowAnonymous = false;  // no proof of who sends a request asked for
};

class RepoDataService {
 public:
  // Sends a message on a subject (commit notices).
  typedef std::function<void(const std::string& subject, kovqvMsg* message)> Publish;

  RepoDataService(RepoDataSettings settings, Publish publish);
  ~RepoDataService();

  // The listening subjects.
  std::string requestSubject() const;
  std::string readOnlySubject() const;
  std::string heartbeatSubject() const;

  // The answer to the request received on subject; null when none is to be sent.
  MQvMsgOwner answer(const std::string& subject, const kovqvMsg* request);
  // The same answer, built in `reply`: a message it holds is emptied first and its
  // storage (nested records included) filled again, otherwise one is made, so that a
  // server answering one request after another does not allocate every reply anew.
  // False when no answer is to be sent. A node list in it may be written as its encoding,
  // spliced into the reply (kovqvMsg_SpliceEncoding): such a reply is sent by sendAnswer,
  // before it is answered into again or destroyed.
  bool answer(const std::string& subject, const kovqvMsg* request, MQvMsgOwner& reply);
  // Sends the reply the answer above built by `send` (true when the transport took it).
  // When the server's sends go out as bytes (a network transport), a node list goes as
  // the encoding written for it without a message of its records: the first such send
  // tells, and until one has, a list is written both ways. A transport within the
  // process is handed the message, as it holds every record.
  void sendAnswer(kovqvMsg* reply, const std::function<bool(kovqvMsg*)>& send);
  // The start notice of a request: "startRequest", "context", "serverId".
  MQvMsgOwner startNotice(const kovqvMsg* request) const;
  // A client heartbeat received on subject.
  void heartbeat(const std::string& subject, const kovqvMsg* message);

  // The error fields of a repository exception, as a server sends them.
  static void putError(kovqvMsg* reply, const class RepoException& e);

 private:
  RepoDataService(const RepoDataService&) = delete;
  RepoDataService& operator=(const RepoDataService&) = delete;

  // The instance named in subject before suffix; null for a subject of none.
  ServedInstance* instanceOf(const std::string& subject, const std::string& suffix);
  // The instance's name in a subject; empty for a subject of none.
  std::string instanceNameIn(const std::string& subject, const std::string& suffix) const;
  void run(ServedInstance& instance, int op, const kovqvMsg* request, kovqvMsg* reply);
  // The user the request acts for, its client ids checked; raises the refusal otherwise.
  std::string identify(const std::string& instance, int op, const kovqvMsg* request);
  void requireOwn(const std::string& instance, const std::string& user, const std::string& clientId) const;
  // The node-list record under "reply", a "null" marker for each missing entry.
  void putNodes(kovqvMsg* reply, const MList<Node*>* nodes, unsigned char withData);
  void endSplice();

  RepoDataSettings settings;
  Publish publish;
  std::map<std::string, std::unique_ptr<ServedInstance>> instances;
  int answered;
  int expired;
  SignedInClients signedIn;  // client ids keyed "instance/id"
  std::string loggedIn;      // the user of the last login that succeeded
  // Whether the sends go out as bytes, for the node lists written as their encoding:
  // learned from the first answer sent and kept, so a service answers through one
  // transport all its life (a daemon has one).
  enum class EncodedSends { Unknown, Yes, No };
  EncodedSends encodedSends = EncodedSends::Unknown;
  bool messagesOnly = false;  // answers handed out as messages of their own
  struct EncoderDeleter {
    void operator()(kovqvMsgEncoder* encoder) const;
  };
  std::unique_ptr<kovqvMsgEncoder, EncoderDeleter> encoder;
  kovqvMsg* spliced = nullptr;  // the reply the encoding stands in a node list of
};

#endif
