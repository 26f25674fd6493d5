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
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <gtest/gtest.h>

#include <functional>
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

// An instance of folders "many" (1100 objects with data), "few" (one) and "none".
void makeListed(const std::string& folder) {
  makeInstance(folder, "inst");
  std::unique_ptr<KovRepoClient> writer(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + folder + "/inst.dat:userName=admin").c_str())));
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

// Server "srv" of the folder, serving every request without asking who sends it.
RepoDataSettings anonymousSettings(const std::string& folder) {
  RepoDataSettings settings;
  settings.folder = folder;
  settings.serverName = "srv";
  settings.allowAnonymous = true;
  return settings;
}

// The id of the root's child of that name, from the root's listing.
int childId(RepoDataService& service, const std::string& subject, const std::string& wanted) {
  MQvMsgOwner root = childrenRequest(1, 0, false);
  MQvMsgOwner reply = service.answer(subject, root.get());
  if (!reply) return 0;
  std::unique_ptr<MList<Node*>> nodes(Remote::getNodeArray(reply.get(), Remote::REPLY));
  int id = 0;
  if (nodes) {
    for (Node* node : *nodes) {
      if (node->getNodeNameStr() == wanted) id = node->id;
      delete node;
    }
  }
  return id;
}

// The service on a transport, answering as the program does: into one kept reply, sent
// by sendAnswer.
struct ServedOn {
  RepoDataService& service;
  kovqvTransport transport = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  kovqvEvent listener = 0;
  MQvMsgOwner kept;

  ServedOn(RepoDataService& given, const char* daemon, const std::string& subject) : service(given) {
    const kovqv_status steps[] = {
        kovqv_Open(),
        kovqvTransport_Create(&transport, "", nullptr, daemon), kovqvQueue_Create(&queue),
        kovqvEvent_CreateListener(&listener, queue, onRequest, transport, subject.c_str(), this),
        kovqvDispatcher_CreateEx(&dispatcher, queue, 0.1)};
    for (kovqv_status step : steps) {
      if (step != KOVQV_OK) ADD_FAILURE() << "no bus on " << daemon << ": " << step << " " << kovqv_GetLastErrorDetail();
    }
  }
  ~ServedOn() {
    if (listener != 0) kovqvEvent_DestroyEx(listener, nullptr);
    if (dispatcher != 0) kovqvDispatcher_Destroy(dispatcher);
    if (queue != 0) kovqvQueue_DestroyEx(queue, nullptr, nullptr);
    if (transport != 0) kovqvTransport_Destroy(transport);
    kovqv_Close();
  }

  static void onRequest(kovqvEvent, kovqvMsg* request, void* closure) {
    ServedOn* self = static_cast<ServedOn*>(closure);
    const char* subject = nullptr;
    const char* to = nullptr;
    kovqvMsg_GetSendSubject(request, &subject);
    kovqvMsg_GetReplySubject(request, &to);
    if (subject == nullptr || to == nullptr || !self->service.answer(subject, request, self->kept)) return;
    self->service.sendAnswer(self->kept.get(), [self, to](kovqvMsg* reply) {
      return kovqvMsg_SetSendSubject(reply, to) == KOVQV_OK && kovqvTransport_Send(self->transport, reply) == KOVQV_OK;
    });
    kovqvMsg_Clear(self->kept.get());
  }
};

}  // namespace

// Sent on the network, where a node list goes as the encoding written for it once the
// first send showed that the transport takes it, and within the process, where the
// message goes: the peer reads each answer with the bytes of the answer made as a message.
TEST(RepoDataServiceReply, AnswersSentOnTheBusReadAsTheAnswersMadeAsMessages) {
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  for (const std::string& daemon : {nats.url(), std::string("inproc")}) {
    SCOPED_TRACE(daemon);
    TempFolder folder("repoqvd-sent");
    makeListed(folder.path);
    RepoDataService service(anonymousSettings(folder.path), [](const std::string&, kovqvMsg*) {});
    const std::string subject = "com.kovra.repo.srv.inst.request";
    const int many = childId(service, subject, "many"), few = childId(service, subject, "few");
    ASSERT_NE(0, many);
    ASSERT_NE(0, few);
    std::vector<MQvMsgOwner> requests;
    for (int round = 0; round < 2; ++round) {
      requests.push_back(childrenRequest(10 + round, many, true));
      requests.push_back(childrenRequest(20 + round, few, true));
      requests.push_back(childrenRequest(30 + round, 0, false));
      requests.push_back(opRequest(40 + round, Remote::GET_COMMIT_COUNT));
      requests.push_back(childrenRequest(50 + round, many, false));
    }
    // Made before the service answers on the bus, whose dispatcher then has it alone.
    std::vector<std::vector<unsigned char>> expected;
    for (const MQvMsgOwner& request : requests) {
      MQvMsgOwner fresh = service.answer(subject, request.get());
      ASSERT_TRUE(fresh);
      expected.push_back(bytesOf(fresh.get()));
    }
    ServedOn served(service, daemon.c_str(), subject);
    ASSERT_NE(0u, served.dispatcher);
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      kovqvMsg_SetSendSubject(requests[i].get(), subject.c_str());
      kovqvMsg* got = nullptr;
      ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(served.transport, requests[i].get(), &got, 30));
      MQvMsgOwner reply = MQvMsgOwner::adopt(got);
      EXPECT_TRUE(expected[i] == bytesOf(reply.get()));
    }
  }
}

TEST(RepoDataServiceReply, AnAnswerIntoTheLastReplyIsTheAnswerMadeAnew) {
  TempFolder folder("repoqvd-reply");
  makeListed(folder.path);
  RepoDataService service(anonymousSettings(folder.path), [](const std::string&, kovqvMsg*) {});
  const std::string subject = "com.kovra.repo.srv.inst.request";

  // The ids of the folders, from the root's listing.
  const int many = childId(service, subject, "many"), few = childId(service, subject, "few"),
            none = childId(service, subject, "none");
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
