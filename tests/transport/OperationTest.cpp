// The operation model: operations found by names, the reply check of a proxy, and the
// requests and replies with their hand-over, closures and exception fields.
#include "PubSubSupport.h"
#include "RpcSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "message/MTrackingInfo.h"
#include "support/RaisedBy.h"
#include "transport/MOperation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using pubsubtest::BusApp;
using testsupport::raisedBy;

// Turns the text into a std::string, so that EXPECT_EQ compares characters; two plain C strings
// would be compared by address.
std::string str(const MBasicString& s) { return s.c_str(); }

// Stands in for the proxies that carry invocations: it only holds replies.
class HoldingProxy : public MOperationProxy {
 public:
  // The invoke overrides do nothing, so a reply gets in only through swapReply, and the tests
  // decide exactly what getAndCheckReply finds.
  HoldingProxy(MApp* app, const MOperationDescription* description) : MOperationProxy(app, description) {}
  void asyncInvoke(MOperationRequest*, MOperationReplyListener*, unsigned long) override {}
  void syncInvoke(MOperationRequest*, unsigned long) override {}
  void onewayInvoke(MOperationRequest*) override {}
};

class Operations : public ::testing::Test {
 protected:
  void SetUp() override { rpctest::defineOperations(*bus.registry); }
  // Neither the downCast nor the class lookup is checked for null, so this relies on SetUp having
  // defined the operations first.
  const MOperationDescription* add() {
    return MModeledClassDescription::downCast(bus.registry->getClassDescription(rpctest::kCalc))->getOperation("add");
  }
  // A client reply of "add" holding an instance of `className`.
  MOperationReply* replyOf(const char* className) {
    // Created with new and returned as a raw pointer, which the tests pass on to the proxy. A null
    // className leaves the reply without an instance, one of the faults the check must report.
    MOperationReply* reply = new MOperationReply(&bus.app(), add());
    if (className != nullptr) reply->setReplyInstance(new MInstance(&bus.app(), className));
    return reply;
  }
  BusApp bus;
};

// The code tells which part failed: a missing registry, a class that offers no operations or does
// not exist, or an unknown operation of a known class.
TEST_F(Operations, AnOperationIsFoundByItsClassAndNameOrRefusedWithTheFailingPart) {
  const MOperation found(&bus.app(), rpctest::kCalc, "add");
  EXPECT_EQ(rpctest::kCalc, str(found.getOperationClassName()));
  EXPECT_EQ("add", str(found.getOperationName()));
  const struct {
    MApp* app;
    const char* className;
    const char* operation;
    const char* code;
    // Null where only the error code is compared.
    const char* description;
  } refusals[] = {
      {nullptr, rpctest::kCalc, "add", M_ERR_INTERNAL_UNEXPECTED, "Unexpected Error: getClassRegistry failed"},
      {&bus.app(), "i4", "add", M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, nullptr},
      {&bus.app(), "/shop/Nothing", "add", M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, nullptr},
      {&bus.app(), rpctest::kCalc, "divide", M_ERR_USAGE_OPERATION_DESCRIPTION_NOT_AVAILABLE, nullptr},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(std::string(r.className) + "/" + r.operation);
    const MException error = raisedBy([&] { MOperation(r.app, r.className, r.operation); });
    EXPECT_EQ(r.code, str(error.getErrorCode()));
    if (r.description != nullptr) {
      EXPECT_EQ(r.description, str(error.getDescription(0)));
    }
  }
  // The cast gives the null pointer a type, which settles that the constructor taking a
  // description is the one called.
  EXPECT_EQ(M_ERR_USAGE_NULL_PARAMETER,
            str(raisedBy([] { MOperation(static_cast<const MOperationDescription*>(nullptr)); }).getErrorCode()));
}

