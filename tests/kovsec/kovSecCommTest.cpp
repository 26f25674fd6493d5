/*
 * Checks how kovSecComm builds requests and decodes replies, using tables whose rows each hold one
 * case. Request rows fill an empty message, which render turns into text, so one string comparison
 * covers field names, types, values and order. Reply rows go the other way: they fill a reply by
 * hand, decode it against a matching or deliberately different request, and fold the out
 * parameters into one summary line. The fixture supplies the context, principals, management
 * objects and resources that the rows share, and whatever a decoder hands out is released after
 * its row.
 */
#include "kovsec/KovsecDoubles.h"
#include "kovsec/PrivCredential.h"
#include "kovsec/StatementTestUtil.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecComm.h"
#include "kovsec/kovSecGroup.h"
#include "kovsec/kovSecProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fields in order, as "name:TYPE=value", nested messages in braces.
std::string render(const kovqvMsg* message) {
  std::string out;
  uint32_t count = 0;
  kovqvMsg_GetNumFields(message, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(message, &field, i);
    if (!out.empty()) out += ' ';
    // Building a std::string from a null pointer is undefined, so a field without a name is shown
    // as an empty one.
    out += std::string(field.name != nullptr ? field.name : "") + ":";
    switch (field.type) {
      case KOVQVMSG_I32: out += "I32=" + std::to_string(field.data.i32); break;
      case KOVQVMSG_U32: out += "U32=" + std::to_string(field.data.u32); break;
      case KOVQVMSG_STRING: out += std::string("STR=") + field.data.str; break;
      // Only the size of opaque data is shown, as in OPQ[2500], so a row checks that a statement
      // was sent and how long it is, not its bytes.
      case KOVQVMSG_OPAQUE: out += "OPQ[" + std::to_string(field.size) + "]"; break;
      // Recurses into the nested message, which gives for example MSG{Principal:STR=p1
      // Group:STR=g1}.
      case KOVQVMSG_MSG: out += "MSG{" + render(field.data.msg) + "}"; break;
      // A type not handled above appears as its number, so an unexpected field makes the
      // comparison fail instead of vanishing.
      default: out += "type " + std::to_string(field.type);
    }
  }
  return out;
}

// Turns a set into text such as [a=1,b=2]. The pairs are sorted first, so the expected text does
// not depend on the order in which the iterator yields them.
std::string renderProperties(kovSecProperties* set) {
  std::vector<std::string> pairs;
  // Held gives back the iterator's reference at the end of the function.
  Held<kovSecProperties::Iterator> it(set->getIterator());
  const char* name = nullptr;
  const char* value = nullptr;
  while (it->next(name, value) != 0) pairs.push_back(std::string(name) + "=" + value);
  std::sort(pairs.begin(), pairs.end());
  std::string out = "[";
  // The opening bracket already makes the size 1, so only a size above 1 means that a pair came
  // before and a comma is needed.
  for (const std::string& pair : pairs) out += (out.size() > 1 ? "," : "") + pair;
  return out + "]";
}

// Joins the texts of the items with commas, so the codes 3 and 5 become "3,5". The comma depends
// on the output so far being non-empty, so an empty text at the front leaves no trace.
template <class T, class F>
std::string joined(const MList<T>& list, F text) {
  std::string out;
  for (const T& item : list) out += (out.empty() ? "" : ",") + text(item);
  return out;
}

// A principal that holds a password and also reports a statement, as one does after
// authenticating with it.
class PrincipalWithBoth : public FakePrincipal {
 public:
  // The base class gets only the name; the statement is kept as a plain pointer that is neither
  // retained nor released here. The caller must keep it alive longer than this principal.
  PrincipalWithBoth(const char* name, kovSecAuthenticationStatement* held) : FakePrincipal(name), held(held) {}
  kovSecAuthenticationStatement* getAuthenticationStatement() const override { return held; }

 private:
  kovSecAuthenticationStatement* held;
};

