/*
 * Serves the data requests of repository instances: a request's subject names the instance, its
 * "op" selects the work, and the result or the error goes into one reply message. answer() reads
 * the subject, has identify() settle whose request it is, opens the instance through instanceOf()
 * if needed and lets run() do the operation; exceptions thrown on the way become error fields.
 * Large node lists may be attached to the reply as encoded bytes, so a reply filled by the
 * three-argument answer() goes out through sendAnswer(), which also detaches them. Commits reach
 * the bus separately, through ServedInstance's listener. The counters, the last login and the one
 * encoder are shared by all requests without a lock here, so calls must not overlap.
 */
#include "RepoDataService.h"

#include "KovUtil/MException.h"
#include "repo/CommitInfo.h"
#include "repo/CommitListener.h"
#include "repo/FileRepoServer.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MGlobalName.h"
#include "repo/MRepoNodeCache.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include "SecurityService.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

namespace {

// The instance's records are its cache's: lists hand them out, never their ownership.
struct Borrowed {
  MList<Node*>* list;
  explicit Borrowed(MList<Node*>* given) : list(given) {}
  ~Borrowed() { SkeletonInfo::releaseLists(list, nullptr); }
};

// A request without the field gives an empty list, so callers loop over nothing instead of testing
// for null.
MList<MGlobalName> namesIn(const kovqvMsg* request, const char* field) {
  MList<MGlobalName> names;
  std::unique_ptr<MList<MBasicString>> texts(Remote::getStrArray(request, field));
  if (texts) {
    for (const MBasicString& text : *texts) names.append(MGlobalName(text));
  }
  return names;
}

// Returns a copy, since the array read from the request is freed on return; a missing field gives
// an empty list.
MList<int> idsIn(const kovqvMsg* request, const char* field) {
  std::unique_ptr<MList<int>> ids(Remote::getIntArray(request, field));
  return ids ? *ids : MList<int>();
}

// The same ids in contiguous storage, for fetchRefIds, which takes a pointer and a count, and for
// filling sets.
std::vector<int> idVector(const kovqvMsg* request, const char* field) {
  std::vector<int> ids;
  for (int id : idsIn(request, field)) ids.push_back(id);
  return ids;
}

// Splits a name into the element list that reserveDir and reserveObj take: a name of depth 3 gives
// three texts, the topmost first.
MList<MBasicString> elementsOf(const MGlobalName& name) {
  MList<MBasicString> elements;
  for (int i = 0; i < name.depth(); ++i) elements.append(name.nameAt(i));
  return elements;
}

// The reply subject stands for the client's channel when signing in; a request without one gives
// an empty string.
std::string replySubjectOf(const kovqvMsg* request) {
  const char* subject = nullptr;
  if (kovqvMsg_GetReplySubject(request, &subject) != KOVQV_OK || subject == nullptr) return std::string();
  return subject;
}

}  // namespace

// One instance of the folder, with the reads by name that a local instance leaves to
// servers, and its commits published.
class ServedInstance : public FileRepoServer, public CommitListener {
 public:
  // Opening locks the instance. If the lock fails, the exception leaves the constructor and
  // instanceOf() stores nothing, so the next request tries again.
  ServedInstance(const std::string& folder, const std::string& name, const std::string& serverName,
                 std::string notifySubject,
                 RepoDataService::Publish publish)
      : FileRepoServer(MBasicString(folder.c_str()), MBasicString(name.c_str()), static_cast<unsigned char>(0)),
        notifySubject(std::move(notifySubject)),
        publish(std::move(publish)) {
    // The instance is this server's while it serves it; a lock this server left behind
    // (killed, then started again) is taken over.
    setInstanceOwner(MBasicString("repoqvd/") + serverName.c_str());
    // The owner is set before this because the lock is judged by it. Registering as listener comes
    // last, so that a failed lock leaves no listener behind; the destructor does not run for an
    // object whose constructor threw.
    lockInstance(2);
    addClient(*this);
  }
  // Stops listening before giving up the lock. A failing unlock is swallowed, because an exception
  // leaving a destructor would end the program.
  ~ServedInstance() override {
    removeClient(*this);
    try {
      unlockInstance();
    } catch (RepoException&) {
    }
  }

