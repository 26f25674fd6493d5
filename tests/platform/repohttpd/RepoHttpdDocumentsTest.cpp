// Repository operations as request documents, posted through the request manager to our
// repository server in another process, against the same operations on an in-memory
// server in this process loaded from the same instance: the transcripts must agree.
// Then what the server can be steered to do: statements that expire, answers out of
// step, given errors, silence, and the commits a heartbeat brings.
#include "HttpTestSupport.h"
#include "RepoTestUtil.h"
#include "SecurityData.h"

#include "kovsec/kovSecStatement.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/FileRepoServer.h"
#include "repo/GlobalVar.h"
#include "repo/HttpRemote.h"
#include "repo/HttpReplyParser.h"
#include "repo/HttpRepoRequests.h"
#include "repo/HttpRequestManager.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The salt bytes must equal the hexadecimal text before them. The ampersand in the password makes
// the request documents escape it.
std::string usersText() {
  return "user joe 0a1b2c3d " + hashPassword({0x0a, 0x1b, 0x2c, 0x3d}, "s3cret&") + "\n";
}

// Gives id:name:parent:locker, with the data after it when there is any. A node -9 named "d" under
// the root with no locker reads "-9:d:0:". Both back-ends are described by the same functions, so
// any difference in the text is a difference in the answer.
std::string describe(const Node* node) {
  if (node == nullptr) return "null";
  std::string text = std::to_string(node->id) + ":" + str(node->getNodeName().toString(true)) + ":" +
                     std::to_string(node->parentId) + ":" + (node->locker != nullptr ? str(*node->locker) : "");
  // Data is compared in its document form, the same encoding for a node from memory and for one
  // parsed from a reply.
  if (node->data != nullptr) text += ":" + str(HttpRemote::toMsg(node->data));
  return text;
}

// A list a reply leaves out and an empty one read alike: the documents cannot tell them apart.
std::string describe(const MList<Node*>* nodes) {
  if (nodes == nullptr) return "[]";
  std::string text = "[";
  for (const Node* node : *nodes) text += describe(node) + " ";
  return text + "]";
}

// Each variable reads name=value/locker and is followed by a space. A null list and an empty one
// both give "{}", as with the nodes.
std::string describe(const MList<GlobalVar>* vars) {
  if (vars == nullptr) return "{}";
  std::string text = "{";
  for (const GlobalVar& v : *vars) text += str(v.getName()) + "=" + str(v.getValue()) + "/" + str(v.getLocker()) + " ";
  return text + "}";
}

// The operations of a back-end the scenario uses, each answering a comparable text.
class Back {
 public:
  virtual ~Back() {}
  virtual std::string clientId(const std::string& user) = 0;
  virtual std::string skeleton() = 0;
  // On success `id` becomes that of the first reserved node, or 0 when none came back. A refusal
  // leaves it as it was, since the exception is thrown before the assignment.
  virtual std::string reserve(bool object, int parent, const char* name, const std::string& client, int& id) = 0;
  virtual std::string commit(KovRepoCommitData& record) = 0;
  virtual std::string fetch(MList<int>& ids) = 0;
  virtual std::string refIds(int* ids, int count) = 0;
  virtual std::string lock(int id, const std::string& client) = 0;
  virtual std::string lockMany(const MList<int>& ids, const std::string& client) = 0;
  virtual std::string rollback(const std::string& client) = 0;
  virtual std::string vars(const std::string& client) = 0;
  virtual std::string varNames(const std::string& client) = 0;
  virtual std::string var(const char* name, const std::string& client) = 0;
  virtual std::string setVar(const char* name, const char* value, const std::string& client) = 0;
  virtual std::string lockVar(const char* name, const std::string& client) = 0;
  virtual std::string removeVar(const char* name, const std::string& client) = 0;
  virtual std::string count() = 0;
  virtual std::string drop(const std::string& client) = 0;
  // The look-ups by name and the missing relatives, each described in turn.
  virtual std::string lookups(int dir, int obj, const std::string& client) = 0;
};

// The arguments of the look-ups: a name, the object and its directory.
struct Lookup {
  // The list holds the address of this object's own `name`, so a Lookup must not be copied: the
  // copy's list would still point into the first one. The scenario calls its directory "dir<1>",
  // so "/d" names nothing it made itself.
  Lookup(int dir, int obj) : name(MBasicString("/d")) {
    names.append(&name);
    ids.append(obj);
    parents.append(dir);
  }
  MGlobalName name;
  MList<MGlobalName*> names;
  MList<int> ids;
  MList<int> parents;
};

// Null and empty both read "()", for the same reason as with the nodes.
std::string describe(const MList<MGlobalName>* names) {
  std::string text = "(";
  if (names != nullptr) {
    for (const MGlobalName& name : *names) text += str(name.toString(false)) + " ";
  }
  return text + ")";
}

