// The remote client against our server's data service on the in-process bus: what each
// read costs in requests, the names and ids it resolves, the data it hands out, its base
// part's checks, its heartbeat and its end.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/Remote.h"
#include "repo/RemoteBusAccess.h"
#include "repo/ServerBridge.h"
#include "repo/RepoException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

MGlobalName name(const char* path) { return MGlobalName(MBasicString(path)); }

// The instance the tests read: a configuration tree with references of every kind.
void fillInstance(const std::string& folder) {
  // The new instance lies in inst.dat in the folder, the file that the writer opens next and that
  // the data service and LocalCopy use later.
  makeInstance(folder, "inst");
  std::unique_ptr<KovRepoClient> writer(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + folder + "/inst.dat:userName=admin").c_str())));
  // Folders stand in this list after their parents, so each one is created inside a folder that
  // already exists.
  for (const char* dir : {"/cfg", "/cfg/app", "/cfg/app/deep", "/cfg/app/deep/x", "/other"}) {
    writer->createDirectory(name(dir));
  }
  KovRepoAssoc two;
  two.append(MBasicString("port"), MBasicString("8080"));
  writer->createObject(name("/cfg/app/two"), &two);
  writer->createObject(name("/cfg/app/deep/x/y"), &two);
  writer->createObject(name("/other/z"), &two);
  // This object exists only to be referred to: the reference under "gone" is stored while it is
  // there, and the delete further down leaves it pointing at nothing.
  writer->createObject(name("/other/gone"), &two);
  KovRepoAssoc nested;
  nested.append(MBasicString("inner"), MBasicString("in"));
  // The zero in the middle shows that the blob goes by its given length of 3 and does not end at a
  // zero byte as a text would.
  char bytes[3] = {1, 0, 2};
  KovRepoAssoc one;
  // With HOST set to h1 below, this value reads as h1:1 when variables are substituted and as the
  // raw %%HOST%%:1 otherwise.
  one.append(MBasicString("host"), MBasicString("%%HOST%%:1"));
  one.append(MBasicString("peer"), name("/cfg/app/two"));
  one.append(MBasicString("far"), name("/other/z"));
  one.append(MBasicString("gone"), name("/other/gone"));
  one.append(MBasicString("root"), name("/"));
  one.append(MBasicString("blob"), bytes, 3);
  one.append(MBasicString("nest"), nested);
  // A text with this prefix and a path after the instance is read back as a reference, here to
  // /a/b in inst1. The next entry has the prefix but no path, and stays the plain text it is.
  one.append(MBasicString("remote"), MBasicString("__REMOTE_REFERENCE__kovcr://inst1/a/b"));
  one.append(MBasicString("plain"), MBasicString("__REMOTE_REFERENCE__kovcr://inst1"));
  writer->createObject(name("/cfg/app/one"), &one);
  writer->setGlobalVar("HOST", "h1");
  // The first commit stores "one" together with its reference to /other/gone. The delete goes into
  // a commit of its own, so the reference is a stored one when its node disappears.
  writer->commit();
  // A reference whose node then goes.
  writer->getNode(name("/other/gone"), 0, 0, 0, 0)->deleteNode();
  writer->commit();
}

// Each call makes a new session, so two clients in one test do not share one.
NvkQvRequestReplySession* inprocSession() {
  kovqv_status status = KOVQV_OK;
  return new NvkQvRequestReplySession(&status, "", "", "inproc");
}

// Tree, server and client are built in that order, because constructing the client already sends
// requests that a server must answer.
struct Fixture {
  Fixture() : folder("remote-client") {
    fillInstance(folder.path);
    RepoDataSettings settings;
    settings.folder = folder.path;
    settings.serverName = "srv";
    server.reset(new InProcessDataServer(settings));
    client.reset(new MRepoRemoteClient("com.kovra.repo", inprocSession(), "srv", "inst",
                                       new KovRepoVersion(MBasicString("5.1.0")), 120000));
    // A request that gets no answer ends a test with a failure after this time-out.
    client->setOperationTimeout(5000);
  }
  // The client goes while its server is still there to answer. The folder is declared before both
  // and is therefore destroyed after them.
  ~Fixture() {
    client.reset();
    server.reset();
  }
  // The requests received since the last call.
  std::vector<std::string> sent() { return fresh(server->received()); }

  TempFolder folder;
  std::unique_ptr<InProcessDataServer> server;
  std::unique_ptr<MRepoRemoteClient> client;
  // Remembers how far the server's list has been handed out, so calling sent() and dropping the
  // result starts a new count.
  NewLines fresh;
};

// The instance as a local client on a copy of its file reads it: what the remote one
// must show.
struct LocalCopy {
  // The file is copied once, here. Whatever is committed through the fixture later does not show
  // in the copy.
  explicit LocalCopy(const Fixture& f) : copy("remote-client-copy") {
    std::filesystem::copy_file(f.folder.path + "/inst.dat", copy.path + "/inst.dat");
    client.reset(KovRepoFactory::newClient(MBasicString(("localrepo@" + copy.path + "/inst.dat").c_str())));
  }
  TempFolder copy;
  std::unique_ptr<KovRepoClient> client;
};

// A missing node becomes the word "null", so the tests compare nodes and gaps alike as text.
std::string pathOf(KovRepoNode* node) { return node != nullptr ? str(node->getName().getPath()) : "null"; }

// This is a plain substring search. Tests that look for a node name in a request include its
// closing quote, because "/cfg/app" without it would also be found in "/cfg/app/deep".
bool has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// The events of a data walk, one word each.
class WalkLog : public KovRepoDataFactory {
 public:
  void startObject() override { text += "begin "; }
  // Writes the list's name and entry count, so a nested association of one entry under "nest"
  // gives "list(nest,1)".
  void startList(const MBasicString& n, int count) override { text += "list(" + str(n) + "," + std::to_string(count) + ") "; }
  void endList() override { text += "end "; }
  void setString(const MBasicString& key, const MBasicString& value) override {
    text += str(key) + "=" + str(value) + " ";
  }
  // Only the length is written, so the walk's text proves that the zero byte did not cut the blob
  // short, but not what the bytes are.
  void setBinary(const MBasicString& key, const char*, int length) override {
    text += str(key) + "=bytes" + std::to_string(length) + " ";
  }
  // A reference whose node is gone arrives with an empty instance and an empty path, and so reads
  // "gone->: ".
  void setReference(const MBasicString& key, const MGlobalName& target) override {
    text += str(key) + "->" + str(target.getInstance()) + ":" + str(target.getPath()) + " ";
  }
  // No space follows the last word, so expected texts end in "done".
  void endObject() override { text += "done"; }
  std::string text;
};

// Entries keep the list's order and each is followed by a space, the last one too, which is why an
// expected text ends with a space.
std::string assocText(const KovRepoAssoc& list) {
  std::string text;
  for (int i = 0; i < list.getCount(); ++i) text += str(list.getNth(i)->toString()) + " ";
  return text;
}