  // Called for a commit on this instance; publishes it on the instance's notify subject. The lists
  // are filtered in the copy, which is what gets encoded.
  void commitNotify(KovRepoCommitData& data) override {
    KovRepoCommitData notice(data);
    // Records a commit named but the cache no longer holds have no record to send.
    for (MList<Node*>* list : {&notice.getAdded(), &notice.getModified()}) {
      // Keeps the order and drops the gaps: a list of A, null, B is published as A, B.
      MList<Node*> held;
      for (Node* node : *list) {
        if (node != nullptr) held.append(node);
      }
      *list = held;
    }
    // The message is freed when this method returns, so publish has to be done with the pointer by
    // then.
    MQvMsgOwner message = MQvMsgOwner::adopt(Remote::toMsg(notice, 1));
    publish(notifySubject, message.get());
  }

  // An empty path means the root, which is fetched by its id 0. Null means that there is no such
  // node; callers must test for it.
  Node* named(const MGlobalName& name) {
    if (name.isPathEmpty()) return getCache().get(0, 1);
    return getCache().get(name);
  }
  // Null for an id the cache does not know.
  Node* byId(int id) { return getCache().get(id, 1); }

  // The node's ancestors from the top down (the root left out), at most levels of them
  // (all for a negative count).
  void ancestors(const Node* node, int levels, MList<Node*>& into) {
    // The walk goes upwards, so the chain is collected from the bottom and turned round at the
    // end. For D in A/B/C/D, levels 2 collects C, B and appends B, C; levels 0 appends nothing and
    // -1 appends A, B, C. The root itself has no ancestors.
    std::vector<Node*> chain;
    for (Node* parent = node->id != 0 ? byId(node->parentId) : nullptr; parent != nullptr && parent->id != 0;
         parent = byId(parent->parentId)) {
      // Tested before the push, so the limit keeps the ancestors nearest to the node and cuts off
      // the upper ones.
      if (levels >= 0 && static_cast<int>(chain.size()) >= levels) break;
      chain.push_back(parent);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) into.append(*it);
  }

  MGlobalName nameOf(const Node* node) { return MGlobalName(getCache().formPathString(node)); }

  // The caller owns the list and must delete it; the nodes in it remain the cache's.
  MList<Node*>* children(int parentId) { return getCache().collectImmediateChildren(parentId, 1); }

  // A node that another live client holds is refused by its name and that client (the
  // instance itself only says that the lock failed).
  void checkUnlocked(int id, const MBasicString& clientId) {
    // Has to run before the lock call to be of use. An unknown id passes, leaving the answer to
    // the lock call, and so does a lock held by the same client or by one no longer alive. Only
    // this node is looked at, not those below it, even when the request locks recursively.
    const Node* node = byId(id);
    if (node == nullptr) return;
    const MBasicString locker = node->getLocker();
    if (!locker.empty() && locker != clientId && isClientAlive(locker)) {
      throw NodeLockedException(locker, nameOf(node));
    }
  }

 private:
  std::string notifySubject;
  RepoDataService::Publish publish;
};

RepoDataService::RepoDataService(RepoDataSettings given, Publish sender)
    : settings(std::move(given)), publish(std::move(sender)), answered(0), expired(0) {
  // The id sent in start notices falls back to the server name when none is configured.
  if (settings.serverId.empty()) settings.serverId = settings.serverName;
}

// Defined here because the service owns ServedInstance objects, and that type is complete only in
// this file.
RepoDataService::~RepoDataService() {}

// The "*" takes the place of the instance name, which instanceNameIn() reads back from the subject
// of a request.
std::string RepoDataService::requestSubject() const {
  return settings.prefix + "." + settings.serverName + ".*.request";
}

// Has an "RO" element more than the ordinary request subject, so it is a pattern of its own.
std::string RepoDataService::readOnlySubject() const {
  return settings.prefix + "." + settings.serverName + ".*.RO.request";
}

// What follows ".heartbeat." is the client id; heartbeat() takes all of it, dots included.
std::string RepoDataService::heartbeatSubject() const {
  return settings.prefix + "." + settings.serverName + ".*.heartbeat.>";
}

// With prefix P and server S, "P.S.demo.request" and the suffix ".request" give "demo". The name
// ends at the first dot after the head, so "P.S.demo.RO.request" with ".request" gives an empty
// string: the text there starts with ".RO". Text after the suffix is allowed, which heartbeats
// need, since their client id follows it.
std::string RepoDataService::instanceNameIn(const std::string& subject, const std::string& suffix) const {
  const std::string head = settings.prefix + "." + settings.serverName + ".";
  if (subject.compare(0, head.size(), head) != 0) return std::string();
  const size_t end = subject.find('.', head.size());
  if (end == std::string::npos || subject.compare(end, suffix.size(), suffix) != 0) return std::string();
  return subject.substr(head.size(), end - head.size());
}