// Turns a refusal into text, so that it becomes a step of the transcript like any other: a
// RepoException reads "failed CLASS: MESSAGE". Exceptions of derived classes are caught by
// reference and keep their own class name. Anything else passes through and fails the test.
template <class F>
std::string outcome(F f) {
  try {
    return f();
  } catch (const RepoException& e) {
    return "failed " + str(e.getClass()) + ": " + str(e.getMessage());
  }
}

// The back-end that calls the server directly. It keeps only a reference, so the server must
// outlive it. The lists it receives are deleted here but not the nodes in them, unlike in
// HttpBack, which frees the nodes parsed from a reply as well.
class LocalBack : public Back {
 public:
  explicit LocalBack(CachedRepoServer& server) : s(server) {}
  std::string clientId(const std::string& user) override {
    return outcome([&] { return str(s.getClientId(user.c_str(), 3)); });
  }
  std::string skeleton() override {
    return outcome([&] {
      std::unique_ptr<SkeletonInfo> info(s.fetchSkeleton());
      return std::to_string(info->getCommitNumber()) + describe(info->getNodes()) + describe(info->getGlobalVars());
    });
  }
  std::string reserve(bool object, int parent, const char* name, const std::string& client, int& id) override {
    return outcome([&] {
      MList<MBasicString> names;
      names.append(name);
      // One flag picks between two calls with the same arguments; HttpBack makes the same choice
      // through the number in its request.
      std::unique_ptr<MList<Node*>> nodes(object ? s.reserveObj(parent, names, nullptr, client.c_str(), nullptr)
                                                 : s.reserveDir(parent, names, nullptr, client.c_str(), nullptr));
      id = nodes->size() > 0 ? (*nodes)[0]->id : 0;
      return describe(nodes.get());
    });
  }
  std::string commit(KovRepoCommitData& record) override {
    return outcome([&] {
      std::unique_ptr<CommitInfo> info(s.commit(record, 0, nullptr));
      return std::to_string(info->getCommitNumber()) + describe(info->getNodeSkeleton()) +
             describe(info->getGlobalVars());
    });
  }
  std::string fetch(MList<int>& ids) override {
    return outcome([&] {
      std::unique_ptr<MList<Node*>> nodes(s.fetchNodes(ids, 1, nullptr));
      return describe(nodes.get());
    });
  }
  std::string refIds(int* ids, int count) override {
    return outcome([&] {
      std::unique_ptr<MList<int>> found(s.fetchRefIds(ids, count, 1, 0));
      std::string text;
      for (int id : *found) text += std::to_string(id) + " ";
      return text;
    });
  }
  std::string lock(int id, const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<MList<Node*>> nodes(s.lockNode(id, 0, client.c_str(), nullptr, 0, 0));
      return describe(nodes.get());
    });
  }
  std::string lockMany(const MList<int>& ids, const std::string& client) override {
    return outcome([&] {
      s.lockNodes(ids, client.c_str(), nullptr);
      return std::string("locked");
    });
  }
  std::string rollback(const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<SkeletonInfo> info(s.rollback(client.c_str(), nullptr));
      return std::to_string(info->getCommitNumber()) + describe(info->getNodes()) + describe(info->getGlobalVars());
    });
  }
  std::string vars(const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<MList<GlobalVar>> list(s.getAllGlobalVarVals(client.c_str()));
      return describe(list.get());
    });
  }
  std::string varNames(const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<MList<MBasicString>> names(s.getAllGlobalVars(client.c_str()));
      std::string text;
      for (const MBasicString& name : *names) text += str(name) + " ";
      return text;
    });
  }
  std::string var(const char* name, const std::string& client) override {
    return outcome([&] { return str(s.getGlobalVar(name, client.c_str())); });
  }
  std::string setVar(const char* name, const char* value, const std::string& client) override {
    return outcome([&] {
      s.setGlobalVar(name, value, nullptr, client.c_str());
      return std::string("set");
    });
  }
  std::string lockVar(const char* name, const std::string& client) override {
    return outcome([&] {
      s.lockGlobalVar(name, nullptr, client.c_str());
      return std::string("locked");
    });
  }
  std::string removeVar(const char* name, const std::string& client) override {
    return outcome([&] {
      s.removeGlobalVar(name, nullptr, client.c_str());
      return std::string("removed");
    });
  }
  std::string count() override { return std::to_string(s.getCommitCnt()); }
  std::string drop(const std::string& client) override {
    return outcome([&] {
      s.dropClientId(client.c_str(), 3);
      return std::string("dropped");
    });
  }
  // Runs the look-ups in a fixed order and joins the answers with semicolons. HttpBack::lookups
  // must keep the same order, as the two texts are compared whole. There is no outcome() around
  // them, so a refusal here leaves the method as an exception.
  std::string lookups(int dir, int obj, const std::string& client) override {
    Lookup a(dir, obj);
    std::string text;
    // The lists come as raw pointers, so these helpers delete each one once it is described.
    const auto nodes = [&](MList<Node*>* list) {
      text += describe(list) + ";";
      delete list;
    };
    const auto named = [&](MList<MGlobalName>* list) {
      text += describe(list) + ";";
      delete list;
    };
    nodes(s.fetchNode(a.name, 1, nullptr));
    nodes(s.fetchNodes(a.names, 1, 1, nullptr));
    nodes(s.fetchNodeAndParents(a.name, 2, nullptr));
    nodes(s.fetchNodeAndParents(obj, nullptr));
    named(s.fetchNodeNames(a.ids, nullptr));
    named(s.fetchIndividualNodeNames(a.ids, nullptr));
    nodes(s.fetchMissingParents(a.ids, a.parents, nullptr));
    nodes(s.fetchMissingChildren(dir, a.ids, 1, nullptr));
    // The calls that reserve come last, so the fetches above are answered before they change
    // anything.
    nodes(s.reserveObjs(a.names, client.c_str(), nullptr));
    nodes(s.reserveDirs(a.names, client.c_str(), nullptr));
    return text;
  }

 private:
  CachedRepoServer& s;
};

