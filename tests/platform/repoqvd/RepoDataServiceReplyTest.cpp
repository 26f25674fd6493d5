// repoqvd's data service answering into the reply it answered the request before with:
// whatever that reply held, the answer's bytes are those of an answer made anew.
#include "RepoDataService.h"
#include "KovUtil/MQvMsgOwner.h"
#include "repo/FactoryFixtures.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytesOf(kovqvMsg* message) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(message, &bytes, &size) != KOVQV_OK) return {};
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  return std::vector<unsigned char>(at, at + size);
}

MQvMsgOwner childrenRequest(int context, int parent, bool withData) {
  MQvMsgOwner request;
  createQvMsg(request);
  kovqvMsg_AddI32Ex(request.get(), "context", context, 0);
  kovqvMsg_AddI32Ex(request.get(), "op", Remote::FETCH_MISSING_CHILDREN, 0);
  Remote::appendReqArg(request.get(), "parent", parent);
  Remote::appendReqArg(request.get(), "ids", MList<int>());
  Remote::appendReqArg(request.get(), Remote::WITH_DATA, static_cast<unsigned char>(withData ? 1 : 0));
  return request;
}

MQvMsgOwner opRequest(int context, int op) {
  MQvMsgOwner request;
  createQvMsg(request);
  kovqvMsg_AddI32Ex(request.get(), "context", context, 0);
  kovqvMsg_AddI32Ex(request.get(), "op", op, 0);
  return request;
}

}  // namespace

TEST(RepoDataServiceReply, AnAnswerIntoTheLastReplyIsTheAnswerMadeAnew) {
  TempFolder folder("repoqvd-reply");
  makeInstance(folder.path, "inst");
  {
    std::unique_ptr<KovRepoClient> writer(KovRepoFactory::newClient(
        MBasicString(("localrepo@" + folder.path + "/inst.dat:userName=admin").c_str())));
    writer->createDirectory(repoName("/many"));
    writer->createDirectory(repoName("/few"));
    writer->createDirectory(repoName("/none"));
    // More records than a message keeps emptied ones of, with nested data.
    for (int i = 0; i < 1100; ++i) {
      KovRepoAssoc data;
      data.append(MBasicString("host"), MBasicString(("host" + std::to_string(i) + ".example.com").c_str()));
      data.append(MBasicString("port"), MBasicString(std::to_string(7500 + i).c_str()));
      writer->createObject(repoName("/many/object" + std::to_string(i)), &data);
    }
    KovRepoAssoc other;
    other.append(MBasicString("only"), MBasicString("one"));
    writer->createObject(repoName("/few/single"), &other);
    writer->commit();
  }
  RepoDataSettings settings;
  settings.folder = folder.path;
  settings.serverName = "srv";
  settings.allowAnonymous = true;
  RepoDataService service(settings, [](const std::string&, kovqvMsg*) {});
  const std::string subject = "com.kovra.repo.srv.inst.request";

  // The ids of the folders, from the root's listing.
  int many = 0, few = 0, none = 0;
  {
    MQvMsgOwner root = childrenRequest(1, 0, false);
    MQvMsgOwner reply = service.answer(subject, root.get());
    ASSERT_TRUE(reply);
    std::unique_ptr<MList<Node*>> nodes(Remote::getNodeArray(reply.get(), Remote::REPLY));
    ASSERT_TRUE(nodes);
    for (Node* node : *nodes) {
      const std::string name = node->getNodeNameStr();
      if (name == "many") many = node->id;
      if (name == "few") few = node->id;
      if (name == "none") none = node->id;
      delete node;
    }
  }
  ASSERT_NE(0, many);
  ASSERT_NE(0, few);
  ASSERT_NE(0, none);

  // Each one after the one before, into the same reply: large into empty, small and
  // empty into large, an error into a listing, a listing into an error, large into small.
  const struct {
    const char* what;
    MQvMsgOwner request;
  } rows[] = {
      {"many with data", childrenRequest(2, many, true)},
      {"few with data", childrenRequest(3, few, true)},
      {"none", childrenRequest(4, none, false)},
      {"many with data again", childrenRequest(5, many, true)},
      {"an unknown operation", opRequest(6, 9999)},
      {"the commit count", opRequest(7, Remote::GET_COMMIT_COUNT)},
      {"many without data", childrenRequest(8, many, false)},
      {"many with data once more", childrenRequest(9, many, true)},
  };
  MQvMsgOwner kept;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MQvMsgOwner fresh = service.answer(subject, row.request.get());
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(service.answer(subject, row.request.get(), kept));
    ASSERT_TRUE(kept);
    const std::vector<unsigned char> expected = bytesOf(fresh.get());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, bytesOf(kept.get()));
  }
}