// Opens an instance on its first use and keeps it, with its lock, in the map from then on. Null
// means that the subject is not one of this server's; a bad name or a failed opening throws.
ServedInstance* RepoDataService::instanceOf(const std::string& subject, const std::string& suffix) {
  const std::string head = settings.prefix + "." + settings.serverName + ".";
  const std::string name = instanceNameIn(subject, suffix);
  if (name.empty()) return nullptr;
  auto known = instances.find(name);
  if (known != instances.end()) return known->second.get();
  // The name comes from the subject and is about to be used with the folder, so it is checked
  // before anything is opened. Names already in the map have passed this.
  if (!KovRepoInstanceInfo::isValidInstanceName(MBasicString(name.c_str()))) {
    throw OperationFailedException("instance name \"" + MBasicString(name.c_str()) + "\" is invalid");
  }
  std::unique_ptr<ServedInstance> opened(
      new ServedInstance(settings.folder, name, settings.serverName, head + name + ".commit.notify", publish));
  ServedInstance* instance = opened.get();
  // Stored only after the constructor succeeded, so the map holds no half-opened instance. The
  // pointer returned stays good because the map owns the object itself, not a copy.
  instances[name] = std::move(opened);
  return instance;
}

// Adds the error to a reply that already has its "context" and "op". The class name goes out
// behind the common prefix; "errNode" and "errLocker" are present only for exceptions that carry a
// node name or a locking client.
void RepoDataService::putError(kovqvMsg* reply, const RepoException& e) {
  const MBasicString wire = MBasicString(Remote::EXCEPTION_PREFIX) + e.getClass();
  kovqvMsg_AddStringEx(reply, "errClass", wire.c_str(), 0);
  kovqvMsg_AddStringEx(reply, "errMsg", e.getMessage().c_str(), 0);
  if (const RepoNodeException* node = dynamic_cast<const RepoNodeException*>(&e)) {
    kovqvMsg_AddStringEx(reply, "errNode", node->getNodeName().toString().c_str(), 0);
  }
  if (const NodeLockedException* locked = dynamic_cast<const NodeLockedException*>(&e)) {
    kovqvMsg_AddStringEx(reply, "errLocker", locked->getLocker().c_str(), 0);
  }
}

// Repeats the request's context, as the answer does, so that both can be matched to the request.
// If no message can be created, the owner returned holds none.
MQvMsgOwner RepoDataService::startNotice(const kovqvMsg* request) const {
  MQvMsgOwner notice;
  if (createQvMsg(notice) != KOVQV_OK) return notice;
  kovqvMsg_AddStringEx(notice.get(), "startRequest", "1", 0);
  kovqvMsg_AddI32Ex(notice.get(), "context", Remote::getContext(request), 0);
  kovqvMsg_AddStringEx(notice.get(), "serverId", settings.serverId.c_str(), 0);
  return notice;
}

// For "P.S.demo.heartbeat.c1" the id is "c1" and the key looked up is "demo/c1". The lookup comes
// before instanceOf(), so a heartbeat with an id not issued here does not open and lock an
// instance. Nobody waits for a reply, so errors only go to the log.
void RepoDataService::heartbeat(const std::string& subject, const kovqvMsg* message) {
  const std::string marker = ".heartbeat.";
  const size_t at = subject.find(marker);
  if (at == std::string::npos) return;
  try {
    const std::string id = subject.substr(at + marker.size());
    // Only the clients this server issued ids to keep them alive.
    if (!settings.allowAnonymous && signedIn.ownerOf(instanceNameIn(subject, marker) + "/" + id).empty()) return;
    ServedInstance* instance = instanceOf(subject, marker);
    if (instance != nullptr) instance->clientHeartbeat(MBasicString(id.c_str()));
  } catch (RepoException& e) {
    std::fprintf(stderr, "repoqvd: heartbeat on %s: %s\n", subject.c_str(), e.getMessage().c_str());
  }
  (void)message;
}

void RepoDataService::EncoderDeleter::operator()(kovqvMsgEncoder* made) const { kovqvMsgEncoder_Destroy(made); }

// For callers that want a plain message they can send or read themselves. messagesOnly keeps
// putNodes() from attaching encoded bytes, which only sendAnswer() would detach again; it is
// cleared afterwards so that later answers may use the encoder.
MQvMsgOwner RepoDataService::answer(const std::string& subject, const kovqvMsg* request) {
  MQvMsgOwner reply;
  messagesOnly = true;
  const bool answering = answer(subject, request, reply);
  messagesOnly = false;
  if (!answering) reply.reset();
  return reply;
}