// A client of the server: each document posted through the request manager, the reply
// parsed and its error raised as the exception its class names.
class HttpClient {
 public:
  // Without a path the manager is made from host and port; with one, such as "/control", from a
  // full URL. The instance name "inst" must be the one the fixture creates.
  HttpClient(int port, const std::string& path = std::string())
      : manager(path.empty() ? std::unique_ptr<HttpRequestManager>(new HttpRequestManager(
                                   "127.0.0.1", std::to_string(port).c_str(), &collector))
                             : std::unique_ptr<HttpRequestManager>(new HttpRequestManager(
                                   ("http://127.0.0.1:" + std::to_string(port) + path).c_str(), &collector))),
        requests("inst") {}

  // The reply text; "" when none came in time (the request is then interrupted).
  std::string post(const MBasicString& document, int waitMs = 30000) {
    // The number given here equals what nextContext() returned while the document was built,
    // provided nothing was posted in between. Build a document right before posting it.
    const int context = ++sent;
    // Counted before sending, so that a reply arriving at once is still seen as a new one.
    const size_t before = collector.calls().size();
    manager->sendRequest(document, context);
    if (!collector.waitFor(before + 1, waitMs)) {
      // Gives the request up, so that a late reply is not left to be taken for the answer to the
      // next one.
      manager->interrupt(context);
      return std::string();
    }
    // A copy, taken from the end of the collected calls; the context check below confirms that it
    // belongs to this request.
    const Collector::Call call = collector.calls().back();
    EXPECT_TRUE(call.isResult) << call.text;
    EXPECT_EQ(context, call.context);
    return call.text;
  }
  // The parser over the reply, the server's error raised.
  std::unique_ptr<HttpReplyParser> exchange(const MBasicString& document) {
    std::unique_ptr<HttpReplyParser> parser(new HttpReplyParser());
    parser->parseReply(post(document).c_str());
    std::unique_ptr<KovRepoCommitData> record(parser->getCommitData());
    // A reply with a commit record is handled first. Its commit count goes into `requests`, from
    // which the next documents are built, and this happens before anything is thrown, so the new
    // count stands even when the call ends in an exception.
    if (record != nullptr) {
      requests.setCommitCount(parser->getCommitCount());
      // The record moves to a member because it has to outlive this call: a caller that catches
      // the exception goes on to read the commit data.
      held.reset(record.release());
      Remote::getException(parser->getErrorClass(), parser->getErrorMsg(), parser->getCommitCount(), held.get());
    }
    // Returns normally when the reply names no error; otherwise the class in the reply decides
    // which exception is thrown.
    Remote::getException(parser->getErrorClass(), parser->getErrorMsg(), parser->getErrorNode(),
                         parser->getErrorLocker());
    return parser;
  }
  // The context the next post() will use. It does not advance by itself, so two documents built
  // before either is posted would carry the same number.
  int nextContext() const { return sent + 1; }
  // The nodes in the record's four lists are deleted here, while the record still exists; the
  // record itself goes afterwards with its unique_ptr.
  ~HttpClient() {
    if (held != nullptr) {
      for (MList<Node*>* list : {&held->getAdded(), &held->getModified(), &held->getSecureAdded(),
                                 &held->getSecureModified()}) {
        for (Node* node : *list) delete node;
      }
    }
  }

  // Must stay declared before `manager`: members are built in this order and destroyed in reverse,
  // so the collector exists when the manager is given its address and is still there when the
  // manager goes.
  Collector collector;
  std::unique_ptr<HttpRequestManager> manager;
  HttpRepoRequests requests;
  std::unique_ptr<KovRepoCommitData> held;  // the last commit record a reply brought
  int sent = 0;
};