// Goes through the check from the outside in: no reply, no instance, a wrong class, an exception,
// and finally a good reply.
TEST_F(Operations, TheReplyCheckPassesOnlyTheOperationsOwnReplyAndDeletesAFaultyOne) {
  HoldingProxy proxy(&bus.app(), add());
  EXPECT_EQ("Unexpected reply received: <no reply object received>",
            str(raisedBy([&] { proxy.getAndCheckReply(); }).getDescription(0)));
  // swapReply hands back what the proxy held before, and the caller deletes it. That may be null,
  // as on this first call, which delete accepts.
  delete proxy.swapReply(replyOf(nullptr));
  EXPECT_EQ("Unexpected reply received: <no reply instance received>",
            str(raisedBy([&] { proxy.getAndCheckReply(); }).getDescription(0)));

  // A foreign class, also the system exception reply without its flag: deleted, named.
  for (const char* foreign : {"/shop/Calc", "^reply^system^exception"}) {
    SCOPED_TRACE(foreign);
    delete proxy.swapReply(replyOf(foreign));
    const MException error = raisedBy([&] { proxy.getAndCheckReply(); });
    EXPECT_EQ(M_ERR_OPERATION_BADREPLY_UNEXPECTED, str(error.getErrorCode()));
    EXPECT_NE(std::string::npos, str(error.getDescription(0)).find(foreign));
    // The refused reply is gone from the proxy, so a later check cannot come across it again.
    EXPECT_EQ(nullptr, proxy.getReply());
  }

  // A declared or a system exception: MOperationException with name and data, deleted.
  for (const char* className : {rpctest::kAddReply, "^reply^system^exception"}) {
    SCOPED_TRACE(className);
    MOperationReply* reply = replyOf(className);
    MStringData why(MBasicString("too large"));
    // The data is the address of a local that is destroyed at the end of each round, so it stays
    // the caller's and must not be deleted by the reply.
    reply->setException("Overflow", &why);
    delete proxy.swapReply(reply);
    // Caught by reference to the derived type, because the name and data belong to
    // MOperationException. The results of raisedBy are kept as plain MException elsewhere, which
    // would lose both.
    try {
      proxy.getAndCheckReply();
      // Reached only if the check returned normally; without it such a round would pass this block
      // unnoticed.
      ADD_FAILURE() << "nothing raised";
    } catch (const MOperationException& error) {
      EXPECT_EQ("YXSDKC-0135", str(error.getErrorCode()));
      EXPECT_EQ("Overflow", str(error.getOperationExceptionName()));
      ASSERT_NE(nullptr, error.getOperationExceptionData());
      EXPECT_EQ("too large", str(error.getOperationExceptionData()->getAsString()));
    }
    EXPECT_EQ(nullptr, proxy.getReply());
  }

  MOperationReply* good = replyOf(rpctest::kAddReply);
  delete proxy.swapReply(good);
  EXPECT_EQ(good, proxy.getAndCheckReply());
  // A second call gives the same pointer, so a check that passes leaves the reply in the proxy.
  EXPECT_EQ(good, proxy.getAndCheckReply());
}

// Counts the replies it is asked to send.
class CountingReplyer : public MOperationReplyer {
 public:
  // Only notes the pointer and takes no ownership, so an entry is good for as long as its reply
  // lives.
  void reply(MOperationReply* reply) override { sent.push_back(reply); }
  std::vector<MOperationReply*> sent;
};

TEST_F(Operations, RepliesKeepTheirFieldsUntilHandedOverAndSendOnlyThroughAReplyer) {
  MOperationReply reply(&bus.app(), add());
  reply.reply();  // no replyer: nothing
  // The plain pointer is kept to read the count later. Ownership goes to the reply and then, on
  // hand-over, to the new reply, so it may be used only while that one exists.
  CountingReplyer* replyer = new CountingReplyer;
  reply.initReplyer(replyer, 1);
  EXPECT_FALSE(reply.hasException());
  EXPECT_EQ("", str(reply.getExceptionName()));
  EXPECT_EQ(nullptr, reply.getClosure());

  MStringData first(MBasicString("first"));
  reply.setException("Overflow", &first);
  // Null data replaces the name but not the data, which is why "Again" is found together with
  // "first" below.
  reply.setException("Again", nullptr);  // clears nothing
  EXPECT_TRUE(reply.hasException());
  EXPECT_EQ("Again", str(reply.getExceptionName()));
  EXPECT_EQ("first", str(reply.getExceptionData()->getAsString()));

  // operator= changes nothing; the copy shares the instance.
  MOperationReply other(&bus.app(), add());
  other = reply;
  EXPECT_EQ(nullptr, other.getReplyInstance());
  const MOperationReply copy(reply);
  EXPECT_EQ("Again", str(copy.getExceptionName()));

  // Handed over: the new reply owns instance and replyer and sends; the shell deletes nothing.
  const MTrackingInfo tracking = reply.getTrackingInfo();
  // Declared after the reply, so it is destroyed before it. The instance is then already deleted
  // when the shell's destructor runs, which must therefore leave it alone.
  std::unique_ptr<MOperationReply> taken(reply.makeUserOwned());
  EXPECT_EQ(reply.getReplyInstance(), taken->getReplyInstance());
  EXPECT_EQ(str(tracking.getTrackingId()), str(taken->getTrackingInfo().getTrackingId()));
  taken->reply();
  // Exactly one: the earlier reply() came before there was a replyer and was not stored for later.
  ASSERT_EQ(1u, replyer->sent.size());
  EXPECT_EQ(taken.get(), replyer->sent[0]);
  EXPECT_EQ("Again", str(reply.getExceptionName()));  // still answers through the instance
}