// Detaches the encoder from the reply that holds it. While `spliced` is set the encoder is in use
// and must not be started again, so this has to run before it serves another reply.
void RepoDataService::endSplice() {
  if (spliced == nullptr) return;
  kovqvMsg_SpliceEncoding(spliced, nullptr, nullptr);
  spliced = nullptr;
}

// Writes a node list as the reply's REPLY field, either as ordinary fields or as bytes attached
// from the encoder. encodedSends says whether sending takes such bytes: Unknown until the first
// attached reply was sent, then Yes or No for good. A null list, or an encoder still attached to
// another reply, takes the ordinary path.
void RepoDataService::putNodes(kovqvMsg* reply, const MList<Node*>* nodes, unsigned char withData) {
  if (messagesOnly || encodedSends == EncodedSends::No || nodes == nullptr || spliced != nullptr) {
    Remote::addNodeList(reply, Remote::REPLY, nodes, withData);
    return;
  }
  if (!encoder) {
    kovqvMsgEncoder* made = nullptr;
    if (kovqvMsgEncoder_Create(&made) == KOVQV_OK) encoder.reset(made);
  }
  // Adding the REPLY field is the last of the conditions below, so when the encoder is missing or
  // refuses the list, the field does not exist yet and the fallback adds it just once.
  kovqvMsg* list = nullptr;
  // What the encoder does not write, the message path writes, or refuses as it always has.
  if (!encoder || kovqvMsgEncoder_Begin(encoder.get(), 1) != KOVQV_OK ||
      !Remote::encodeNodeList(encoder.get(), nodes, withData) ||
      kovqvMsg_AddNewMsgN(reply, Remote::REPLY, static_cast<uint32_t>(std::strlen(Remote::REPLY)), 0, &list) !=
          KOVQV_OK) {
    Remote::addNodeList(reply, Remote::REPLY, nodes, withData);
    return;
  }
  // While it is unknown whether the send will use the encoded bytes, the fields are written too,
  // so the reply is complete either way. Once the answer is Yes, this double work is saved.
  if (encodedSends == EncodedSends::Unknown) Remote::writeNodeList(list, nodes, withData);
  if (kovqvMsg_SpliceEncoding(reply, list, encoder.get()) == KOVQV_OK) {
    spliced = reply;
  } else if (encodedSends == EncodedSends::Yes) {
    // In the Yes state the list message is still empty here, so without this a failed attachment
    // would send an empty list. In the Unknown state it was filled above.
    Remote::writeNodeList(list, nodes, withData);
  }
}

// Sends a reply filled by answer() and then frees the encoder for the next one. The first
// successful send of an attached reply settles encodedSends; if that send fails, the state stays
// Unknown and the next attached reply tries again.
void RepoDataService::sendAnswer(kovqvMsg* reply, const std::function<bool(kovqvMsg*)>& send) {
  if (spliced != reply) {
    send(reply);
    return;
  }
  const bool sent = send(reply);
  kovqv_bool taken = 0;
  if (sent && encodedSends == EncodedSends::Unknown && kovqvMsg_SpliceTaken(reply, &taken) == KOVQV_OK) {
    encodedSends = taken != 0 ? EncodedSends::Yes : EncodedSends::No;
  }
  endSplice();
}