// Null is accepted because a reply without a node list gives none.
void freeNodes(MList<Node*>* nodes) {
  if (nodes == nullptr) return;
  for (Node* node : *nodes) delete node;
  delete nodes;
}

// The same operations as LocalBack, each built as a document, posted and read back from the reply.
// The parser that exchange() returns lives only to the end of the statement, so what its getters
// hand out has to belong to the caller; it is therefore put in a unique_ptr or freed by hand.
class HttpBack : public Back {
 public:
  explicit HttpBack(HttpClient& client) : c(client), r(client.requests) {}
  std::string clientId(const std::string& user) override {
    return outcome([&] {
      // The document, and with it nextContext(), is evaluated before exchange() starts, so the
      // number in it is the one post() then takes. Request 8 asks for a client id, and 9 in drop()
      // gives it up.
      std::unique_ptr<MBasicString> id(c.exchange(r.getClientIdRequest(8, user.c_str(), 3, c.nextContext()))->getClientId());
      return str(*id);
    });
  }
  std::string skeleton() override {
    return outcome([&] {
      std::unique_ptr<SkeletonInfo> info(c.exchange(r.getBasicReq(1, "", nullptr, c.nextContext()))->getSkeletonInfo());
      return std::to_string(info->getCommitNumber()) + describe(info->getNodes()) + describe(info->getGlobalVars());
    });
  }
  std::string reserve(bool object, int parent, const char* name, const std::string& client, int& id) override {
    return outcome([&] {
      MList<MBasicString> names;
      names.append(name);
      MList<Node*>* nodes = c.exchange(r.getReserveNodeReq(object ? 3 : 2, parent, names, client.c_str(), nullptr,
                                                           nullptr, c.nextContext()))
                                ->getNodeArrayList();
      // Both the id and the text are taken before the nodes are freed.
      id = nodes->size() > 0 ? (*nodes)[0]->id : 0;
      const std::string text = describe(nodes);
      freeNodes(nodes);
      return text;
    });
  }
  std::string commit(KovRepoCommitData& record) override {
    return outcome([&] {
      std::unique_ptr<CommitInfo> info(c.exchange(r.getCommitReq(record, 0, nullptr, c.nextContext()))->getCommitInfo());
      return std::to_string(info->getCommitNumber()) + describe(info->getNodeSkeleton()) +
             describe(info->getGlobalVars());
    });
  }
  std::string fetch(MList<int>& ids) override {
    return nodes([&] { return r.getFetchNodesReq(ids, 1, nullptr, c.nextContext()); });
  }
  std::string refIds(int* ids, int count) override {
    return outcome([&] {
      std::unique_ptr<MList<int>> found(c.exchange(r.getFetchRedIdsReq(ids, count, 1, 0, c.nextContext()))->getIntArray());
      std::string text;
      for (int id : *found) text += std::to_string(id) + " ";
      return text;
    });
  }
  std::string lock(int id, const std::string& client) override {
    return nodes([&] { return r.getLockNodeReq(id, 0, client.c_str(), 0, 0, nullptr, c.nextContext()); });
  }
  std::string lockMany(const MList<int>& ids, const std::string& client) override {
    return done("locked", [&] { return r.getLockNodesReq(client.c_str(), ids, nullptr, c.nextContext()); });
  }
  std::string rollback(const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<SkeletonInfo> info(
          c.exchange(r.getBasicReq(7, client.c_str(), nullptr, c.nextContext()))->getSkeletonInfo());
      return std::to_string(info->getCommitNumber()) + describe(info->getNodes()) + describe(info->getGlobalVars());
    });
  }
  std::string vars(const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<MList<GlobalVar>> list(
          c.exchange(r.getGetAllGlobalReq(24, client.c_str(), c.nextContext()))->getGlobalVarArray());
      return describe(list.get());
    });
  }
  std::string varNames(const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<MList<MBasicString>> names(
          c.exchange(r.getGetAllGlobalReq(25, client.c_str(), c.nextContext()))->getStringArray());
      std::string text;
      // A reply without names gives a null list, which has to read as the empty text LocalBack
      // produces for an empty list.
      if (names != nullptr) {
        for (const MBasicString& name : *names) text += str(name) + " ";
      }
      return text;
    });
  }
  std::string var(const char* name, const std::string& client) override {
    return outcome([&] {
      std::unique_ptr<GlobalVar> v(
          c.exchange(r.getGeneralGlobalVarReq(26, name, client.c_str(), nullptr, c.nextContext()))->getGlobalVar());
      return str(v->getValue());
    });
  }
  std::string setVar(const char* name, const char* value, const std::string& client) override {
    return done("set", [&] { return r.getSetGlobalVarReq(name, value, client.c_str(), nullptr, c.nextContext()); });
  }
  std::string lockVar(const char* name, const std::string& client) override {
    return done("locked", [&] { return r.getGeneralGlobalVarReq(29, name, client.c_str(), nullptr, c.nextContext()); });
  }
  std::string removeVar(const char* name, const std::string& client) override {
    return done("removed", [&] { return r.getGeneralGlobalVarReq(27, name, client.c_str(), nullptr, c.nextContext()); });
  }
  // Not wrapped in outcome(), as in LocalBack: the scenario turns this text into a number, so an
  // error should surface as an exception and not as words.
  std::string count() override {
    return std::to_string(c.exchange(r.getBasicReq(13, "", nullptr, c.nextContext()))->getCommitCount());
  }
  std::string drop(const std::string& client) override {
    return done("dropped", [&] { return r.getClientIdRequest(9, client.c_str(), 3, c.nextContext()); });
  }
  std::string lookups(int dir, int obj, const std::string& client) override {
    Lookup a(dir, obj);
    std::string text;
    // Each call below is a statement of its own, so one document is posted and answered before the
    // next is built with its context number.
    const auto nodes = [&](const MBasicString& document) {
      MList<Node*>* list = c.exchange(document)->getNodeArrayList();
      text += describe(list) + ";";
      freeNodes(list);
    };
    const auto named = [&](const MBasicString& document) {
      std::unique_ptr<MList<MGlobalName>> list(c.exchange(document)->getGlobalNameArray());
      text += describe(list.get()) + ";";
    };
    nodes(r.getFetchNodeReq(a.name, 1, nullptr, c.nextContext()));
    nodes(r.getFetchNodesReq(a.names, 1, 1, nullptr, c.nextContext()));
    nodes(r.getfetchNodeAndParentsReq(a.name, 2, nullptr, c.nextContext()));
    nodes(r.getFetchNodeAndParentsReq(obj, nullptr, c.nextContext()));
    named(r.getFetchNodeNamesReq(a.ids, nullptr, c.nextContext()));
    named(r.getFetchIndividualNodeNamesReq(a.ids, nullptr, c.nextContext()));
    nodes(r.getfetchMissingParentsReq(a.ids, a.parents, nullptr, c.nextContext()));
    nodes(r.getFetchMissingChildrenReq(dir, a.ids, 1, nullptr, c.nextContext()));
    // Request 21 reserves the names as objects and 22 as directories, in the order LocalBack calls
    // reserveObjs and reserveDirs.
    nodes(r.getReserveNodesReq(21, a.names, client.c_str(), nullptr, c.nextContext()));
    nodes(r.getReserveNodesReq(22, a.names, client.c_str(), nullptr, c.nextContext()));
    return text;
  }

 private:
  // Takes a function and not a finished document, so that building the document also happens
  // inside outcome() and a refusal at that point becomes text too.
  std::string nodes(const std::function<MBasicString()>& document) {
    return outcome([&] {
      MList<Node*>* list = c.exchange(document())->getNodeArrayList();
      const std::string text = describe(list);
      freeNodes(list);
      return text;
    });
  }
  // For requests whose reply carries nothing to compare. `what` has to be the very word LocalBack
  // returns for the operation, for example "locked", or the transcripts differ without a real
  // difference.
  std::string done(const char* what, const std::function<MBasicString()>& document) {
    return outcome([&] {
      c.exchange(document());
      return std::string(what);
    });
  }

  // `r` refers to the client's own request builder, so a commit count stored by exchange() shows
  // in the documents built here afterwards.
  HttpClient& c;
  HttpRepoRequests& r;
};