TEST_F(Operations, RequestsHandTheirContentsOverAndAReceivedOneCannotBeInvoked) {
  // The pointer is remembered to check after the hand-over that the very same instance moved along
  // and not a copy.
  MInstance* instance = new MInstance(&bus.app(), rpctest::kAddRequest);
  MOperationRequest request(&bus.app(), rpctest::kCalc, "add", instance, nullptr);
  MInteger two(2);
  request.set("a", two);
  // The closure is passed as the address of a local, which remains the test's to destroy.
  request.setClosure(&two);
  EXPECT_EQ(2, request.get("a")->getAsInt());
  EXPECT_EQ(2, request.getClosure()->getAsInt());
  request.confirm();  // no event: nothing

  // Without proxy: every invocation and the reply refuse.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { request.syncInvoke(10); }, [&] { request.onewayInvoke(); },
           [&] { request.asyncInvoke(nullptr, 10); }, [&] { request.getReply(); },
           [&] { request.hasPendingInvocation(); }}) {
    // The two queries, getReply and hasPendingInvocation, are refused with the same code as the
    // invocations, so asking about a request without proxy also needs handling.
    EXPECT_EQ(M_ERR_OPERATION_PROXY_NOT_FOUND, str(raisedBy(call).getErrorCode()));
  }

  MOperationRequest other(&bus.app(), rpctest::kCalc, "add", new MInstance(&bus.app(), rpctest::kAddRequest), nullptr);
  other = request;
  // The source has a closure at this point and the target still has none: assignment between
  // requests carries nothing over.
  EXPECT_EQ(nullptr, other.getClosure());

  const MTrackingInfo tracking = request.getTrackingInfo();
  // Asking twice gives the same id, and the hand-over below keeps it, so a request can be followed
  // across both objects.
  EXPECT_EQ(str(tracking.getTrackingId()), str(request.getTrackingInfo().getTrackingId()));
  request.storeException(MException("YXSDKC-0136", "", "", "stored"));
  std::unique_ptr<MOperationRequest> taken(request.makeUserOwned());
  EXPECT_TRUE(request.isHandedOver());
  EXPECT_EQ(instance, taken->getRequestInstance());
  EXPECT_EQ(str(tracking.getTrackingId()), str(taken->getTrackingInfo().getTrackingId()));
  // An exception was stored before the hand-over, yet getReply reports the missing proxy and not
  // the stored YXSDKC-0136.
  EXPECT_EQ(M_ERR_OPERATION_PROXY_NOT_FOUND, str(raisedBy([&] { taken->getReply(); }).getErrorCode()));
}

TEST_F(Operations, OperationExceptionsCopyAndAssignTheirDataAsClones) {
  // The data is created with new and not deleted here: it passes to the exception. Null is
  // allowed, as the next object shows, and stands for an exception without data.
  const MOperationException withData("YXSDKC-0135", "errorRole", "Operation", "text", "Overflow",
                                     new MStringData(MBasicString("why")), "S/here", 7);
  const MOperationException without("YXSDKC-0135", "errorRole", "Operation", "text", "Plain", nullptr, "S/here", 8);
  const MOperationException copied(withData);
  ASSERT_NE(nullptr, copied.getRemoteExceptionData());
  // Different addresses with equal text: each exception has its own clone, so one can be destroyed
  // without harming the other.
  EXPECT_NE(withData.getOperationExceptionData(), copied.getOperationExceptionData());
  EXPECT_EQ("why", str(copied.getOperationExceptionData()->getAsString()));
  EXPECT_EQ(nullptr, MOperationException(without).getOperationExceptionData());

  MOperationException target(withData);
  // The target had data and the source has none, so the old clone must go and the pointer must
  // become null.
  target = without;
  EXPECT_EQ(nullptr, target.getOperationExceptionData());
  // The remote and the operation getters answer with the same name, here and after the
  // self-assignment below.
  EXPECT_EQ("Plain", str(target.getRemoteExceptionName()));
  // Assigning an object to itself must not release or empty what it is about to copy.
  target = target;
  EXPECT_EQ("Plain", str(target.getOperationExceptionName()));
  EXPECT_STREQ("MOperationException", target.getClassName());
}

}  // namespace