namespace {

MQvMsgOwner namesRequest(int context, const std::vector<std::string>& paths, bool withData, bool missingAsNull) {
  MQvMsgOwner request = opRequest(context, Remote::FETCH_NODES_BY_NAME);
  MList<MBasicString> names;
  for (const std::string& path : paths) names.append(MBasicString(path.c_str()));
  Remote::appendReqArg(request.get(), Remote::NAMES, names);
  Remote::appendReqArg(request.get(), Remote::WITH_DATA, static_cast<unsigned char>(withData ? 1 : 0));
  Remote::appendReqArg(request.get(), "missingAsNull", static_cast<unsigned char>(missingAsNull ? 1 : 0));
  return request;
}

// The ids of the children of parent, by name.
std::map<std::string, int> childIds(RepoDataService& service, const std::string& subject, int parent) {
  std::map<std::string, int> ids;
  MQvMsgOwner request = childrenRequest(90, parent, false);
  MQvMsgOwner reply = service.answer(subject, request.get());
  std::unique_ptr<MList<Node*>> nodes(reply ? Remote::getNodeArray(reply.get(), Remote::REPLY) : nullptr);
  if (!nodes) return ids;
  for (Node* node : *nodes) {
    ids[node->getNodeNameStr()] = node->id;
    delete node;
  }
  return ids;
}

}  // namespace