// A server on the in-process bus whose reply to each request fill makes from the
// request's op (the context copied in).
CannedServer cannedByOp(std::function<void(int op, const kovqvMsg* request, kovqvMsg* reply)> fill) {
  // The subject consists of the client's prefix, server name and instance followed by "request". A
  // client constructed with other names would never reach this server.
  return CannedServer({"com.kovra.repo.srv.inst.request"}, [fill](const kovqvMsg* request) {
    int32_t op = 0;
    int32_t context = 0;
    kovqvMsg_GetI32Ex(request, "op", &op, 0);
    kovqvMsg_GetI32Ex(request, "context", &context, 0);
    // The reply carries the request's context before fill sees it, since the client matches
    // answers to requests by that number. A fill that adds nothing still sends an empty reply.
    MQvMsgOwner reply = busMessage({});
    kovqvMsg_AddI32Ex(reply.get(), "context", context, 0);
    fill(op, request, reply.get());
    std::vector<MQvMsgOwner> replies;
    // The reply has one owner, so it is moved into the list. The pointer given to fill must not be
    // used after fill returns.
    replies.push_back(std::move(reply));
    return replies;
  });
}

// Makes the reply an error reply. The client raises the exception the class name ends in, so
// fail(reply, "RepoException", "no variables") is seen by the caller as "RepoException: no
// variables".
void fail(kovqvMsg* reply, const char* exception, const char* message) {
  kovqvMsg_AddStringEx(reply, "errClass", (std::string("com.kovra.infra.repository.") + exception).c_str(), 0);
  kovqvMsg_AddStringEx(reply, "errMsg", message, 0);
}

}  // namespace

// Each step looks at the requests since the step before, so the order matters: the cache left by
// one read decides what the next one has to ask.
TEST(RemoteClientReads, NamesCostOnlyWhatTheCacheLacks) {
  Fixture f;
  f.client->getNode(name("/"), 0, 0, 0, 0);
  f.sent();  // the first read rebuilds the client's view
  EXPECT_EQ("/", pathOf(f.client->getNode(name("/"), 0, 0, 0, 0)));
  EXPECT_TRUE(f.sent().empty());

  EXPECT_EQ("/cfg/app", pathOf(f.client->getNode(name("/cfg/app"), 0, 0, 0, 0)));
  std::vector<std::string> sent = f.sent();
  ASSERT_EQ(1u, sent.size());
  // Neither prefix was cached, so one request names both. The root is not among the missing ones.
  EXPECT_TRUE(has(sent[0], "\"/cfg\"") && has(sent[0], "\"/cfg/app\"")) << sent[0];
  EXPECT_EQ("/cfg/app", pathOf(f.client->getNode(name("/cfg/app"), 0, 0, 0, 0)));
  EXPECT_TRUE(f.sent().empty()) << "a fully cached path costs nothing";

  // Two components cached: one request naming the third prefix and every longer one.
  EXPECT_EQ("/cfg/app/deep/x/y", pathOf(f.client->getNode(name("/cfg/app/deep/x/y"), 0, 0, 0, 0)));
  sent = f.sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(has(sent[0], "\"/cfg/app/deep\"") && has(sent[0], "\"/cfg/app/deep/x\"") &&
              has(sent[0], "\"/cfg/app/deep/x/y\""))
      << sent[0];
  // The cached prefix must be absent from the request. The quotes keep the longer names below
  // /cfg/app from matching.
  EXPECT_FALSE(has(sent[0], "\"/cfg/app\"")) << sent[0];

  // A name that never existed and one whose node was deleted, as in the next check, fail with the
  // same text.
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { f.client->getNode(name("/cfg/nothing"), 0, 0, 0, 0); }));
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { f.client->getNode(name("/other/gone"), 0, 0, 0, 0); }));
}

TEST(RemoteClientReads, BadNamesAndObjectDataFailWithTheirTexts) {
  Fixture f;
  // The reads are kept as functions so that they run inside repoFailure, which turns what they
  // raise into "Exception: text".
  struct Case {
    std::function<void()> read;
    const char* failure;
  } cases[] = {
      {[&] { f.client->getNode(MGlobalName(MBasicString("")), 0, 0, 0, 0); },
       "OperationFailedException: Empty Node Name"},
      {[&] { f.client->getNode(name("cfg"), 0, 0, 0, 0); }, "OperationFailedException: Invalid node name cfg"},
      {[&] { f.client->getNode(name("/"), 0, 0, 0, 1); }, "NotAllowedException: you cannot lock the root"},
      {[&] { f.client->getObjectData(name("/cfg/none"), 0, nullptr); },
       "OperationFailedException: Could not get Object Data for /cfg/none because it does not exist"},
      {[&] { f.client->getObjectData(name("/cfg"), 0, nullptr); },
       "OperationFailedException: Operation invalid on directory"},
      {[&] { f.client->getObjectData(name("cfg"), 0, nullptr); }, "OperationFailedException: Invalid name cfg"},
  };
  // The relative name "cfg" fails in both calls but with different words: getNode says "Invalid
  // node name", getObjectData says "Invalid name".
  for (const Case& c : cases) EXPECT_EQ(c.failure, repoFailure(c.read));
}

TEST(RemoteClientReads, GetNodesIsOneRequestWithOneEntryPerName) {
  Fixture f;
  // The first read brings the rebuild's own requests. Doing it here and dropping them leaves
  // sent[0] below for the batch.
  f.client->getNode(name("/"), 0, 0, 0, 0);
  f.sent();
  std::vector<MGlobalName> names = {name("/cfg/app/two"), name("/nowhere"), name("/"), name("/other/z")};
  // The list holds pointers into the vector above, so that vector must neither grow nor go away
  // while the list is in use.
  MList<MGlobalName*> list;
  for (MGlobalName& n : names) list.append(&n);
  // The last argument asks for a null entry where a name has no node. The caller deletes the
  // returned list, while the nodes in it stay with the client.
  std::unique_ptr<MList<KovRepoNode*>> nodes(f.client->getNodes(list, 0, 1));
  ASSERT_NE(nullptr, nodes);
  // The result has one entry per name in the order asked, so position 1, for /nowhere, is kept as
  // null and the later positions do not shift.
  ASSERT_EQ(4u, nodes->size());
  EXPECT_EQ("/cfg/app/two", pathOf((*nodes)[0]));
  EXPECT_EQ("null", pathOf((*nodes)[1]));
  EXPECT_EQ("/", pathOf((*nodes)[2]));
  EXPECT_EQ("/other/z", pathOf((*nodes)[3]));
  const std::vector<std::string> sent = f.sent();
  // Further requests may follow the batch, because /cfg, /cfg/app and /other are not cached yet
  // and are fetched by id. Only the first one is checked for the names.
  ASSERT_LE(1u, sent.size());
  EXPECT_TRUE(has(sent[0], "\"/cfg/app/two\"") && has(sent[0], "\"/nowhere\"")) << sent[0];
  // The parents come by id, the nodes from the one answer: both are cached now.
  EXPECT_EQ("/other/z", pathOf(f.client->getNode(name("/other/z"), 0, 0, 0, 0)));
  EXPECT_EQ("/cfg/app/two", pathOf(f.client->getNode(name("/cfg/app/two"), 0, 0, 0, 0)));
  EXPECT_TRUE(f.sent().empty());

  // Without missingAsNull the server refuses the batch: the names are read one by one.
  std::unique_ptr<MList<KovRepoNode*>> oneByOne(f.client->getNodes(list, 0, 0));
  ASSERT_NE(nullptr, oneByOne);
  ASSERT_EQ(4u, oneByOne->size());
  // Reading one by one also gives null for the missing name, so the caller gets the same list
  // either way.
  EXPECT_EQ("null", pathOf((*oneByOne)[1]));
  EXPECT_EQ("/other/z", pathOf((*oneByOne)[3]));

  // A name without a leading slash is refused for the whole call and does not become a null entry.
  MGlobalName relative = name("cfg");
  MList<MGlobalName*> bad;
  bad.append(&relative);
  EXPECT_EQ("OperationFailedException: Invalid name: cfg", repoFailure([&] { delete f.client->getNodes(bad, 0, 1); }));
}