// Every operation, its refusals included, as one transcript.
std::vector<std::string> scenario(Back& b) {
  std::vector<std::string> t;
  // Client ids are part of the transcript, so both back-ends must be asked for them in the same
  // order, on instances in the same state.
  const std::string joe = b.clientId("joe");
  const std::string ann = b.clientId("ann");
  t.push_back(joe + " " + ann + " " + b.clientId(""));
  t.push_back(b.skeleton());
  int dir = 0, obj = 0, ignored = 0;
  // The names hold "<" and "&", which a document must escape and the reader restore. The id
  // returned in `dir` is the parent of the object reserved next.
  t.push_back(b.reserve(false, 0, "dir<1>", joe, dir));
  t.push_back(b.reserve(true, dir, "obj&1", joe, obj));
  // Ann asks for the name joe has just reserved. Her result goes to `ignored`, so that `obj` keeps
  // joe's id whatever the answer is.
  t.push_back(b.reserve(true, dir, "obj&1", ann, ignored));
  t.push_back(b.lock(obj, ann));
  t.push_back(b.setVar("HOST", "a\tb<", joe));
  t.push_back(b.var("HOST", joe));
  t.push_back(b.var("NOPE", joe));
  t.push_back(b.lockVar("HOST", ann));
  Data data;
  // A byte outside ASCII in the key and a control character in the value: XML 1.0 cannot hold the
  // character 1 even as a reference, so the data has to travel in an encoding of its own to arrive
  // unchanged.
  data.append("k\xe9", KovRepoStringData("v&<\x01"));
  data.append("n", KovRepoInteger(-7));
  // The nodes carry the ids reserved above; a commit fills in reservations and does not hand out
  // new ids.
  Node* dirNode = new Node(dir, "dir<1>", 0, joe.c_str(), 0);
  Node* objNode = new Node(obj, "obj&1", dir, joe.c_str(), 0);
  // The node gets a copy of its own, since `data` is a local of this function.
  objNode->data = static_cast<Data*>(data.clone(true));
  KovRepoCommitData record(joe.c_str());
  // A commit states the count it is based on. It is asked for just before, so the record is not
  // behind the server.
  record.setVersion(std::atoi(b.count().c_str()));
  // The parent goes in before its child. The record only points to the nodes; they stay this
  // function's to delete once the commit is answered.
  record.getAdded().append(dirNode);
  record.getAdded().append(objNode);
  t.push_back(b.commit(record));
  delete dirNode;
  delete objNode;
  t.push_back(b.count());
  MList<int> ids;
  ids.append(obj);
  ids.append(dir);
  // No step made a node with this id, so the answer to an unknown id is compared as well.
  ids.append(999);
  t.push_back(b.fetch(ids));
  t.push_back(b.lookups(dir, obj, joe));
  int array[] = {dir};
  t.push_back(b.refIds(array, 1));
  t.push_back(b.vars(ann));
  t.push_back(b.varNames(joe));
  t.push_back(b.lock(obj, joe));
  // Joe's lock from the step before is still held when ann asks for the same object.
  t.push_back(b.lock(obj, ann));
  MList<int> both;
  // Just the directory, so the call for many nodes is made with a list of one.
  both.append(dir);
  t.push_back(b.lockMany(both, ann));
  // This change and the removal after it are not committed. The rollback has to deal with both,
  // and the list of variables that follows shows what is left of them.
  t.push_back(b.setVar("PORT", "1", joe));
  t.push_back(b.removeVar("HOST", joe));
  t.push_back(b.rollback(joe));
  t.push_back(b.vars(joe));
  t.push_back(b.drop(ann));
  // Uses the client id dropped in the step before, so the last step asks what a server says to a
  // client it no longer knows.
  t.push_back(b.setVar("X", "1", ann));
  return t;
}

class RepoHttpdDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& dir : {folder.path + "/served", folder.path + "/local"}) {
      std::filesystem::create_directory(dir);
      KovRepoInstanceInfo info;
      info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "inst");
      FileRepoServer::createNewInstance(dir.c_str(), Server::BIN, info);
    }
  }
  std::unique_ptr<RepoHttpServer> start(const std::string& version = std::string(),
                                        const std::string& lifetime = std::string()) {
    std::unique_ptr<RepoHttpServer> server(
        new RepoHttpServer(DocumentsMode{folder.path + "/served", "inst", usersText(), version, lifetime}));
    // An EXPECT in a helper does not end the test that called it, so each test asserts ok() again
    // before it uses the port.
    EXPECT_TRUE(server->ok()) << server->error();
    return server;
  }
  // googletest makes a new fixture object for each test, so each starts with its own folder and
  // fresh instances.
  TempFolder folder{"repohttpd-docs"};
};

TEST_F(RepoHttpdDocuments, EveryOperationGivesWhatTheInMemoryServerGives) {
  std::unique_ptr<RepoHttpServer> server = start();
  ASSERT_TRUE(server->ok());
  FileRepoServer local((folder.path + "/local").c_str(), "inst", static_cast<unsigned char>(0));
  local.setInstanceOwner("test");
  LocalBack localBack(local);
  HttpClient client(server->port());
  HttpBack httpBack(client);
  // The same steps run first in memory and then over HTTP; each back-end changes only its own
  // instance.
  const std::vector<std::string> expected = scenario(localBack);
  const std::vector<std::string> got = scenario(httpBack);
  // Checked with ASSERT because the loop below indexes both lists by the length of the first.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]) << "step " << i;
  // The refusals are among them, each as its own exception.
  const std::string all = [&] {
    std::string text;
    for (const std::string& line : got) text += line + "\n";
    return text;
  }();
  // Two transcripts could also agree if no step were refused, so the expected refusals are looked
  // for by their text.
  for (const char* refusal : {"failed NodeLockedException: kovcr://inst/dir<1> node is locked by user joe",
                              "failed OperationFailedException: Client requires", "failed RepoException: "}) {
    EXPECT_NE(std::string::npos, all.find(refusal)) << refusal;
  }
}

}  // namespace

