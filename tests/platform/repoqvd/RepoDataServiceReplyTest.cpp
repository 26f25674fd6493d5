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