TEST(RemoteClientReads, AnIdBringsItsMissingAncestorsAndChasingReferencesLoadsData) {
  Fixture f;
  // A referenced object cached without its data gets it when references are chased, and
  // so does the object itself although no data was asked for.
  KovRepoNode* z = f.client->getNode(name("/other/z"), 0, 0, 0, 0);
  ASSERT_NE(nullptr, z);
  // Reading by name alone caches the node without its data, the starting point for the check on
  // references below.
  EXPECT_EQ(nullptr, MRepoNodeImpl::recordOf(z)->data);
  // The third flag chases references. Object "one" refers to /other/z under "far", so z, already
  // cached without data, has to be completed in place.
  KovRepoNode* one = f.client->getNode(name("/cfg/app/one"), 0, 0, 1, 0);
  ASSERT_NE(nullptr, one);
  EXPECT_NE(nullptr, MRepoNodeImpl::recordOf(one)->data);
  // The same record z, obtained before the second read, now holds data: the cached record was
  // filled and not replaced.
  EXPECT_NE(nullptr, MRepoNodeImpl::recordOf(z)->data);

  // By id, an object whose folders are not cached comes with all of them. Both servers
  // would listen on one subject, so f's server goes first: else it could answer g's
  // requests before g's server had counted them.
  const auto yId = static_cast<MRepoObj*>(MRepoNodeImpl::recordOf(f.client->getNode(name("/cfg/app/deep/x/y"), 0, 0, 0, 0)))->id;
  f.client.reset();
  f.server.reset();
  // The second instance is filled by the same steps in the same order, so the id taken from the
  // first one names /cfg/app/deep/x/y here too.
  Fixture g;
  g.client->getNode(name("/"), 0, 0, 0, 0);
  Node* byId = g.client->getNode(yId);
  ASSERT_NE(nullptr, byId);
  // The full path can be built only if the parents came along, since nothing but the root was read
  // before.
  EXPECT_EQ("/cfg/app/deep/x/y", pathOf(MRepoNodeImpl::publicOf(byId)));
  // Drops the requests made for the id, so that the read of the parent folder below can be shown
  // to cost nothing.
  g.sent();
  EXPECT_EQ("/cfg/app/deep/x", pathOf(g.client->getNode(name("/cfg/app/deep/x"), 0, 0, 0, 0)));
  EXPECT_TRUE(g.sent().empty());
}

TEST(RemoteClientReads, ChildrenAreFetchedOnceThenListedFromTheCache) {
  Fixture f;
  KovRepoNode* app = f.client->getNode(name("/cfg/app"), 0, 0, 0, 0);
  // One child is cached in advance, so the listing has to join fetched and cached children without
  // showing /cfg/app/two twice.
  f.client->getNode(name("/cfg/app/two"), 0, 0, 0, 0);
  f.sent();
  std::vector<std::string> paths;
  // The first argument asks for the nodes of deeper folders too, the second for their data. With
  // both 0, only the direct children are listed.
  KovRepoNodeIter* children = static_cast<KovRepoDirNode*>(app)->getChildObjects(0, 0);
  while (children->hasNext()) paths.push_back(pathOf(children->next()));
  // The iterator is given back through destroy() and not with delete.
  children->destroy();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::string>{"/cfg/app/deep", "/cfg/app/one", "/cfg/app/two"}), paths);
  EXPECT_EQ(1u, f.sent().size());
  // The folder's own children are complete by now, so the recursive listing has to fetch only
  // those of deep and of x.
  children = static_cast<KovRepoDirNode*>(app)->getChildObjects(1, 0);
  int count = 0;
  while (children->hasNext()) count += children->next() != nullptr ? 1 : 0;
  children->destroy();
  EXPECT_EQ(5, count) << "deep, x and y below";
  // A second recursive listing follows before the requests are counted, so the total of 2 also
  // shows that a repeat costs nothing.
  children = static_cast<KovRepoDirNode*>(app)->getChildObjects(1, 0);
  children->destroy();
  EXPECT_EQ(2u, f.sent().size()) << "one request each for deep and x, none for what is complete";
}