// A node-list answer written as bytes straight from the records is the byte image of
// the answer's message, for every kind of record and list; what the writer leaves to
// the message (binary values), errors and other answers come as the message.
TEST(RepoDataServiceReply, ANodeListAnswersImageIsItsMessagesBytes) {
  TempFolder folder("repoqvd-image");
  makeInstance(folder.path, "inst");
  {
    std::unique_ptr<KovRepoClient> writer(KovRepoFactory::newClient(
        MBasicString(("localrepo@" + folder.path + "/inst.dat:userName=admin").c_str())));
    writer->createDirectory(repoName("/cfg"));
    writer->createDirectory(repoName("/bin"));
    writer->createDirectory(repoName("/empty"));
    for (int i = 0; i < 40; ++i) {
      KovRepoAssoc data;
      data.append(MBasicString("host"), MBasicString(("host" + std::to_string(i) + ".example.com").c_str()));
      data.append(MBasicString("port"), MBasicString(std::to_string(7500 + i).c_str()));
      writer->createObject(repoName("/cfg/object" + std::to_string(i)), &data);
    }
    KovRepoAssoc inner;
    inner.append(MBasicString("depth"), MBasicString("two"));
    KovRepoAssoc innermost;
    innermost.append(MBasicString("depth"), MBasicString("three"));
    inner.append(MBasicString("below"), innermost);
    KovRepoAssoc mixed;
    mixed.append(MBasicString("nested"), inner);
    mixed.append(MBasicString("ref"), repoName("/cfg/object1"));
    mixed.append(MBasicString("nothing"), MGlobalName());
    mixed.append(MBasicString("empty"), MBasicString(""));
    mixed.append(MBasicString(std::string(300, 'k').c_str()), MBasicString(std::string(5000, 'v').c_str()));
    writer->createObject(repoName("/cfg/mixed"), &mixed);
    KovRepoAssoc binary;
    unsigned char bytes[] = {0, 1, 2, 255};
    binary.append(MBasicString("raw"), bytes, static_cast<int>(sizeof bytes));
    writer->createObject(repoName("/bin/raw"), &binary);
    writer->commit();
  }
  RepoDataSettings settings;
  settings.folder = folder.path;
  settings.serverName = "srv";
  settings.allowAnonymous = true;
  RepoDataService service(settings, [](const std::string&, kovqvMsg*) {});
  const std::string subject = "com.kovra.repo.srv.inst.request";

  const std::map<std::string, int> top = childIds(service, subject, 0);
  ASSERT_EQ(3u, top.size());
  const int cfg = top.at("cfg"), bin = top.at("bin"), empty = top.at("empty");
  const std::map<std::string, int> objects = childIds(service, subject, cfg);
  ASSERT_EQ(41u, objects.size());

  // A node locked by a client: its records carry "lock".
  MQvMsgOwner idRequest = opRequest(91, Remote::GET_CLIENT_ID);
  Remote::appendReqArg(idRequest.get(), Remote::USER, "admin");
  Remote::appendReqArg(idRequest.get(), Remote::ACCESS_TYPE, 3);
  MQvMsgOwner idReply = service.answer(subject, idRequest.get());
  ASSERT_TRUE(idReply);
  const MBasicString clientId = Remote::getString(idReply.get(), Remote::REPLY);
  ASSERT_FALSE(clientId.empty());
  MQvMsgOwner lock = opRequest(92, Remote::LOCK_NODE);
  Remote::appendReqArg(lock.get(), Remote::ID, objects.at("object3"));
  Remote::appendReqArg(lock.get(), Remote::USER, clientId.c_str());

  MList<int> ids;
  ids.append(objects.at("mixed"));
  ids.append(objects.at("object0"));
  ids.append(987654);  // none
  MQvMsgOwner byIds = opRequest(93, Remote::FETCH_NODES);
  Remote::appendReqArg(byIds.get(), "ids", ids);
  Remote::appendReqArg(byIds.get(), Remote::WITH_DATA, static_cast<unsigned char>(1));

  struct Row {
    const char* what;
    MQvMsgOwner request;
    bool imaged;
  };
  Row rows[] = {
      {"the locked node", std::move(lock), true},
      {"children with data, one locked, one of every kind", childrenRequest(10, cfg, true), true},
      {"children without data", childrenRequest(11, cfg, false), true},
      {"no children", childrenRequest(12, empty, true), true},
      {"names with a missing one as null", namesRequest(13, {"/cfg/mixed", "/nowhere", "/cfg"}, true, true), true},
      {"nodes by id", std::move(byIds), true},
      {"a missing name: an error", namesRequest(14, {"/nowhere"}, false, false), false},
      {"a binary value: the message", childrenRequest(15, bin, true), false},
      {"a binary value without data", childrenRequest(16, bin, false), true},
      {"not a node list", opRequest(17, Remote::GET_COMMIT_COUNT), false},
  };
  MQvMsgOwner kept;
  std::vector<uint8_t> image{1, 2, 3};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MQvMsgOwner fresh = service.answer(subject, row.request.get());
    ASSERT_TRUE(fresh);
    const std::vector<unsigned char> expected = bytesOf(fresh.get());
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(service.answer(subject, row.request.get(), kept, &image));
    if (row.imaged) {
      EXPECT_EQ(expected, std::vector<unsigned char>(image.begin(), image.end()));
    } else {
      EXPECT_TRUE(image.empty());
      ASSERT_TRUE(kept);
      EXPECT_EQ(expected, bytesOf(kept.get()));
    }
  }
}