// Objects shared by the tests. GoogleTest builds a new fixture for each test, so a change one test
// makes to them does not reach the next.
class kovSecCommTest : public ::testing::Test {
 protected:
  kovSecCommTest()
      : context(new TestContext()),
        password(new FakePrincipal("alice")),
        token(new FakePrincipal("tom")),
        bare(new FakePrincipal("nobody")),
        flat(nullptr),
        hierarchical(nullptr) {
    // These two characters come back as hierarchyDelimiters:STR=/. in the expected requests.
    context->setHierarchyDelimiters("/.");
    // The local holder drops its reference at the end of the constructor, so the principal has to
    // keep its own for the credential to outlive it.
    Held<kovSecCredential> secret(new PrivPassword("secret"));
    password->addCredential(secret.get());
    Held<kovSecCredential> tk(new PrivToken("tk", 2));
    token->addCredential(tk.get());
    flat = new FakeManagement(context, password);
    hierarchical = new FakeManagement(context, password);
    // The only difference between the two management objects, so a row using this one shows which
    // fields the hierarchical setting adds.
    hierarchical->setHierarchical(1);
    // The first operation differs from the other two on purpose: a request for all three carries a
    // single operation, and the expected "read" shows that it is the first one's.
    resources.append(new PrivResource("/a", "read"));
    resources.append(new PrivResource("/b", "write"));
    resources.append(new PrivResource("/c", "write"));
  }
  // Gives back the references from the constructor in reverse order, so the management objects go
  // before the principal and context they were built on.
  ~kovSecCommTest() override {
    for (kovSecResource* resource : resources) resource->release();
    hierarchical->release();
    flat->release();
    bare->release();
    token->release();
    password->release();
    context->release();
  }

  // A signed authentication statement of `length` bytes in binary form.
  kovSecAuthenticationStatement* statementOfLength(unsigned int length) {
    // With this one-letter name the form takes 36 bytes besides the message, so 2500 needs 2464
    // filler bytes. The length must be at least 36, or the unsigned subtraction wraps to a huge
    // size.
    const Bytes input = binaryForm("X", 0, 0x11, timeField(1), timeField(2), Bytes(length - 36, 'd'));
    // The cast yields null both when the bytes are no statement and when they are one of another
    // kind, so callers check the result before using it.
    return dynamic_cast<kovSecAuthenticationStatement*>(
        context->statementFromBuffer(input.data(), static_cast<int>(input.size())));
  }

  TestContext* context;
  FakePrincipal* password;
  // Holds a token but neither a password nor a statement, which the request builder answers with
  // 7.
  FakePrincipal* token;
  // Has no credential at all, yet its name is still written before the request is refused.
  FakePrincipal* bare;
  FakeManagement* flat;
  FakeManagement* hierarchical;
  // Owns one reference to each resource, released in the destructor.
  MList<kovSecResource*> resources;
};

}  // namespace