// Children listed with their data keep that data: their values read as the instance's
// and cost no request of their own, then or on the next listing.
TEST(RemoteClientReads, ChildrenListedWithTheirDataKeepItInTheCache) {
  Fixture f;
  LocalCopy local(f);
  // The same steps run against the local and the remote client. Whatever the remote one gets wrong
  // shows as a difference between two lists of text.
  const auto values = [](KovRepoClient& client) {
    KovRepoNode* app = client.getNode(name("/cfg/app"), 0, 0, 0, 0);
    std::vector<std::string> entries;
    KovRepoNodeIter* children = static_cast<KovRepoDirNode*>(app)->getChildObjects(0, 1);
    while (children->hasNext()) {
      KovRepoNode* node = children->next();
      std::string entry = pathOf(node);
      // The keys cover plain text, text with a variable, a reference and a nested association. A
      // key the object lacks is written as "-", so /cfg/app/two gives its port and three dashes.
      for (const char* key : {"port", "host", "peer", "nest"}) {
        // Folders have no values, and the cast below holds for objects only, so a folder's entry
        // is its path alone.
        if (node->isDir()) break;
        // The value returned belongs to the caller, hence the owning pointer. It is null when the
        // key is missing.
        std::unique_ptr<KovRepoAssocValue> value(static_cast<KovRepoObjectNode*>(node)->getDataValue(MBasicString(key)));
        entry += std::string(" ") + key + "=" + (value ? str(value->toString()) : std::string("-"));
      }
      entries.push_back(entry);
    }
    children->destroy();
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  // Reads the folder beforehand, so that the one request counted below is the listing and not the
  // lookup of the name.
  f.client->getNode(name("/cfg/app"), 0, 0, 0, 0);
  f.sent();
  const std::vector<std::string> expected = values(*local.client);
  // Three entries, deep, one and two, make sure that the comparison is not between two empty
  // lists.
  ASSERT_EQ(3u, expected.size());
  EXPECT_EQ(expected, values(*f.client));
  const std::vector<std::string> sent = f.sent();
  ASSERT_EQ(1u, sent.size()) << "the children with their data, and nothing for their values";
  EXPECT_TRUE(has(sent[0], "op=17")) << sent[0];
  EXPECT_EQ(expected, values(*f.client));
  EXPECT_TRUE(f.sent().empty());
}

TEST(RemoteClientReads, ARecursiveReadTakesADirectorysChildrenWholeAndListsAsTheInstanceDoes) {
  Fixture f;
  LocalCopy local(f);
  // Every node below the directory with its port value, by name.
  const auto listing = [](KovRepoClient& client, const char* path) {
    // The first flag asks for data and the second for everything below the folder, so the listing
    // after it finds its nodes already loaded.
    KovRepoNode* dir = client.getNode(name(path), 1, 1, 0, 0);
    std::vector<std::string> entries;
    KovRepoNodeIter* children = static_cast<KovRepoDirNode*>(dir)->getChildObjects(1, 1);
    while (children->hasNext()) {
      KovRepoNode* node = children->next();
      std::string entry = pathOf(node);
      if (!node->isDir()) {
        std::unique_ptr<KovRepoAssocValue> port(static_cast<KovRepoObjectNode*>(node)->getDataValue(MBasicString("port")));
        // An object without a port, or whose port is not a text, is written with "-" in place of a
        // value.
        entry += "=" + (port && port->text != nullptr ? str(*port->text) : std::string("-"));
      }
      entries.push_back(entry);
    }
    children->destroy();
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  // Reduces request lines to their operation numbers, in order: a line with "op=17 " in it gives
  // "17 ". A line without an operation gives "?", which makes the comparison fail visibly.
  const auto opsOf = [](const std::vector<std::string>& lines) {
    std::string ops;
    for (const std::string& line : lines) {
      const size_t at = line.find("op=");
      ops += (at == std::string::npos ? std::string("?") : line.substr(at + 3, line.find(' ', at) - at - 3)) + " ";
    }
    return ops;
  };
  f.client->getNode(name("/"), 0, 0, 0, 0);
  f.sent();

  // The name, the directory's children with their data in one request, then the subtree
  // of the directory among them by its ids; listing it and reading its values costs nothing.
  f.client->getNode(name("/cfg"), 1, 1, 0, 0);
  EXPECT_EQ("16 17 4 5 ", opsOf(f.sent()));
  // The six are app, deep, x, y, one and two. The count guards against two listings that agree
  // only because both are empty.
  EXPECT_EQ(6u, listing(*local.client, "/cfg").size());
  EXPECT_EQ(listing(*local.client, "/cfg"), listing(*f.client, "/cfg"));
  EXPECT_EQ("", opsOf(f.sent()));

  // Children held with their data already are not sent again.
  KovRepoNode* z = f.client->getNode(name("/other/z"), 1, 0, 0, 0);
  f.sent();
  f.client->getNode(name("/other"), 1, 1, 0, 0);
  const std::vector<std::string> sent = f.sent();
  ASSERT_EQ(1u, sent.size());
  // The request carries the id of z, which tells the server that the client holds this child with
  // its data and does not need it again.
  EXPECT_TRUE(has(sent[0], "op=17") && has(sent[0], std::to_string(MRepoNodeImpl::recordOf(z)->id))) << sent[0];
  EXPECT_EQ(listing(*local.client, "/other"), listing(*f.client, "/other"));
  EXPECT_TRUE(f.sent().empty());
}

TEST(RemoteClientData, TheWalkAndTheAssociationShowEveryKindOfValue) {
  Fixture f;
  WalkLog walk;
  // The last argument asks for variables to be substituted, so host shows h1:1. The walk opens a
  // list named after the object, with its nine entries inside.
  f.client->getObjectData(name("/cfg/app/one"), 0, &walk, 1);
  EXPECT_EQ(
      "begin list(/cfg/app/one,9) host=h1:1 peer->inst:/cfg/app/two far->inst:/other/z gone->: root->inst:/ "
      "blob=bytes3 list(nest,1) inner=in end remote->inst1:/a/b plain=__REMOTE_REFERENCE__kovcr://inst1 end done",
      walk.text);
  // The value 2 is not zero, yet it leaves the variable as it is. A caller must pass exactly 1 to
  // have it replaced.
  WalkLog unsubstituted;
  f.client->getObjectData(name("/cfg/app/one"), 0, &unsubstituted, 2);
  EXPECT_TRUE(has(unsubstituted.text, "host=%%HOST%%:1")) << "substitution only for exactly 1";

  WalkLog empty;
  // A folder has no data, so the walk opens no list, but endList and endObject still arrive. A
  // factory that keeps track of depth has to expect that.
  f.client->startDataWalk(MRepoNodeImpl::recordOf(f.client->getNode(name("/cfg"), 0, 0, 0, 0)), &empty, 0);
  EXPECT_EQ("begin end done", empty.text);

  // The first flag loads the data, which the lines below dereference. The cast holds because
  // /cfg/app/one is an object.
  MRepoObj* one = static_cast<MRepoObj*>(MRepoNodeImpl::recordOf(f.client->getNode(name("/cfg/app/one"), 1, 0, 0, 0)));
  std::unique_ptr<KovRepoAssoc> list(f.client->dataToAssoc(*one->data, 1));
  const std::string text = assocText(*list);
  EXPECT_TRUE(has(text, "host") && has(text, "h1:1")) << text;
  EXPECT_TRUE(has(text, "gone=kovcr: ")) << "a null reference has an empty name: " << text;
  // The reference to the deleted node counts as an entry, unlike an id the server does not know,
  // which is left out further down.
  EXPECT_EQ(9, list->getCount()) << text;

  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"root", "/"}, {"peer", "/cfg/app/two"}, {"remote", "/a/b"}, {"plain", "__REMOTE_REFERENCE__kovcr://inst1"}};
  // The same references and texts are now read one value at a time, without substitution. They
  // must agree with what the whole association showed.
  for (const Case& c : cases) {
    std::unique_ptr<KovRepoAssocValue> value(f.client->getDataValue(*one->data, MBasicString(c.key), 0));
    ASSERT_NE(nullptr, value) << c.key;
    EXPECT_TRUE(has(str(value->toString()), c.value)) << c.key << ": " << str(value->toString());
  }
  EXPECT_EQ(nullptr, f.client->getDataValue(*one->data, MBasicString("nokey"), 0));

  // An id the server does not know: left out of the list, null as one value.
  Data dangling;
  dangling.append(MBasicString("lost"), KovRepoInteger(999999));
  dangling.append(MBasicString("top"), KovRepoInteger(0));
  std::unique_ptr<KovRepoAssoc> kept(f.client->dataToAssoc(dangling, 0));
  EXPECT_EQ("top=kovcr://inst/ ", assocText(*kept));
  EXPECT_EQ(nullptr, f.client->getDataValue(dangling, MBasicString("lost"), 0));
}