namespace {

// The user a statement names, or why there is none.
std::string statementUser(HttpClient& client, const char* user, const char* password) {
  // Gives the name in the statement or, through outcome(), the text of the refusal, so that a test
  // can compare either case with one string.
  return outcome([&] {
    kovSecStatement* statement =
        client.exchange(client.requests.getAuthStatementReq(user, password, client.nextContext()))->getAuthArg();
    if (statement == nullptr) return std::string("no statement");
    // The type is checked before the cast, since a statement of another kind has no principal name
    // to ask for.
    const char* name = statement->type() == kovSecAuthenticationType
                           ? static_cast<kovSecAuthenticationStatement*>(statement)->getPrincipalName()
                           : nullptr;
    // The name is copied before the statement is released, as the pointer is into the statement.
    const std::string text = name != nullptr ? name : "unnamed";
    statement->release();
    return text;
  });
}

// Only the beginning of the answer; each use adds the text and the closing tag.
const std::string kControlAnswer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><control>";

// Posts a control line to the server.
void control(RepoHttpServer& server, const std::string& line) {
  // A client of its own on the /control path, so the context numbers of the test's client stay as
  // they are. It returns only after the server has answered, so the new behaviour is in place for
  // the next request.
  HttpClient steering(server.port(), "/control");
  EXPECT_EQ(kControlAnswer + "ok</control>", steering.post(line.c_str()));
}

TEST_F(RepoHttpdDocuments, StatementsForUsersWhosePasswordHolds) {
  // Runs each server version against a client that was told no version, 5.0.0 or 5.1.0.
  for (const char* version : {"5.1.0", "5.0.0"}) {
    std::unique_ptr<RepoHttpServer> server = start(version);
    ASSERT_TRUE(server->ok());
    for (const char* told : {"", "5.0.0", "5.1.0"}) {
      HttpClient client(server->port());
      if (*told != '\0') client.requests.setVersion(told);
      // Client and server fit when both are 5.1.0 or neither is. A client told nothing counts as
      // not 5.1.0: with a 5.0.0 server false equals false and joe is accepted, with a 5.1.0 server
      // he is refused although his password is right.
      const bool sameForm = (std::string(told) == "5.1.0") == (std::string(version) == "5.1.0");
      EXPECT_EQ(sameForm ? "joe" : "failed OperationFailedException: authentication failed for user joe",
                statementUser(client, "joe", "s3cret&"))
          << "server " << version << ", client told " << told;
      // A wrong password and an unknown user get the same wording, whether or not the versions
      // fit.
      EXPECT_EQ("failed OperationFailedException: authentication failed for user joe",
                statementUser(client, "joe", "wrong"));
      EXPECT_EQ("failed OperationFailedException: authentication failed for user eve",
                statementUser(client, "eve", "s3cret&"));
    }
    // The instance-management request for a statement is answered the same way.
    HttpClient client(server->port());
    client.requests.setVersion(version);
    std::string document = str(client.requests.getAuthStatementReq("joe", "s3cret&", client.nextContext()));
    // Rewrites the finished document into the other request; 25 is the length of the text searched
    // for. If the builder wrote these elements differently, find() would return npos and replace()
    // would throw, so the test cannot pass unnoticed without the change.
    document.replace(document.find("<type>1</type><op>39</op>"), 25, "<type>0</type><op>32</op>");
    kovSecStatement* statement = client.exchange(document.c_str())->getAuthArg();
    ASSERT_NE(nullptr, statement);
    EXPECT_STREQ("joe", static_cast<kovSecAuthenticationStatement*>(statement)->getPrincipalName());
    statement->release();
  }
}

TEST_F(RepoHttpdDocuments, ExpiredStatementsGivenErrorsAndOutOfStepAnswers) {
  std::unique_ptr<RepoHttpServer> server = start();
  ASSERT_TRUE(server->ok());
  HttpClient client(server->port());
  client.requests.setVersion("5.1.0");
  // Both lambdas below use this pointer, so the statement is released only after the last of their
  // calls.
  kovSecStatement* statement =
      client.exchange(client.requests.getAuthStatementReq("joe", "s3cret&", client.nextContext()))->getAuthArg();
  ASSERT_NE(nullptr, statement);
  // The commit count serves as the sign of success; it is 1 for an instance nobody has committed
  // to.
  const auto rootCheck = [&] {
    return outcome([&] {
      return std::to_string(
          client.exchange(client.requests.getCheckRootSecurityReq(statement, client.nextContext()))->getCommitCount());
    });
  };
  // Fetches node 0, the root. "[0::0: ]" is id 0, an empty name, parent 0 and no locker.
  const auto fetch = [&] {
    return outcome([&] {
      MList<int> ids;
      ids.append(0);
      MList<Node*>* nodes = client.exchange(client.requests.getFetchNodesReq(ids, 0, statement, client.nextContext()))
                                ->getNodeArrayList();
      const std::string text = describe(nodes);
      freeNodes(nodes);
      return text;
    });
  };
  EXPECT_EQ("1", rootCheck());
  EXPECT_EQ("[0::0: ]", fetch());

  // The line gives a class and then the message. It holds for one request: after the next error is
  // used up, the fetch works again without another control line.
  control(*server, "error com.kovra.infra.repository.NotAllowedException not today");
  EXPECT_EQ("failed NotAllowedException: not today", fetch());
  // A class the client does not know becomes a plain RepoException; the message is kept.
  control(*server, "error com.example.Unknown odd");
  EXPECT_EQ("failed RepoException: odd", fetch());
  EXPECT_EQ("[0::0: ]", fetch());

  control(*server, "out-of-step");
  // Caught by hand and not through outcome(), because the commit data in the exception is checked
  // and not just its text.
  try {
    client.exchange(client.requests.getBasicReq(13, "", nullptr, client.nextContext()));
    ADD_FAILURE() << "no out-of-step answer";
  } catch (const CommitDataOutofSyncException& e) {
    EXPECT_EQ(1, e.getCommitCnt());
    EXPECT_EQ(1, e.getCommitData().getVersion());
  }
  // exchange() stored the count from the reply before it threw, so the client has caught up in
  // spite of the exception.
  EXPECT_EQ(1, client.requests.getCommitCount());

  // Unlike a given error this is not used up by one request: the old statement fails in the fetch
  // and in the root check after it.
  control(*server, "expire");
  EXPECT_EQ("failed RepoSecurityAuthenticationExpiredException: authentication statement expired", fetch());
  EXPECT_EQ("failed RepoSecurityAuthenticationExpiredException: authentication statement expired", rootCheck());
  statement->release();
  // A new statement holds again.
  EXPECT_EQ("joe", statementUser(client, "joe", "s3cret&"));

  HttpClient steering(server->port(), "/control");
  // A line the server does not know is named in the answer, and the answer has the same form as a
  // successful one.
  EXPECT_EQ(kControlAnswer + "unknown control \"reboot\"</control>", steering.post("reboot"));
}

TEST_F(RepoHttpdDocuments, SilenceLeavesTheRequestUnanswered) {
  std::unique_ptr<RepoHttpServer> server = start();
  ASSERT_TRUE(server->ok());
  HttpClient client(server->port());
  control(*server, "silence");
  // Waits half a second and not the usual thirty, since no answer is expected and the whole wait
  // is spent. post() is called directly, as there is no reply to parse.
  EXPECT_EQ("", client.post(client.requests.getBasicReq(13, "", nullptr, client.nextContext()), 500));
  // The next request is answered again.
  EXPECT_EQ("1", std::to_string(client.exchange(client.requests.getBasicReq(13, "", nullptr, client.nextContext()))
                                    ->getCommitCount()));
}

TEST_F(RepoHttpdDocuments, HeartbeatsBringTheCommitsSinceTheLastOne) {
  std::unique_ptr<RepoHttpServer> server = start();
  ASSERT_TRUE(server->ok());
  // The writer and the watcher are separate clients, so the watcher can learn of the commit only
  // from its heartbeats.
  HttpClient writer(server->port());
  HttpBack back(writer);
  HttpClient watcher(server->port());
  // Parses the reply itself and does not call exchange(), so the record stays here and does not
  // end up in the watcher's `held`.
  const auto heartbeat = [&] {
    std::unique_ptr<HttpReplyParser> parser(new HttpReplyParser());
    parser->parseReply(watcher.post(watcher.requests.getHeartbeatReq("watcher", watcher.nextContext())).c_str());
    std::unique_ptr<KovRepoCommitData> record(parser->getCommitData());
    std::string text = "count " + std::to_string(parser->getCommitCount());
    if (record != nullptr) {
      text += " by " + str(record->getUser()) + " v" + std::to_string(record->getVersion()) + " added " +
              describe(&record->getAdded()) + " deleted " + std::to_string(record->getDeleted().size());
      // The nodes are deleted one by one here; the unique_ptr then deletes the record.
      for (Node* node : record->getAdded()) delete node;
    }
    return text;
  };
  // The first heartbeat brings no record, only the count, and is the point from which later ones
  // report.
  EXPECT_EQ("count 1", heartbeat());
  const std::string joe = back.clientId("joe");
  int dir = 0;
  back.reserve(false, 0, "d", joe, dir);
  Node* node = new Node(dir, "d", 0, joe.c_str(), 0);
  KovRepoCommitData record(joe.c_str());
  // The count before this commit is 1, so the commit is answered with 2. In "2[]{}" the 2 is
  // followed by an empty node list and no variables.
  record.setVersion(1);
  record.getAdded().append(node);
  EXPECT_EQ("2[]{}", back.commit(record));
  delete node;
  // The id is written out, so the test counts on the one a new instance gives its first
  // reservation. The record has version 2, the count after the commit, not the 1 it was sent with.
  EXPECT_EQ("count 2 by joe v2 added [-9:d:0: ] deleted 0", heartbeat());
  // A commit is reported once; the next heartbeat brings the count alone.
  EXPECT_EQ("count 2", heartbeat());
}

}  // namespace