// Each row calls a request builder on an empty message and checks both the status and the fields
// left behind. Failing rows matter as much: they fix how far the builder got before it gave up.
TEST_F(kovSecCommTest, Requests) {
  // The two lengths sit on either side of the limit: 2500 bytes are still sent, 2501 are refused.
  // Both holders are declared before the principals that use them, so they are destroyed after
  // them.
  Held<kovSecAuthenticationStatement> exact(statementOfLength(2500));
  Held<kovSecAuthenticationStatement> tooLong(statementOfLength(2501));
  ASSERT_NE(nullptr, exact);
  ASSERT_NE(nullptr, tooLong);
  // Confirms the 36 bytes assumed by statementOfLength; if the layout changed, the limit rows
  // below would no longer test the limit.
  ASSERT_EQ(2500u, exact->length());
  Held<PrincipalWithBoth> both(new PrincipalWithBoth("sam", exact.get()));
  Held<kovSecCredential> secret(new PrivPassword("secret"));
  both->addCredential(secret.get());
  // Has a statement but no password, so there is nothing to fall back on when the statement proves
  // too long.
  Held<FakePrincipal> longStatement(new FakePrincipal("sam", tooLong.get()));
  MList<kovSecResource*> none;
  Held<kovSecACL> acl(new kovSecACL());
  // The test keeps no reference to the two entries; they are left to the list.
  acl->principals.append(new FakePrincipal("p1"));
  acl->groups.append(new PrivGroup("g1"));
  // The identity fields of the principal with the password, shared by many expected texts.
  const char* id = "name:STR=alice password:STR=secret";
  // The common start of a management request, ending where the operation name follows.
  const std::string mgmt = "type:I32=3 flags:I32=0 reqOp:STR=";

  // One case: build fills the message and returns the builder's status, and fields is the complete
  // rendering expected afterwards, also for a failure.
  struct Row {
    const char* name;
    std::function<kovSecStatus(kovqvMsg*)> build;
    kovSecStatus status;
    std::string fields;
  };
  // The lambdas capture by reference, which holds because the table does not outlive the test's
  // locals. An empty fields text means the arguments were refused before anything was written; a
  // partial one means the failure came later.
  const Row rows[] = {
      {"authentication with a password",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, password, 2, nullptr, 0, nullptr, 0, nullptr); },
       0, std::string("type:I32=0 flags:U32=2 ") + id},
      {"a statement and a password send only the statement",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, both.get(), 0, nullptr, 0, nullptr, 0, nullptr); },
       0, "type:I32=0 flags:U32=0 name:STR=sam statement:OPQ[2500]"},
      {"a statement of 2501 bytes",
       [&](kovqvMsg* m) {
         // One byte over the limit gives status 1, not the 7 of a missing credential. The header
         // and the name are already in the message by then.
         return kovSecComm::generateRequest(m, context, longStatement.get(), 0, nullptr, 0, nullptr, 0, nullptr);
       },
       1, "type:I32=0 flags:U32=0 name:STR=sam"},
      {"a token", [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, token, 0, nullptr, 0, nullptr, 0, nullptr); },
       7, "type:I32=0 flags:U32=0 name:STR=tom"},
      {"no credential",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, bare, 0, nullptr, 0, nullptr, 0, nullptr); }, 7,
       "type:I32=0 flags:U32=0 name:STR=nobody"},
      {"extra info of length 0 is left out",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, password, 0, "abc", 0, nullptr, 0, nullptr); },
       0, std::string("type:I32=0 flags:U32=0 ") + id},
      {"extra info and session validation",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, password, 0, "abc", 3, nullptr, 1, nullptr); },
       0, std::string("type:I32=4 flags:U32=0 ") + id + " extraInfo:OPQ[3]"},
      {"three resources under a prefix",
       [&](kovqvMsg* m) {
         // Resources decide the type: it is 1 although the session flag is set, while the same
         // flag without resources gives 4 in the row above. The prefix goes before each path, so
         // /a becomes /repo/a, and the count is sent as a U32.
         return kovSecComm::generateRequest(m, context, password, 0, nullptr, 0, &resources, 1, "/repo");
       },
       0,
       std::string("type:I32=1 flags:U32=0 ") + id +
           " numberOfResources:U32=3 object0:STR=/repo/a object1:STR=/repo/b object2:STR=/repo/c operation:STR=read"
           " hierarchyDelimiters:STR=/."},
      {"an empty resource list",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, password, 0, nullptr, 0, &none, 0, nullptr); }, 7,
       ""},
      {"no principal",
       [&](kovqvMsg* m) { return kovSecComm::generateRequest(m, context, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }, 7,
       ""},
      {"init",
       [&](kovqvMsg* m) {
         // The instance name is sent between the operation and the identity.
         return kovSecComm::generateManagementRequest(m, flat, password, "inst", nullptr, nullptr, "init", nullptr, 0,
                                                      nullptr);
       },
       0, mgmt + "init repoInstanceName:STR=inst " + id},
      {"renaming an instance sends no instance name",
       [&](kovqvMsg* m) {
         // The same "inst" is passed as for init, but this operation must leave it out of the
         // message.
         return kovSecComm::generateManagementRequest(m, flat, password, "inst", nullptr, nullptr,
                                                      "renameSecurityPolicyInstance", nullptr, 0, nullptr);
       },
       0, mgmt + "renameSecurityPolicyInstance " + id},
      {"setACL, hierarchical",
       [&](kovqvMsg* m) {
         // Covers the longest layout: resource, operation, delimiters, then the list as a nested
         // message with principals before groups.
         return kovSecComm::generateManagementRequest(m, hierarchical, password, "inst", *resources.begin(), acl.get(),
                                                      "setACL", nullptr, 0, nullptr);
       },
       0,
       mgmt + "setACL repoInstanceName:STR=inst " + id +
           " object:STR=/a operation:STR=read hierarchyDelimiters:STR=/. ACL:MSG{Principal:STR=p1 Group:STR=g1}"},
      {"setACL without a list",
       [&](kovqvMsg* m) {
         // The missing list is noticed only after the resource was written, so object and
         // operation remain in the refused request.
         return kovSecComm::generateManagementRequest(m, flat, password, nullptr, *resources.begin(), nullptr, "setACL",
                                                      nullptr, 0, nullptr);
       },
       7, mgmt + "setACL " + id + " object:STR=/a operation:STR=read"},
      {"getACL recursing",
       [&](kovqvMsg* m) {
         // Passes 5 to show that a non-zero recurse value is sent as 1.
         return kovSecComm::generateManagementRequest(m, flat, password, nullptr, *resources.begin(), nullptr, "getACL",
                                                      nullptr, 5, nullptr);
       },
       0, mgmt + "getACL " + id + " object:STR=/a operation:STR=read recurse:I32=1"},
      {"getACL without a resource",
       [&](kovqvMsg* m) {
         // Here the failure comes right after the identity, as there is no resource to write.
         return kovSecComm::generateManagementRequest(m, flat, password, nullptr, nullptr, nullptr, "getACL", nullptr, 0,
                                                      nullptr);
       },
       7, mgmt + "getACL " + id},
      {"deleteResource, hierarchical",
       [&](kovqvMsg* m) {
         // A recurse value of 0 is sent explicitly rather than left out. The delimiters stand
         // before the object here, whereas setACL puts them after the operation.
         return kovSecComm::generateManagementRequest(m, hierarchical, password, nullptr, nullptr, nullptr,
                                                      "deleteResource", "/x", 0, nullptr);
       },
       0, mgmt + "deleteResource " + id + " hierarchyDelimiters:STR=/. object:STR=/x recurse:I32=0"},
      {"renameResource",
       [&](kovqvMsg* m) {
         return kovSecComm::generateManagementRequest(m, flat, password, nullptr, nullptr, nullptr, "renameResource", "/x",
                                                      1, "/y");
       },
       0, mgmt + "renameResource " + id + " object:STR=/x newObject:STR=/y recurse:I32=1"},
      {"renameResource without the new name",
       [&](kovqvMsg* m) {
         // Neither name is written when the new one is missing, so a refused rename does not leave
         // the old path in the message.
         return kovSecComm::generateManagementRequest(m, flat, password, nullptr, nullptr, nullptr, "renameResource", "/x",
                                                      1, nullptr);
       },
       7, mgmt + "renameResource " + id},
      {"management with a token",
       [&](kovqvMsg* m) {
         // The name is written before the credentials are looked at, so it stays in the message
         // although the token is refused.
         return kovSecComm::generateManagementRequest(m, flat, token, nullptr, nullptr, nullptr, "getAllUsers", nullptr, 0,
                                                      nullptr);
       },
       7, mgmt + "getAllUsers name:STR=tom"},
      {"no management object",
       [&](kovqvMsg* m) {
         // Without a management object nothing is written, not even the type.
         return kovSecComm::generateManagementRequest(m, nullptr, password, nullptr, nullptr, nullptr, "init", nullptr, 0,
                                                      nullptr);
       },
       7, ""},
      {"identity alone",
       [&](kovqvMsg* m) { return kovSecComm::addIdentityToRequest(both.get(), m); }, 0,
       "name:STR=sam statement:OPQ[2500]"},
  };
  for (const Row& row : rows) {
    // Adds the row's name to a failure message; without it a mismatch in the loop would not tell
    // which case broke.
    SCOPED_TRACE(row.name);
    Msg request = newMsg();
    // This check also fills the message, so it has to run before the one that renders it.
    EXPECT_EQ(row.status, row.build(request.get()));
    EXPECT_EQ(row.fields, render(request.get()));
  }
}