// Fills `reply`, reusing the message in it if there is one. False means that nothing is to be
// sent; a failed operation still returns true, with the error in the reply. The first `unanswered`
// requests are dropped before anything else is done with them.
bool RepoDataService::answer(const std::string& subject, const kovqvMsg* request, MQvMsgOwner& reply) {
  if (answered < settings.unanswered) {
    ++answered;
    return false;
  }
  // A reply that was filled but never sent may still have the encoder attached, which must be
  // detached before the message is cleared or freed.
  if (spliced != nullptr && spliced == reply.get()) endSplice();
  if (reply && kovqvMsg_Clear(reply.get()) != KOVQV_OK) reply.reset();
  if (!reply && createQvMsg(reply) != KOVQV_OK) return false;
  const int op = Remote::getOp(request);
  // Context and operation are added before anything can throw, so error replies carry them as
  // well.
  kovqvMsg_AddI32Ex(reply.get(), "context", Remote::getContext(request), 0);
  kovqvMsg_AddI32Ex(reply.get(), "op", op, 0);
  try {
    // With `expire` 2, the first two requests that carry a statement are refused and the third
    // goes through. Logins and requests without the field neither count nor fail here.
    kovqvMsgField statement;
    if (op != Remote::GET_AUTHENTICATION_STATEMENT && expired < settings.expire &&
        kovqvMsg_GetFieldEx(request, Remote::AUTH, &statement, 0) == KOVQV_OK) {
      ++expired;
      throw RepoSecurityAuthenticationExpiredException("the authentication statement has expired");
    }
    // A read-only subject also ends in ".request", so the longer suffix is tested first; with the
    // shorter one instanceNameIn() would find no name.
    const std::string readOnlySuffix = ".RO.request";
    const bool readOnly = subject.size() >= readOnlySuffix.size() &&
                          subject.compare(subject.size() - readOnlySuffix.size(), readOnlySuffix.size(), readOnlySuffix) == 0;
    // A stranger does not even make the server open (and lock) the instance.
    const std::string name = instanceNameIn(subject, readOnly ? readOnlySuffix : ".request");
    const std::string user = settings.allowAnonymous ? std::string() : identify(name, op, request);
    ServedInstance* instance = instanceOf(subject, readOnly ? readOnlySuffix : ".request");
    if (instance == nullptr) throw OperationFailedException("no instance is served on " + MBasicString(subject.c_str()));
    // Operations listed in the settings are answered just as run() answers one it does not know.
    if (settings.unknownOps.count(op) != 0) throw OperationFailedException("Unknown operation " + Remote::intToString(op));
    if (settings.resetClientsBefore && settings.resetClientsBefore(op)) instance->rollbackAllClients();
    run(*instance, op, request, reply.get());
    // Reached only when run() did not throw, so a failed operation changes nothing in the sign-in
    // records. Ids are kept as "instance/id", because the same id may occur in two instances.
    if (!settings.allowAnonymous) {
      const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
      if (op == Remote::GET_CLIENT_ID) {
        // The new id is read back from the reply that run() has just filled.
        const MBasicString id = Remote::getString(reply.get(), Remote::REPLY);
        if (!id.empty()) signedIn.issue(name + "/" + id.c_str(), user);
      } else if (op == Remote::DROP_CLIENT_ID) {
        // identify() has already checked that this id is the user's own.
        signedIn.drop(name + "/" + Remote::getString(request, Remote::USER).c_str());
      } else if (op == Remote::GET_AUTHENTICATION_STATEMENT) {
        // The login succeeded: the client's inbox is this user's while the statement holds.
        const std::string& login = loggedIn;
        // The name was set by run() in this same request, and checkLogin() found it among these
        // users, so the lookup is not tested.
        const std::vector<unsigned char>& statement = settings.users.find(login)->second.statement;
        std::string named;
        uint32_t expires = 0;
        if (!SecurityService::checkStatement(statement.data(), static_cast<uint32_t>(statement.size()), now, named,
                                             expires)) {
          // A statement whose expiry cannot be read binds the channel for 3600 seconds: at 1000000
          // the binding ends at 1003600.
          expires = now + 3600;
        }
        signedIn.bindChannel(replySubjectOf(request), login, expires, now);
      }
    }
  } catch (RepoException& e) {
    putError(reply.get(), e);
  } catch (MException& e) {
    // Other library exceptions are wrapped, so that clients see the same error fields with the
    // general repository class.
    putError(reply.get(), RepoException(e.toString()));
  }
  return true;
}

// Decides whether a user may act under a client id. If "demo/c1" was issued to u1, then u1 passes
// with "c1" and u2 is refused. An id that was never issued passes only if it equals the user's own
// name, and an empty id names no client, so there is nothing to check.
void RepoDataService::requireOwn(const std::string& instance, const std::string& user,
                                 const std::string& clientId) const {
  if (clientId.empty()) return;
  const std::string owner = signedIn.ownerOf(instance + "/" + clientId);
  if (owner.empty() ? clientId != user : owner != user) {
    throw RepoSecurityNotAuthorizeException(MBasicString("not authorised: user ") + user.c_str() +
                                            " may not act as client " + clientId.c_str());
  }
}