TEST(RemoteClientBase, UserNamesAndNamesAreChecked) {
  Fixture f;
  // The root as a user name is turned into the word "slash", and both the id and the path show
  // that word.
  f.client->setUser(name("/"));
  EXPECT_EQ("slash", str(f.client->getUserId()));
  EXPECT_EQ("slash", str(f.client->getUser().getPath()));
  // A client takes a user name once. A second call is refused even when it repeats the same name.
  EXPECT_EQ("OperationFailedException: Client already has user name slash",
            repoFailure([&] { f.client->setUser(name("/")); }));

  // A second client is needed because the first already has its user name. No requests are counted
  // in this test, so it does not matter which of the two servers answers.
  Fixture g;
  // The limit is inclusive: 2049 characters are refused, 2048 are accepted. The refused attempt
  // leaves the client without a name, so the second one can still succeed.
  const std::string longest(2048, 'u');
  EXPECT_EQ("OperationFailedException: User name exceeds maximum length of 2048 characters",
            repoFailure([&] { g.client->setUser(MGlobalName(MBasicString((longest + "u").c_str()))); }));
  EXPECT_EQ("none", repoFailure([&] { g.client->setUser(MGlobalName(MBasicString(longest.c_str()))); }));

  const std::string ok(255, 'c');
  const std::string over(256, 'c');
  // The result is the number of components, 2 for "/a/" followed by one long part. A component may
  // have 255 characters but not 256.
  EXPECT_EQ(2, f.client->checkName(MGlobalName(MBasicString(("/a/" + ok).c_str()))));
  EXPECT_EQ("OperationFailedException: component " + over + " of global name /a/" + over + "/b exceeds 255 characters",
            repoFailure([&] { f.client->checkName(MGlobalName(MBasicString(("/a/" + over + "/b").c_str()))); }));
  // The root has no component, and checkName refuses it although the reads accept it.
  EXPECT_EQ("OperationFailedException: Invalid name /", repoFailure([&] { f.client->checkName(name("/")); }));
}

TEST(RemoteClientBase, AClientWithoutServerSaysSo) {
  class Bare : public MRepoRemoteClient {
   public:
    // Destroying the client within its constructor gives the test an object that can still be
    // called but has no server.
    Bare() : MRepoRemoteClient("p", nullptr, "srv", "inst", nullptr, 1000) { destroy(); }
  };
  std::unique_ptr<Bare> bare;
  // Without a session the bridge cannot send; once destroyed there is no server at all.
  bare.reset(new Bare());
  EXPECT_EQ("OperationFailedException: No associated Server", repoFailure([&] { bare->getOperationTimeout(); }));
  EXPECT_EQ("OperationFailedException: No associated Server",
            repoFailure([&] { bare->getNumberOfOperationRetries(); }));
  // Setting the time-out raises nothing without a server, while reading it does. The calls after
  // it likewise answer with null or an empty id and raise nothing.
  bare->setOperationTimeout(10);
  EXPECT_EQ(nullptr, bare->rollbackChanges());
  EXPECT_EQ(nullptr, bare->fetchRefIds(nullptr, 0, 0, 0));
  EXPECT_EQ(MBasicString(), bare->getClientId());
}

TEST(RemoteClientConstruction, TheVariablesFormAndTheDaemonTexts) {
  Fixture f;
  // Gives the test access to the member that records whether the server knows global variables.
  class Probe : public MRepoRemoteClient {
   public:
    using MRepoRemoteClient::MRepoRemoteClient;
    bool serverHasGlobalVars() const { return m_serverHasGlobalVars != 0; }
  };
  // A client given its variables takes them from this list and marks the server as having none of
  // its own. The form with a number finds them on the server.
  MList<GlobalVar> variables;
  variables.append(GlobalVar("V", "1", "", 0));
  Probe listed("com.kovra.repo", inprocSession(), "srv", "inst", nullptr, &variables);
  EXPECT_FALSE(listed.serverHasGlobalVars());
  EXPECT_EQ("1", str(listed.getGlobalVar("V")));
  Probe current("com.kovra.repo", inprocSession(), "srv", "inst", nullptr, 1000);
  EXPECT_TRUE(current.serverHasGlobalVars());

  // The buffer starts as zeros and its last byte is kept from gethostname, so the text ends even
  // if the host name is cut.
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  struct Case {
    const char* daemon;
    std::string host;
    int port;
    const char* text;
  } cases[] = {{"", "", 0, "tcp:7500"},           {"", "127.0.0.1", 0, "tcp:7500"},
               {"", host, 7600, "tcp:7600"},       {"", "h1", 7600, "tcp:h1:7600"},
               {"tcp:9", "h1", 7600, "tcp:9"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, str(MRepoRemoteClient::daemonText(c.daemon, c.host.c_str(), c.port))) << c.host;
  }
}

TEST(RemoteClientConstruction, VerifyIs32AsksWhetherTheRootOfTheKitExists) {
  Fixture f;
  // Drops the requests of the client's construction, so the one counted below is the check itself.
  f.sent();
  f.client->verifyIs32();
  const std::vector<std::string> sent = f.sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(has(sent[0], "\"/kovra\"")) << sent[0];

  // A server before 3.2 does not know the request.
  TempFolder oldFolder("remote-client-old");
  makeInstance(oldFolder.path, "inst");
  RepoDataSettings old;
  old.folder = oldFolder.path;
  // Another server name means another subject, so the fixture's server, still running, does not
  // answer in place of the old one.
  old.serverName = "old";
  old.unknownCheckExists = true;
  InProcessDataServer oldServer(old);
  MRepoRemoteClient client("com.kovra.repo", inprocSession(), "old", "inst", nullptr, 120000);
  client.setOperationTimeout(5000);
  // The server's refusal must reach the caller and must not be taken as "does not exist".
  EXPECT_TRUE(has(repoFailure([&] { client.verifyIs32(); }), "Unknown operation"));
}