// Each row fills a reply, and the outcome is compared as one line. In that line kind=-1 marks a
// reply refused at its header, and kind=1 with status 1 marks one whose header passed but whose
// body did not.
TEST_F(kovSecCommTest, PrincipalReplies) {
  // A well-formed statement of 40 bytes: the fixed 36 and four of message.
  const Bytes statement = binaryForm("X", 0, 0x11, timeField(1), timeField(2), Bytes(4, 'd'));
  // Makes the image of a one-property set. With asString false the value is an I32, which a
  // property set does not accept.
  const auto propsImage = [](const char* name, bool asString) {
    Msg set = newMsg();
    if (asString) {
      kovqvMsg_AddStringEx(set.get(), name, "v", 0);
    } else {
      kovqvMsg_AddI32Ex(set.get(), name, 1, 0);
    }
    return imageOf(set.get());
  };
  // The list always starts with a valid 3; the flag decides whether the 5 after it is a U32 or an
  // I32, to show what remains when the second entry fails.
  const auto statusImage = [](bool unsignedFields) {
    Msg list = newMsg();
    kovqvMsg_AddU32Ex(list.get(), "", 3, 0);
    if (unsignedFields) {
      kovqvMsg_AddU32Ex(list.get(), "", 5, 0);
    } else {
      kovqvMsg_AddI32Ex(list.get(), "", 5, 0);
    }
    return imageOf(list.get());
  };
  const auto addImage = [](kovqvMsg* m, const char* name, const Bytes& image) {
    kovqvMsg_AddOpaqueEx(m, name, image.data(), static_cast<uint32_t>(image.size()), 0);
  };
  const auto header = [](kovqvMsg* m, int32_t code, int32_t type) {
    kovqvMsg_AddI32Ex(m, "resultcode", code, 0);
    kovqvMsg_AddI32Ex(m, "type", type, 0);
  };

  // requestHasType is false in a single row, which shows that a reply is refused when there is no
  // request type to compare with.
  struct Row {
    const char* name;
    std::function<void(kovqvMsg*)> fill;
    std::string expected;
    bool requestHasType;
  };
  const Row rows[] = {
      {"result code and type alone", [&](kovqvMsg* m) { header(m, 2, 1); },
       "2 kind=1 error= statement=no props= statuses=", true},
      {"no result code", [&](kovqvMsg* m) { kovqvMsg_AddI32Ex(m, "type", 1, 0); }, "1 kind=-1 error= statement=no props= statuses=", true},
      {"result code of another type",
       [&](kovqvMsg* m) {
         // The text "2" is not converted to a number, so this counts as a reply without a result
         // code.
         kovqvMsg_AddStringEx(m, "resultcode", "2", 0);
         kovqvMsg_AddI32Ex(m, "type", 1, 0);
       },
       "1 kind=-1 error= statement=no props= statuses=", true},
      {"no type", [&](kovqvMsg* m) { kovqvMsg_AddI32Ex(m, "resultcode", 2, 0); }, "1 kind=-1 error= statement=no props= statuses=", true},
      {"another type", [&](kovqvMsg* m) { header(m, 2, 0); }, "1 kind=-1 error= statement=no props= statuses=", true},
      {"type of another type",
       [&](kovqvMsg* m) {
         kovqvMsg_AddI32Ex(m, "resultcode", 2, 0);
         // The number matches the request, but the field is a U32; the type has to be an I32 to
         // count.
         kovqvMsg_AddU32Ex(m, "type", 1, 0);
       },
       "1 kind=-1 error= statement=no props= statuses=", true},
      {"a request without type", [&](kovqvMsg* m) { header(m, 2, 1); }, "1 kind=-1 error= statement=no props= statuses=", false},
      {"error text and statement",
       [&](kovqvMsg* m) {
         // The 3 is the service's own answer, not a decoding failure, so the text and the
         // statement are still read.
         header(m, 3, 1);
         kovqvMsg_AddStringEx(m, "errorstring", "refused", 0);
         addImage(m, "statement", statement);
       },
       "3 kind=1 error=refused statement=yes props= statuses=", true},
      {"a statement that is none",
       [&](kovqvMsg* m) {
         header(m, 2, 1);
         // Three bytes are too few for a statement. The decoding failure replaces the 2 from the
         // header with 1, though the kind is already set.
         addImage(m, "statement", Bytes(3, 1));
       },
       "1 kind=1 error= statement=no props= statuses=", true},
      {"a statement of another type",
       [&](kovqvMsg* m) {
         header(m, 2, 1);
         // A field that is present with the wrong type fails the reply, whereas a missing
         // statement does not.
         kovqvMsg_AddStringEx(m, "statement", "X", 0);
       },
       "1 kind=1 error= statement=no props= statuses=", true},
      {"property sets",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         Msg props = newMsg();
         // Sets are named by their index, and the expected text shows them in the same order.
         addImage(props.get(), "0", propsImage("a", true));
         addImage(props.get(), "1", propsImage("b", true));
         kovqvMsg_AddMsgEx(m, "props", props.get(), 0);
       },
       "0 kind=1 error= statement=no props=[a=v],[b=v] statuses=", true},
      {"a property that is no string",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         Msg props = newMsg();
         addImage(props.get(), "0", propsImage("a", true));
         // The second set fails the reply, but the first stays in the list, so a caller has to
         // release sets even after a failure.
         addImage(props.get(), "1", propsImage("b", false));
         kovqvMsg_AddMsgEx(m, "props", props.get(), 0);
       },
       "1 kind=1 error= statement=no props=[a=v] statuses=", true},
      {"a property set that is no image",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         Msg props = newMsg();
         // The entry must be an opaque image; a string that merely looks like a property is
         // refused.
         kovqvMsg_AddStringEx(props.get(), "0", "a=v", 0);
         kovqvMsg_AddMsgEx(m, "props", props.get(), 0);
       },
       "1 kind=1 error= statement=no props= statuses=", true},
      {"props that are no message",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         kovqvMsg_AddStringEx(m, "props", "a=v", 0);
       },
       "1 kind=1 error= statement=no props= statuses=", true},
      {"statuses",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         addImage(m, "statuscodes", statusImage(true));
       },
       "0 kind=1 error= statement=no props= statuses=3,5", true},
      {"an I32 among the statuses",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         // Reading stops at the I32, so the result is 1 while the 3 before it is kept.
         addImage(m, "statuscodes", statusImage(false));
       },
       "1 kind=1 error= statement=no props= statuses=3", true},
      {"statuses of another type are ignored",
       [&](kovqvMsg* m) {
         header(m, 0, 1);
         // Unlike a statement or props of the wrong type, this field is passed over and the status
         // stays 0.
         kovqvMsg_AddStringEx(m, "statuscodes", "3", 0);
       },
       "0 kind=1 error= statement=no props= statuses=", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Msg request = newMsg();
    // The request's type is 1, so only replies carrying an I32 type of 1 get past the header.
    if (row.requestHasType) kovqvMsg_AddI32Ex(request.get(), "type", 1, 0);
    Msg reply = newMsg();
    row.fill(reply.get());
    kovSecStatus status = -1;
    // Serves as a marker: if the decoder leaves it alone, the summary shows no error text.
    MBasicString error("unchanged");
    kovSecStatement* made = nullptr;
    MList<kovSecProperties*> sets;
    MList<kovSecStatus> statuses;
    int kind = -1;
    const kovSecStatus result =
        kovSecComm::decodeResponse(reply.get(), request.get(), context, status, &error, &made, &sets, kind, &statuses);
    // The status is delivered twice, as the return value and through the reference, and the two
    // must agree.
    EXPECT_EQ(result, status);
    const std::string summary =
        std::to_string(status) + " kind=" + std::to_string(kind) +
        " error=" + (error == "unchanged" ? std::string() : error.c_str()) + " statement=" + (made != nullptr ? "yes" : "no") +
        " props=" + joined(sets, [](kovSecProperties* set) { return renderProperties(set); }) +
        " statuses=" + joined(statuses, [](kovSecStatus s) { return std::to_string(s); });
    EXPECT_EQ(row.expected, summary);
    // Runs for failed rows too, since results can be handed out before the failure.
    kovSecBaseObject::release(made);
    for (kovSecProperties* set : sets) set->release();
  }
}