// Finds the user behind a request, or throws. A valid statement decides first and also binds the
// reply subject, so that later requests from there may leave it out. A statement that does not
// hold is refused even on a bound channel. Without one, a login passes with an empty user, and any
// other request needs a channel that is still bound.
std::string RepoDataService::identify(const std::string& instance, int op, const kovqvMsg* request) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const std::string channel = replySubjectOf(request);
  std::string user;
  uint32_t expires = 0;
  bool present = false;
  if (RepoBusService::statementIn(request, user, expires, present)) {
    signedIn.bindChannel(channel, user, expires, now);
  } else if (present) {
    throw RepoSecurityAuthenticationExpiredException("the authentication statement has expired or does not hold");
  } else if (op == Remote::GET_AUTHENTICATION_STATEMENT) {
    return std::string();  // a login: the password is checked when it runs
  } else if (!signedIn.channelUser(channel, now, user)) {
    // The protocol's cue to sign in: the kit's clients log in and send the request again,
    // with the statement they got.
    throw RepoSecurityAuthenticationExpiredException(
        "authentication required: the request carries no valid statement and comes from no signed-in client");
  }
  requireOwn(instance, user, Remote::getString(request, Remote::USER).c_str());
  // A commit names its client a second time inside the record, so that name must pass the same
  // check; otherwise a request could carry one id outside and another inside. A missing record is
  // left for run() to refuse.
  if (op == Remote::COMMIT) {
    std::unique_ptr<KovRepoCommitData> record(Remote::getCommitData(request, "cd"));
    if (record) {
      const std::string writer = record->getUser().c_str();
      // The writer's name is copied first, then the decoded nodes are freed, and only then comes
      // the check, since it may throw and would leave them behind. run() decodes the record anew.
      record->deleteNodes();
      requireOwn(instance, user, writer);
    }
  }
  return user;
}