TEST(RemoteClientHeartbeat, OneThreadReachesTheServerEveryIntervalPlusOneSecond) {
  Fixture f;
  f.client->setUser(name("alice"));
  // Asking for the client id starts the heartbeat. The second call below must find the running
  // thread and not start another.
  f.client->getClientId();
  MRepoRemoteClient::HeartbeatThread* first = f.client->getHeartbeat();
  ASSERT_NE(nullptr, first);
  f.client->getClientId();
  EXPECT_EQ(first, f.client->getHeartbeat());
  // The 120000 given to the fixture's client comes out as an interval of 60 seconds.
  EXPECT_EQ(60, first->getIntervalSecs());

  // A heartbeat made with 1000 ms: none at start, then one every 2 s.
  ServerBridge* bridge = dynamic_cast<ServerBridge*>(f.client->getServer());
  ASSERT_NE(nullptr, bridge);
  f.sent();
  // The clock covers both sleeps and the end of the heartbeat: 1500 + 3800 = 5300 ms asleep, so
  // the limit of 5800 ms leaves 500 ms for stopping the thread.
  const auto start = std::chrono::steady_clock::now();
  {
    MRepoRemoteClient::HeartbeatThread heartbeat(bridge, MBasicString("hb-client"), 1000);
    heartbeat.start();
    // The first heartbeat is due after 2 seconds, so at 1500 ms nothing may have been sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(f.sent().empty());
    // The second follows two seconds after the first has been sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(3800));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5800)) << "stopping waits for no sleep";
  std::vector<std::string> sent;
  // A message sent may reach the server a little later, so this waits up to 50 times 20 ms. It
  // adds to the list because sent() gives out each line once.
  for (int i = 0; i < 50 && sent.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const std::string& line : f.sent()) sent.push_back(line);
  }
  EXPECT_EQ(2u, sent.size());
  for (const std::string& line : sent) EXPECT_TRUE(has(line, "{HeartbeatUser=\"hb-client\"}")) << line;
  // An interval of 0 is raised to 1 second, without which the thread would have no pause. This
  // heartbeat is never started.
  EXPECT_EQ(1, MRepoRemoteClient::HeartbeatThread(bridge, MBasicString("x"), 0).getIntervalSecs());
}