// Works like the table above for management replies, where the reply's reqOp must also match the
// request's. The operation then decides which one of noop, acl, info and names is filled.
TEST_F(kovSecCommTest, ManagementReplies) {
  const auto header = [](kovqvMsg* m, const char* op) {
    kovqvMsg_AddI32Ex(m, "resultcode", 0, 0);
    kovqvMsg_AddI32Ex(m, "type", 3, 0);
    kovqvMsg_AddStringEx(m, "reqOp", op, 0);
  };
  // Takes names and values alternately, so the count must be even. It adds them one by one, which
  // keeps their order and allows repeated field names.
  const auto strings = [](kovqvMsg* m, const char* list, std::vector<const char*> names) {
    Msg nested = newMsg();
    for (size_t i = 0; i < names.size(); i += 2) kovqvMsg_AddStringEx(nested.get(), names[i], names[i + 1], 0);
    kovqvMsg_AddMsgEx(m, list, nested.get(), 0);
  };
  // A null requestOp leaves reqOp out of the request, so the reply has nothing to match.
  struct Row {
    const char* name;
    const char* requestOp;
    std::function<void(kovqvMsg*)> fill;
    std::string expected;
  };
  const Row rows[] = {
      {"init with the no-op flag 5", "init",
       [&](kovqvMsg* m) {
         header(m, "init");
         // Any non-zero flag is meant to arrive as 1, and 5 tells that apart from a plain copy.
         kovqvMsg_AddI32Ex(m, "setACLFromParentNOOP", 5, 0);
       },
       "0 noop=1 acl= info= names="},
      {"init without the flag", "init", [&](kovqvMsg* m) { header(m, "init"); }, "1 noop=9 acl= info= names="},
      {"reqOp missing", "init",
       [&](kovqvMsg* m) {
         kovqvMsg_AddI32Ex(m, "resultcode", 0, 0);
         kovqvMsg_AddI32Ex(m, "type", 3, 0);
       },
       "1 noop=9 acl= info= names="},
      {"reqOp of another type", "init",
       [&](kovqvMsg* m) {
         kovqvMsg_AddI32Ex(m, "resultcode", 0, 0);
         kovqvMsg_AddI32Ex(m, "type", 3, 0);
         // A reqOp that is no string is refused in the same way as a missing one.
         kovqvMsg_AddI32Ex(m, "reqOp", 0, 0);
       },
       "1 noop=9 acl= info= names="},
      {"another reqOp", "getAllUsers", [&](kovqvMsg* m) { header(m, "getAllUserDirs"); }, "1 noop=9 acl= info= names="},
      {"a request without reqOp", nullptr, [&](kovqvMsg* m) { header(m, "init"); }, "1 noop=9 acl= info= names="},
      {"another type", "getAllUsers",
       [&](kovqvMsg* m) {
         kovqvMsg_AddI32Ex(m, "resultcode", 0, 0);
         // The operation matches but type 1 does not match the request's 3, so the names are not
         // read.
         kovqvMsg_AddI32Ex(m, "type", 1, 0);
         kovqvMsg_AddStringEx(m, "reqOp", "getAllUsers", 0);
       },
       "1 noop=9 acl= info= names="},
      {"an access-control list", "getACL",
       [&](kovqvMsg* m) {
         header(m, "getACL");
         // Principals and groups are mixed on purpose: they are sorted into two lists, each
         // keeping its order, which gives p1,p2/g1.
         strings(m, "ACL", {"Principal", "p1", "Group", "g1", "Principal", "p2"});
       },
       "0 noop=9 acl=p1,p2/g1 info= names="},
      {"a User in the list", "getACL",
       [&](kovqvMsg* m) {
         header(m, "getACL");
         // The unknown entry stops the reading: p1 before it is kept, while g1 after it is not
         // reached.
         strings(m, "ACL", {"Principal", "p1", "User", "u1", "Group", "g1"});
       },
       "1 noop=9 acl=p1/ info= names="},
      {"no list", "getACL", [&](kovqvMsg* m) { header(m, "getACL"); }, "1 noop=9 acl= info= names="},
      {"session variables", "getHTTPSessionVars",
       [&](kovqvMsg* m) {
         header(m, "getHTTPSessionVars");
         // Only the values are handed out; the field names x and y do not appear in the result.
         strings(m, "HTTPSessionVars", {"x", "v1", "y", "v2"});
       },
       "0 noop=9 acl= info=v1,v2 names="},
      {"resources missing, after the holder was made", "getAllResources",
       [&](kovqvMsg* m) { header(m, "getAllResources"); }, "1 noop=9 acl= info=<empty> names="},
      {"resources", "getAllResources",
       [&](kovqvMsg* m) {
         header(m, "getAllResources");
         // Resources share the session info holder with the session variables, so they show up
         // under info and not under names.
         strings(m, "ResourceStrings", {"", "/a", "", "/b"});
       },
       "0 noop=9 acl= info=/a,/b names="},
      {"users", "getAllUsers",
       [&](kovqvMsg* m) {
         header(m, "getAllUsers");
         strings(m, "Users", {"1", "ann", "2", "bo"});
       },
       "0 noop=9 acl= info= names=ann,bo"},
      {"user directories", "getAllUserDirs",
       [&](kovqvMsg* m) {
         header(m, "getAllUserDirs");
         strings(m, "Directories", {"1", "ldap"});
       },
       "0 noop=9 acl= info= names=ldap"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Msg request = newMsg();
    kovqvMsg_AddI32Ex(request.get(), "type", 3, 0);
    if (row.requestOp != nullptr) kovqvMsg_AddStringEx(request.get(), "reqOp", row.requestOp, 0);
    Msg reply = newMsg();
    row.fill(reply.get());
    kovSecStatus status = -1;
    // Starts at 9, a value the decoder does not produce in these rows, so noop=9 proves that it
    // was left untouched.
    unsigned char noop = 9;
    kovSecACL* acl = nullptr;
    kovSecSessionInfo* info = nullptr;
    MList<MBasicString*> names;
    // Passes null for the error text, which shows that a caller may do without it.
    const kovSecStatus result = kovSecComm::decodeManagementResponse(reply.get(), request.get(), flat, status, nullptr,
                                                                     noop, acl, info, names);
    EXPECT_EQ(result, status);
    const auto text = [](const MBasicString* s) { return std::string(s->c_str()); };
    std::string aclText;
    // The slash is added only when there is a list, so "acl=" means none was made and "acl=p1/"
    // means one without groups.
    if (acl != nullptr) {
      aclText = joined(acl->principals, [](kovSecPrincipal* p) { return std::string(p->getName()); }) + "/" +
                joined(acl->groups, [](kovSecGroup* g) { return std::string(g->getName()); });
    }
    std::string infoText = info == nullptr ? "" : joined(info->sessionVariables, text);
    // Tells a holder that was made but not filled from no holder at all, as both would otherwise
    // give an empty text.
    if (info != nullptr && infoText.empty()) infoText = "<empty>";
    EXPECT_EQ(row.expected, std::to_string(status) + " noop=" + std::to_string(noop) + " acl=" + aclText +
                                " info=" + infoText + " names=" + joined(names, text));
    kovSecBaseObject::release(acl);
    kovSecBaseObject::release(info);
    // The decoder leaves the strings to the caller, who deletes them one by one.
    for (MBasicString* name : names) delete name;
  }
}

// The header echo carries type, resp and reqOp over into the reply and leaves other fields, here
// the name, behind.
TEST_F(kovSecCommTest, AReplyEchoesTheRequestHeader) {
  Msg request = newMsg();
  kovqvMsg_AddI32Ex(request.get(), "type", 3, 0);
  kovqvMsg_AddStringEx(request.get(), "name", "alice", 0);
  kovqvMsg_AddStringEx(request.get(), "reqOp", "init", 0);
  Msg reply = newMsg();
  EXPECT_EQ(0, kovSecComm::requestHeaderToResponse(reply.get(), request.get()));
  EXPECT_EQ("type:I32=3 reqOp:STR=init", render(reply.get()));
  // Added after reqOp but expected before it, so the order in the reply comes from the function
  // and not from the request.
  kovqvMsg_AddU32Ex(request.get(), "resp", 7, 0);
  Msg second = newMsg();
  EXPECT_EQ(0, kovSecComm::requestHeaderToResponse(second.get(), request.get()));
  EXPECT_EQ("type:I32=3 resp:U32=7 reqOp:STR=init", render(second.get()));
}

// The version for one set is all or nothing, unlike the list in a principal reply, which keeps the
// sets read before a failure.
TEST_F(kovSecCommTest, ASinglePropertySetIsHandedOutOrNothing) {
  Msg good = newMsg();
  kovqvMsg_AddStringEx(good.get(), "a", "1", 0);
  kovqvMsg_AddStringEx(good.get(), "b", "2", 0);
  kovSecProperties* set = nullptr;
  ASSERT_EQ(0, kovSecComm::propsMessageToProps(good.get(), set));
  ASSERT_NE(nullptr, set);
  EXPECT_EQ("[a=1,b=2]", renderProperties(set));
  // A count of 1 means that the caller holds the only reference, so the release below frees the
  // set.
  EXPECT_EQ(1, countOf(set));
  set->release();

  // The two valid strings stay in the message, so the failure comes from the opaque field alone.
  kovqvMsg_AddOpaqueEx(good.get(), "c", "3", 1, 0);
  // A pointer that is neither null nor usable shows that the function itself sets it to null on
  // failure. It is only compared, not followed.
  set = reinterpret_cast<kovSecProperties*>(1);
  EXPECT_EQ(1, kovSecComm::propsMessageToProps(good.get(), set));
  EXPECT_EQ(nullptr, set);
}