// Does one operation and adds its result as REPLY. No result means no REPLY field, and failures
// leave by exception for answer() to report. `user` is the client id the request names, not the
// signed-in user that identify() found.
void RepoDataService::run(ServedInstance& s, int op, const kovqvMsg* request, kovqvMsg* reply) {
  const MBasicString user = Remote::getString(request, Remote::USER);
  const unsigned char withData = Remote::getBoolean(request, Remote::WITH_DATA, 0);
  switch (op) {
    case Remote::FETCH_SKELETON:
    case Remote::ROLLBACK: {
      std::unique_ptr<SkeletonInfo> skeleton(op == Remote::ROLLBACK ? s.rollback(user, nullptr) : s.fetchSkeleton());
      if (skeleton) Remote::setReply(reply, *skeleton);
      break;
    }
    case Remote::RESERVE_DIR:
    case Remote::RESERVE_OBJ: {
      std::unique_ptr<MList<MBasicString>> names(Remote::getStrArray(request, Remote::NAME));
      // A missing name is refused before anything is reserved; a missing parent means the root, id
      // 0.
      if (!names) throw NotAllowedException("missing name");
      const int parent = Remote::getInt(request, "parent", 0);
      // The list has to live until putNodes() has written it; Borrowed then releases the list
      // without deleting the nodes.
      Borrowed made(op == Remote::RESERVE_DIR ? s.reserveDir(parent, *names, nullptr, user, nullptr)
                                              : s.reserveObj(parent, *names, nullptr, user, nullptr));
      putNodes(reply, made.list, 0);
      break;
    }
    case Remote::RESERVE_DIRS:
    case Remote::RESERVE_OBJS: {
      MList<Node*> all;
      // Each name is reserved from the root on its own, and `all` gathers the nodes into one
      // reply. The Borrowed objects sit behind pointers because a growing vector would otherwise
      // copy them, and each copy would release the same list.
      std::vector<std::unique_ptr<Borrowed>> made;
      for (const MGlobalName& name : namesIn(request, Remote::NAMES)) {
        const MList<MBasicString> elements = elementsOf(name);
        made.emplace_back(new Borrowed(op == Remote::RESERVE_DIRS ? s.reserveDir(0, elements, nullptr, user, nullptr)
                                                                  : s.reserveObj(0, elements, nullptr, user, nullptr)));
        if (made.back()->list != nullptr) {
          for (Node* node : *made.back()->list) all.append(node);
        }
      }
      putNodes(reply, &all, 0);
      break;
    }
    case Remote::FETCH_REF_IDS: {
      std::vector<int> array = idVector(request, "ids");
      std::unique_ptr<MList<int>> found(s.fetchRefIds(array.data(), static_cast<int>(array.size()),
                                                      Remote::getBoolean(request, "recurse", 0),
                                                      Remote::getBoolean(request, "chaseRefs", 0)));
      if (found) Remote::setReply(reply, *found);
      break;
    }
    case Remote::FETCH_NODES: {
      MList<int> ids = idsIn(request, "ids");
      Borrowed found(s.fetchNodes(ids, withData, nullptr));
      putNodes(reply, found.list, withData);
      break;
    }
    case Remote::FETCH_NODES_BY_NAME:
    case Remote::FETCH_NODE_BY_NAME:
    case Remote::CHECK_EXISTS: {
      if (op == Remote::CHECK_EXISTS && settings.unknownCheckExists) {
        throw OperationFailedException("Unknown operation " + Remote::intToString(op));
      }
      // The three operations differ only in where their names come from and in what a missing node
      // means; they share the loop below.
      MList<MGlobalName> names;
      if (op == Remote::FETCH_NODES_BY_NAME) names = namesIn(request, Remote::NAMES);
      if (op == Remote::FETCH_NODE_BY_NAME) names.append(MGlobalName(Remote::getString(request, "globalName")));
      if (op == Remote::CHECK_EXISTS) names.append(MGlobalName(Remote::getString(request, Remote::NAME)));
      const bool missingAsNull = Remote::getBoolean(request, "missingAsNull", 0) != 0;
      MList<Node*> found;
      for (const MGlobalName& name : names) {
        Node* node = s.named(name);
        if (node != nullptr) {
          found.append(node);
        } else if (op == Remote::CHECK_EXISTS) {
          // Nothing there: an empty list.
        } else if (missingAsNull) {
          // Keeps the answer in step with the request: names A, X, B with X missing give A, null,
          // B. Without the flag, X ends the whole request with an error.
          found.append(nullptr);
        } else {
          throw NodeNotFoundException(name);
        }
      }
      putNodes(reply, &found, withData);
      break;
    }
    case Remote::FETCH_NODE_AND_PARENTS:
    case Remote::FETCH_NODE_AND_PARENTS_BY_ID: {
      Node* node = nullptr;
      // By id, all ancestors are sent; by name, only as many as "missingLevels" asks for. For
      // A/B/C/D and 2 the reply is B, C, D; for the default 0 it is D alone.
      int levels = -1;
      if (op == Remote::FETCH_NODE_AND_PARENTS) {
        const MGlobalName name(Remote::getString(request, "globalName"));
        node = s.named(name);
        if (node == nullptr) throw NodeNotFoundException(name);
        levels = Remote::getInt(request, "missingLevels", 0);
      } else {
        node = s.byId(Remote::getInt(request, Remote::ID, 0));
        if (node == nullptr) throw NodeNotFoundException(MGlobalName(Remote::intToString(Remote::getInt(request, Remote::ID, 0))));
      }
      MList<Node*> found;
      s.ancestors(node, levels, found);
      found.append(node);
      putNodes(reply, &found, 0);
      break;
    }
    case Remote::FETCH_NODE_NAMES:
    case Remote::FETCH_INDIVIDUAL_NODE_NAMES: {
      MList<MGlobalName> names;
      for (int id : idsIn(request, "ids")) {
        Node* node = s.byId(id);
        if (node != nullptr) {
          names.append(s.nameOf(node));
        } else if (op == Remote::FETCH_INDIVIDUAL_NODE_NAMES) {
          // The empty name holds the place, so that the third name still belongs to the third id.
          // FETCH_NODE_NAMES leaves unknown ids out, and its answer may be shorter than the
          // request.
          names.append(MGlobalName());
        }
      }
      // The pointers lead into `names`, which must not change until the message has been built.
      MList<MGlobalName*> pointers;
      for (MGlobalName& name : names) pointers.append(&name);
      MQvMsgOwner list = MQvMsgOwner::adopt(Remote::toMsg(pointers));
      kovqvMsg_AddMsgEx(reply, Remote::REPLY, list.get(), 0);
      break;
    }
    case Remote::FETCH_MISSING_PARENTS: {
      const std::vector<int> had = idVector(request, "parents");
      // Starts with the parents the client already has and grows with those added to the answer,
      // so that no parent is sent twice.
      std::set<int> known(had.begin(), had.end());
      known.insert(0);
      MList<Node*> missing;
      for (int id : idsIn(request, "nodes")) {
        Node* node = s.byId(id);
        if (node == nullptr) continue;
        MList<Node*> chain;
        s.ancestors(node, -1, chain);
        for (Node* parent : chain) {
          // The insertion succeeds only for an id not seen before. If the client has 1, and nodes
          // 12 and 13 both lie under 1/5, node 5 is added for 12 and skipped for 13. As chains run
          // from the top, a parent comes before its children.
          if (known.insert(parent->id).second) missing.append(parent);
        }
      }
      putNodes(reply, &missing, 0);
      break;
    }
    case Remote::FETCH_MISSING_CHILDREN: {
      const std::vector<int> had = idVector(request, "ids");
      const std::set<int> known(had.begin(), had.end());
      // Only the list is freed at the end of the case; the children stay in the cache.
      std::unique_ptr<MList<Node*>> children(s.children(Remote::getInt(request, "parent", 0)));
      MList<Node*> missing;
      if (children) {
        for (Node* child : *children) {
          if (known.count(child->id) == 0) missing.append(child);
        }
      }
      putNodes(reply, &missing, withData);
      break;
    }
    case Remote::COMMIT: {
      std::unique_ptr<KovRepoCommitData> record(Remote::getCommitData(request, "cd"));
      if (!record) throw OperationFailedException("the request has no commit record");
      // Frees the record's nodes on every way out, also when the commit throws. It is declared
      // after the record and so is destroyed before it, while the reference still holds.
      struct Release {
        KovRepoCommitData& record;
        ~Release() { record.deleteNodes(); }
      } release{*record};
      std::unique_ptr<CommitInfo> result(
          s.commit(*record, Remote::getBoolean(request, Remote::HOLD_LOCK_ON_NODES, 0), nullptr));
      if (result) Remote::setReply(reply, *result);
      break;
    }
    case Remote::GET_CLIENT_ID:
      // answer() reads this field back to note whose id it is, so the id has to stay under REPLY.
      Remote::setReply(reply, s.getClientId(user, Remote::getInt(request, Remote::ACCESS_TYPE, 3)));
      break;
    case Remote::DROP_CLIENT_ID:
      s.dropClientId(user, Remote::getInt(request, Remote::ACCESS_TYPE, 3));
      break;
    case Remote::LOCK_NODE: {
      // Runs first so that the client learns the node's name and who holds it, which the lock call
      // itself does not tell.
      s.checkUnlocked(Remote::getInt(request, Remote::ID, 0), user);
      Borrowed locked(s.lockNode(Remote::getInt(request, Remote::ID, 0), Remote::getBoolean(request, "recurse", 0),
                                 user, nullptr, Remote::getBoolean(request, "lockDirs", 0),
                                 Remote::getBoolean(request, "lockRuleRecursively", 0)));
      putNodes(reply, locked.list, 0);
      break;
    }
    case Remote::LOCK_NODE_LIST:
      // All ids are checked before the first lock is taken, so a node held by someone else refuses
      // the request with nothing locked.
      for (int id : idsIn(request, "ids")) s.checkUnlocked(id, user);
      s.lockNodes(idsIn(request, "ids"), user, nullptr);
      break;
    case Remote::GET_COMMIT_COUNT:
      Remote::setReply(reply, static_cast<long>(s.getCommitCnt()));
      break;
    case Remote::GET_ALL_GLOBAL_VAR_VALS: {
      std::unique_ptr<MList<GlobalVar>> variables(s.getAllGlobalVarVals(user));
      if (variables) Remote::setReply(reply, *variables);
      break;
    }
    case Remote::GET_ALL_GLOBAL_VARS: {
      std::unique_ptr<MList<MBasicString>> names(s.getAllGlobalVars(user));
      if (names) Remote::setReply(reply, *names);
      break;
    }
    case Remote::GET_GLOBAL_VAR: {
      const MBasicString name = Remote::getVarName(request);
      const MBasicString value = s.getGlobalVar(name, user);
      // An empty value sends no REPLY, so a variable that is unset and one set to an empty text
      // look alike to the client.
      if (!value.empty()) Remote::setReply(reply, GlobalVar(name, value, MBasicString(), 0));
      break;
    }
    case Remote::REMOVE_GLOBAL_VAR:
      s.removeGlobalVar(Remote::getVarName(request), nullptr, user);
      break;
    case Remote::SET_GLOBAL_VAR:
      s.setGlobalVar(Remote::getVarName(request), Remote::getString(request, "value"), nullptr, user);
      break;
    case Remote::LOCK_GLOBAL_VAR:
      s.lockGlobalVar(Remote::getVarName(request), nullptr, user);
      break;
    case Remote::GET_AUTHENTICATION_STATEMENT: {
      std::string name;
      // The message is the same for an unknown user and a wrong password, so it does not tell
      // which names exist.
      if (!RepoBusService::checkLogin(settings.users, request, name)) {
        throw RepoSecurityException("Invalid user or Password, can't connect to repository");
      }
      // Passed on to answer(), which binds the client's channel to this user once the reply is
      // complete.
      loggedIn = name;
      MQvMsgOwner result;
      if (createQvMsg(result) != KOVQV_OK) throw OperationFailedException("no memory");
      const std::vector<unsigned char>& statement = settings.users.find(name)->second.statement;
      // The statement goes out as the bytes held in the settings, inside a message of its own
      // under REPLY; the client sends them back in the same field of later requests.
      kovqvMsg_AddOpaqueEx(result.get(), Remote::AUTH, statement.data(), static_cast<uint32_t>(statement.size()), 0);
      kovqvMsg_AddMsgEx(reply, Remote::REPLY, result.get(), 0);
      break;
    }
    default:
      throw OperationFailedException("Unknown operation " + Remote::intToString(op));
  }
}