TEST(RemoteClientHeartbeat, DestroyingAClientWithoutHeartbeatDoesNotWait) {
  Fixture f;
  // The fixture's client has had no getClientId call, so no heartbeat thread is running that its
  // end would have to stop.
  const auto start = std::chrono::steady_clock::now();
  f.client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(RemoteClientNodes, DuplicatesAreDroppedInPlace) {
  MList<Node*> records;
  // The third record has the id of the first but is a different object, so ids are compared and
  // not pointers.
  for (int id : {5, 7, 5}) records.append(new Node(id, MBasicString("n"), 0, MBasicString(), 0));
  MRepoRemoteClient::removeDuplicates(&records);
  // The list keeps its size and the dropped place becomes null, so positions stay valid for
  // callers that match entries to names. Only the two records left are deleted below.
  ASSERT_EQ(3u, records.size());
  EXPECT_NE(nullptr, records[0]);
  EXPECT_NE(nullptr, records[1]);
  EXPECT_EQ(nullptr, records[2]);
  delete records[0];
  delete records[1];
}

// Whatever the order of the ids, and with null entries among them, each later record of
// an id already seen goes, and only those.
TEST(RemoteClientNodes, DuplicatesAreDroppedInAnyOrder) {
  // The kept text has one character per position, the id or "_" for null: ids 7, 0, 7, 3 give
  // "7__3", where the first "_" was null from the start and the second is the dropped 7.
  struct Case {
    std::vector<int> ids;  // 0: a null entry
    std::string kept;
  };
  const std::vector<Case> cases = {
      {{3, 5, 7}, "357"},       {{3, 0, 5, 9}, "3_59"},   {{5, 5, 7}, "5_7"},
      {{3, 5, 7, 7}, "357_"},   {{7, 5, 3}, "753"},       {{7, 0, 7, 3}, "7__3"},
      {{2, 4, 6, 2}, "246_"},   {{9}, "9"},               {{}, ""},
  };
  for (const Case& c : cases) {
    MList<Node*> records;
    for (int id : c.ids) records.append(id == 0 ? nullptr : new Node(id, MBasicString("n"), 0, MBasicString(), 0));
    MRepoRemoteClient::removeDuplicates(&records);
    std::string kept;
    for (Node* node : records) kept += node == nullptr ? std::string("_") : std::to_string(node->id);
    EXPECT_EQ(c.kept, kept) << ::testing::PrintToString(c.ids);
    // Dropped and null entries are null here, and deleting null does nothing, so the loop needs no
    // check.
    for (Node* node : records) delete node;
  }
}

// A server that cannot count its commits and may show node 42 to nobody.
TEST(RemoteClientData, AnUnreadableIdAndAFailedCommitCount) {
  CannedServer server = cannedByOp([](int op, const kovqvMsg* request, kovqvMsg* reply) {
    if (op == Remote::GET_COMMIT_COUNT) {
      fail(reply, "RepoException", "cannot count");
    } else if (op == Remote::FETCH_NODES) {
      MList<Node*> records;
      // The list holds a pointer to this local node, so the reply has to be filled before the
      // block ends.
      Node marker(Node::unAuthNodeId, MBasicString(Node::unAuthNodeName), 0, MBasicString("nobody"), 0);
      // Looks for the id in the request's text. A request for 43 gets an empty list, which the
      // client takes as an id without a node.
      if (InProcessPeer::line(request).find("42") != std::string::npos) records.append(&marker);
      Remote::setNodeArrayReply(reply, records, 0);
    }
  });
  MList<GlobalVar> variables;
  MRepoRemoteClient client("com.kovra.repo", inprocSession(), "srv", "inst", nullptr, &variables);
  client.setOperationTimeout(5000);
  // The number stays 0 and nothing is raised, so a server that cannot count its commits can still
  // be used.
  EXPECT_EQ(0, client.getCommitNumber()) << "the failed count is dropped";

  Data data;
  data.append(MBasicString("hidden"), KovRepoInteger(42));
  data.append(MBasicString("lost"), KovRepoInteger(43));
  std::unique_ptr<KovRepoAssoc> list(client.dataToAssoc(data, 0));
  // The two ids are treated differently: 42 keeps its entry under the marker's name, 43
  // disappears. One list entry therefore does not mean that the node can be read.
  ASSERT_EQ(1, list->getCount()) << "the lost id is left out";
  EXPECT_EQ(MBasicString("|NodeUnAuthorizedTosee"), list->getNth(0)->getValue().name->getPath());
  // Asked for as one value, the hidden node gives null, while getNode with its id raises the
  // exception checked next.
  EXPECT_EQ(nullptr, client.getDataValue(data, MBasicString("hidden"), 0));
  EXPECT_THROW(client.getNode(42), RepoSecurityNotAuthorizeException);
}

// A server that, once told to, answers the commit count only when the variables' request
// has come too, with both answers then: a client that awaited the count before it asked
// for the variables would meet its time-out and keep the count it had.
TEST(RemoteClientReads, ARebuildAsksForTheCountAndTheVariablesBeforeItAwaitsEither) {
  // Both flags are shared by the test and the server's handler, so they are atomic. They are
  // declared before the server because its handler refers to them until it is gone.
  std::atomic<bool> hold(false);
  // 0 means that no count request is waiting. The context is kept so that the late answer still
  // matches its request.
  std::atomic<int> heldContext(0);
  const auto answer = [](int context, const std::function<void(kovqvMsg*)>& fill) {
    MQvMsgOwner reply = busMessage({});
    kovqvMsg_AddI32Ex(reply.get(), "context", context, 0);
    fill(reply.get());
    return reply;
  };
  CannedServer server({"com.kovra.repo.srv.inst.request"}, [&](const kovqvMsg* request) {
    int32_t op = 0, context = 0;
    kovqvMsg_GetI32Ex(request, "op", &op, 0);
    kovqvMsg_GetI32Ex(request, "context", &context, 0);
    std::vector<MQvMsgOwner> replies;
    // Holding back means returning no reply at all. The context noted here is answered when the
    // request for the variables arrives.
    if (op == Remote::GET_COMMIT_COUNT && hold) {
      heldContext = context;
    } else if (op == Remote::GET_COMMIT_COUNT) {
      replies.push_back(answer(context, [](kovqvMsg* reply) { Remote::setReply(reply, 3L); }));
    } else if (op == Remote::GET_ALL_GLOBAL_VAR_VALS) {
      // Read once before the answers are made, it picks h2 for the rebuild and h1 for the
      // construction, so the variable shows which answer the client took.
      const bool rebuilding = hold;
      if (heldContext != 0) {
        replies.push_back(answer(heldContext, [](kovqvMsg* reply) { Remote::setReply(reply, 8L); }));
        heldContext = 0;
      }
      replies.push_back(answer(context, [&](kovqvMsg* reply) {
        MList<GlobalVar> variables;
        variables.append(GlobalVar(MBasicString("HOST"), MBasicString(rebuilding ? "h2" : "h1"), MBasicString(), 0));
        Remote::setReply(reply, variables);
      }));
    } else {
      replies.push_back(answer(context, [](kovqvMsg*) {}));
    }
    return replies;
  });
  MRepoRemoteClient client("com.kovra.repo", inprocSession(), "srv", "inst", new KovRepoVersion(MBasicString("5.1.0")),
                           120000);
  client.setOperationTimeout(2000);
  // The client's number is one less than the count the server sends: 3 gives 2 here, and 8 gives 7
  // after the rebuild.
  EXPECT_EQ(2, client.getCommitNumber());

  // The first read rebuilds the client's view.
  hold = true;
  client.getNode(name("/"), 0, 0, 0, 0);
  EXPECT_EQ(7, client.getCommitNumber()) << "the count answered after the variables' request came";
  EXPECT_EQ("h2", str(client.getGlobalVar(MBasicString("HOST"))));
  const std::vector<std::string> sent = server.requests();
  // Two requests belong to the construction and two to the rebuild, so the rebuild's own are at
  // positions 2 and 3.
  ASSERT_EQ(4u, sent.size());
  EXPECT_TRUE(has(sent[2], "op=13") && has(sent[3], "op=24")) << sent[2] << "\n" << sent[3];
}

// A server that, once told to, answers the rebuild's count and variables only when the
// lookup by name has come too, then all three in turn: a client that awaited the rebuild
// before it looked the name up would meet its time-outs. Each request still ends as it
// would alone: a refused lookup raises its own exception after the rebuild has been
// taken, and a refused rebuild drops the lookup's answer, so the next read asks again.
TEST(RemoteClientReads, TheFirstLookupByNameGoesWithTheRebuildsRequests) {
  // Names the request that is answered with an error during the first read. The three cases run
  // the same steps.
  enum Refused { NOTHING, LOOKUP, VARIABLES };
  struct Case {
    Refused refused;
    const char* failure;  // what the first read raises
  };
  const Case cases[] = {{NOTHING, "none"},
                        {LOOKUP, "NodeNotFoundException: node does not exist"},
                        {VARIABLES, "RepoException: no variables"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    std::atomic<bool> hold(false);
    // Guards the list of held requests, which the server's handler changes while it answers.
    std::mutex heldLock;
    std::vector<std::pair<int, int>> held;  // op and context, in arrival order
    // Refusals concern the first read only, the client's construction goes through.
    const auto answer = [&c](int op, int context, bool firstRead) {
      MQvMsgOwner reply = busMessage({});
      kovqvMsg_AddI32Ex(reply.get(), "context", context, 0);
      if (op == Remote::GET_COMMIT_COUNT) {
        Remote::setReply(reply.get(), 9L);
      } else if (op == Remote::GET_ALL_GLOBAL_VAR_VALS && firstRead && c.refused == VARIABLES) {
        fail(reply.get(), "RepoException", "no variables");
      } else if (op == Remote::GET_ALL_GLOBAL_VAR_VALS) {
        MList<GlobalVar> variables;
        variables.append(GlobalVar(MBasicString("HOST"), MBasicString("h2"), MBasicString(), 0));
        Remote::setReply(reply.get(), variables);
      } else if (op == Remote::FETCH_NODES_BY_NAME && firstRead && c.refused == LOOKUP) {
        // The server's message is only the path, yet the caller sees "node does not exist": the
        // client puts its own text to this exception.
        fail(reply.get(), "NodeNotFoundException", "/cfg");
      } else if (op == Remote::FETCH_NODES_BY_NAME) {
        MList<Node*> nodes;
        // The parent id 0 is the root, so the node reads as /cfg. The final 1 makes it a folder.
        Node cfg(-5, MBasicString("cfg"), 0, MBasicString(), 1);
        nodes.append(&cfg);
        Remote::setNodeArrayReply(reply.get(), nodes, 0);
      }
      return reply;
    };
    CannedServer server({"com.kovra.repo.srv.inst.request"}, [&](const kovqvMsg* request) {
      int32_t op = 0, context = 0;
      kovqvMsg_GetI32Ex(request, "op", &op, 0);
      kovqvMsg_GetI32Ex(request, "context", &context, 0);
      std::vector<MQvMsgOwner> replies;
      std::lock_guard<std::mutex> lock(heldLock);
      // Both of the rebuild's requests are held without an answer. A client that waited for either
      // before sending the lookup would run into its time-out.
      if (hold && (op == Remote::GET_COMMIT_COUNT || op == Remote::GET_ALL_GLOBAL_VAR_VALS)) {
        held.emplace_back(op, context);
        return replies;
      }
      // The lookup releases the held requests, answered in the order they came, and gets its own
      // answer last.
      for (const auto& waiting : held) replies.push_back(answer(waiting.first, waiting.second, true));
      // Whether this is the first read depends on something having been held, so this must be
      // worked out before the list is cleared.
      replies.push_back(answer(op, context, !held.empty()));
      held.clear();
      return replies;
    });
    MRepoRemoteClient client("com.kovra.repo", inprocSession(), "srv", "inst",
                             new KovRepoVersion(MBasicString("5.1.0")), 120000);
    // Kept short, as a client that waits in the wrong order would spend this time on each held
    // request.
    client.setOperationTimeout(1000);
    hold = true;
    KovRepoNode* cfg = nullptr;
    const std::string failure = repoFailure([&] { cfg = client.getNode(name("/cfg"), 0, 0, 0, 0); });
    // From here on requests are answered at once, so the reads below do not wait for a lookup to
    // release them.
    hold = false;
    EXPECT_EQ(c.failure, failure);
    std::vector<std::string> sent = server.requests();
    // The construction accounts for two requests and the first read for three: count, variables
    // and lookup.
    ASSERT_EQ(5u, sent.size());
    EXPECT_TRUE(has(sent[2], "op=13") && has(sent[3], "op=24") && has(sent[4], "op=16 names={s=\"/cfg\"}"))
        << sent[2] << "\n" << sent[3] << "\n" << sent[4];
    // Checked in all three cases: the count is taken whether the lookup or the variables are
    // refused.
    EXPECT_EQ(8, client.getCommitNumber()) << "the rebuild's count (9) is taken";
    if (c.refused == NOTHING) {
      EXPECT_EQ("/cfg", pathOf(cfg));
      EXPECT_EQ("h2", str(client.getGlobalVar(MBasicString("HOST"))));
      // The same pointer, and no sixth request, show that the answer was stored and not just
      // returned.
      EXPECT_EQ(cfg, client.getNode(name("/cfg"), 0, 0, 0, 0)) << "the lookup's answer is in the cache";
      EXPECT_EQ(5u, server.requests().size());
    } else if (c.refused == VARIABLES) {
      EXPECT_EQ("/cfg", pathOf(client.getNode(name("/cfg"), 0, 0, 0, 0)));
      sent = server.requests();
      ASSERT_EQ(6u, sent.size()) << "the dropped answer is asked for again, alone";
      EXPECT_TRUE(has(sent[5], "op=16")) << sent[5];
    }
  }
}

TEST(RemoteClientConstruction, TheLibrarysBusAccessNeedsASessionAndRefusesHttpKinds) {
  // The session is null here, which the bus kinds refuse by naming the server they cannot reach.
  RemoteClientSpec spec = {RemoteClientSpec::BUS_31, "com.kovra.repo", nullptr, "srv", "inst",
                           KovRepoVersion(MBasicString("3.1.0")), 0, nullptr, nullptr, false};
  EXPECT_EQ("RepoException: no bus session for repository server srv",
            repoFailure([&] { delete RemoteBusAccess::library().newClient(spec); }));
  // The session is still null, so the different text shows that the kind is looked at before the
  // session.
  spec.kind = RemoteClientSpec::HTTP_BY_HOST;
  EXPECT_EQ("RepoException: repository server srv cannot be reached on the bus",
            repoFailure([&] { delete RemoteBusAccess::library().newClient(spec); }));
}

TEST(RemoteClientBase, AListenerMayRemoveItselfWhileItIsTold) {
  Fixture f;
  struct SelfRemoving : KovRepoListener {
    MRepoRemoteClient* client = nullptr;
    int told = 0;
    void onRepoEvent(const KovRepoEvent&) override {
      ++told;
      // The empty name removes this listener whatever name it was registered under: first was
      // added for /cfg and second for /cfg/app.
      client->removeListener(MGlobalName(MBasicString("")), this, 0);
    }
  } first, second;
  first.client = second.client = f.client.get();
  // The last argument 1 extends the listener to nodes below /cfg, so a change of /cfg/app reaches
  // it. The second listens to that node itself.
  f.client->addListener(name("/cfg"), &first, 1);
  f.client->addListener(name("/cfg/app"), &second, 0);
  KovRepoNode* app = f.client->getNode(name("/cfg/app"), 0, 0, 0, 0);
  f.client->nodeChanged(*MRepoNodeImpl::recordOf(app));
  // The second change must reach nobody. The first one must have reached both, although the list
  // shrank while it was being told.
  f.client->nodeChanged(*MRepoNodeImpl::recordOf(app));
  EXPECT_EQ(1, first.told);
  EXPECT_EQ(1, second.told);
  EXPECT_FALSE(f.client->removeListener(MGlobalName(MBasicString("")), nullptr, 0)) << "none is left";
}

// A server that has forgotten every client: each load meets a client reset.
TEST(RemoteClientReset, AReadMeetingResetsRunsAgainThreeTimesThenGivesUp) {
  std::atomic<int> loads(0);
  CannedServer server = cannedByOp([&loads](int op, const kovqvMsg*, kovqvMsg* reply) {
    if (op == Remote::FETCH_REF_IDS) {
      // Counts each attempt to load, and answers it with the reset exception. Other requests
      // succeed, so the client's reset itself goes through.
      ++loads;
      fail(reply, "ClientResetException", "who are you");
    } else {
      Remote::setReply(reply, 1L);
    }
  });
  MList<GlobalVar> variables;
  MRepoRemoteClient client("com.kovra.repo", inprocSession(), "srv", "inst", nullptr, &variables);
  client.setOperationTimeout(5000);
  KovRepoNode* root = client.getNode(name("/"), 0, 0, 0, 0);
  EXPECT_EQ("RepoException: Encountered unrecoverable client/server communication problem",
            repoFailure([&] { client.updateNode(*MRepoNodeImpl::recordOf(root), 1, 0, 0); }));
  // One first attempt and three repeats. Without the limit a server that keeps forgetting its
  // clients would hold the caller for ever.
  EXPECT_EQ(4, loads.load());
}

TEST(RemoteClientReset, AReadOnlyClientsResetDropsUnlockedDataAndAResyncKeepsTheRoot) {
  Fixture f;
  KovRepoNode* one = f.client->getNode(name("/cfg/app/one"), 1, 0, 0, 0);
  ASSERT_NE(nullptr, MRepoNodeImpl::recordOf(one)->data);
  // The reset reports success and empties the record's data but leaves the record itself, so the
  // pointer held by the caller can still be read.
  EXPECT_EQ(1, f.client->attemptClientReset());
  EXPECT_EQ(nullptr, MRepoNodeImpl::recordOf(one)->data);

  KovRepoNode* root = f.client->getNode(name("/"), 0, 0, 0, 0);
  // After a resync the root is the same object as before, so a caller may keep its pointer. The
  // earlier pointer to "one" is not used again.
  f.client->resync(0);
  EXPECT_EQ(root, f.client->getNode(name("/"), 0, 0, 0, 0));
  // Reading the root again has let the client rebuild its view. Those requests are dropped so that
  // the next count shows the lookup of /cfg/app alone.
  f.sent();
  EXPECT_EQ("/cfg/app", pathOf(f.client->getNode(name("/cfg/app"), 0, 0, 0, 0)));
  EXPECT_EQ(1u, f.sent().size()) << "the cache was emptied";
}
