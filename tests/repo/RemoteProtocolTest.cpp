// The repository protocol's message layer on the bus: request headers and argument
// encodings, field getters and their defaults, reply decoding by operation, the mapping
// of server errors, operation names and the XML escape; then the records (nodes, node
// lists, object data, variables, skeletons, commit results and commit data) written and
// read back.
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/PermissionInfo.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text form most checks compare: fields in message order as name=value, with nested messages
// in braces, such as {i=4 i=-5}. Values of some types are not spelled out: a "mod" time shows as
// ?20 and binary as a fingerprint, so a test that depends on such a value has to read it
// separately.
std::string fields(const kovqvMsg* message) { return RepoBusService::describe(message); }

// Takes over a message that a Remote writer returned raw, so that it is released even when a
// failed ASSERT leaves the test early.
MQvMsgOwner owned(kovqvMsg* message) { return MQvMsgOwner::adopt(message); }

// The result of decoding reply for op, the reply's "reply" made by fill.
template <class Fill>
void* decoded(int op, Fill fill) {
  MQvMsgOwner reply = busMessage({});
  fill(reply.get());
  // Starts as a non-null junk address, never dereferenced, so that a null result proves getReply
  // stored null itself. With a null start, an operation that left the result untouched would pass
  // as well.
  void* result = reinterpret_cast<void*>(1);
  Remote::getReply(reply.get(), op, result);
  // The reply is destroyed on the way out, so whatever was decoded must not point into it.
  return result;
}

// The node keeps the given Data pointer without copying it, so callers hand the Data over and
// don't delete it. The modified time is in seconds here, while a record carries milliseconds.
Node* node(int id, const char* name, int parent, const char* locker, int modified, Data* data = nullptr) {
  Node* n = new Node(id, name, parent, locker, modified);
  n->data = data;
  return n;
}

// Releases a list that was read back together with its records. Destroying an MList of pointers
// leaves the nodes alone, so a unique_ptr on the list would leak them; the null second argument
// stands for the absent variable list.
struct OwnedNodes {
  explicit OwnedNodes(MList<Node*>* given) : list(given) {}
  ~OwnedNodes() { SkeletonInfo::releaseLists(list, nullptr); }
  MList<Node*>* list;
};

}  // namespace

// ---- requests and getters ----------------------------------------------------------------

TEST(RemoteMessages, RequestsStartWithContextThenOpAndEncodeTheirArguments) {
  // The arguments are the operation and then the context, while the fields go out the other way
  // round; the differing numbers 5 and 12 make a swap visible in the expected text.
  kovqvMsg* request = Remote::newReqMsg(5, 12);
  Remote::appendReqArg(request, "flag", static_cast<unsigned char>(1));
  // An empty list still writes its field, as texts={}, so the receiver can tell it from an
  // argument that was left out.
  Remote::appendReqArg(request, "texts", MList<MBasicString>());
  // A null array must give an empty list even though the count says 3; going by the count alone
  // would read through the null pointer.
  Remote::appendReqArg(request, "none", static_cast<const int*>(nullptr), 3);
  const int values[] = {4, -5};
  Remote::appendReqArg(request, "ints", values, 2);
  // A name goes out without its instance: the qualified one is expected as "/a/b", and the plain
  // one keeps its "/c".
  MGlobalName qualified(MBasicString("kovcr://inst/a/b")), plain(MBasicString("/c"));
  MList<MGlobalName*> names;
  names.append(&qualified);
  names.append(&plain);
  Remote::appendReqArg(request, "names", names);
  PermissionInfo read(MBasicString("read"), nullptr);
  MList<PermissionInfo*> permissions;
  permissions.append(&read);
  Remote::appendReqArg(request, "perm", permissions);
  // Ownership is taken only after the last append. A failing appendReqArg destroys the request
  // itself, so an owner set up earlier would release it a second time.
  MQvMsgOwner held = owned(request);
  EXPECT_EQ("{context=12 op=5 flag=1 texts={} none={} ints={i=4 i=-5} names={s=\"/a/b\" s=\"/c\"} "
            "perm={p={priv=\"read\"}}}",
            fields(request));
  // A null permission list encodes as an empty message rather than as a null pointer. The cast
  // selects the overload, which a bare nullptr would not name.
  MQvMsgOwner emptyPermissions = owned(Remote::toMsg(static_cast<const MList<PermissionInfo*>*>(nullptr)));
  EXPECT_EQ("{}", fields(emptyPermissions.get()));
  // No message comes back even for a valid permission, so a caller has to be ready for null here.
  EXPECT_EQ(nullptr, Remote::aclToMsg(&read));
}

TEST(RemoteMessages, ARefusedFieldDestroysTheRequestAndRaisesTheBusError) {
  // Left without an owner on purpose: the refused append below destroys it before raising.
  kovqvMsg* request = Remote::newReqMsg(1, 1);
  // One character more than the longest field name allowed, which makes the bus refuse the add.
  const std::string tooLong(KOVQVMSG_MAX_NAME + 1, 'n');
  try {
    Remote::appendReqArg(request, tooLong.c_str(), 1);
    FAIL() << "the field was taken";
  } catch (const MException& e) {
    EXPECT_TRUE(e.isCode(M_ERR_QV));
    const std::string text = str(e.getDescription(0));
    const std::string status = kovqvStatus_GetText(KOVQV_INVALID_ARG);
    // Without this check a shorter description would make the unsigned subtraction below wrap
    // around, and substr would throw instead of the test reporting a plain failure. Only the tail
    // is compared, since the description may put its own words before the bus status text.
    ASSERT_GE(text.size(), status.size());
    EXPECT_EQ(status, text.substr(text.size() - status.size()));
  }
  // The request is gone: LeakSanitizer would report it otherwise.
}

TEST(RemoteMessages, GettersTakeTheirDefaultsForMissingOrMistypedFields) {
  MQvMsgOwner m = busMessage({{"text", "t"}, {"newValue", "v"}, {"name", "N"}});
  kovqvMsg_AddI32Ex(m.get(), "seven", 7, 0);
  kovqvMsg_AddI32Ex(m.get(), "zero", 0, 0);
  kovqvMsg_AddI64Ex(m.get(), "plus", 1999, 0);
  kovqvMsg_AddI64Ex(m.get(), "minus", -1999, 0);
  // A list with elements of two kinds, s="a" i=3 s="b", so each array getter has to pick out its
  // own kind: two strings for one and a single integer for the other.
  MQvMsgOwner mixed = busMessage({{"s", "a"}});
  kovqvMsg_AddI32Ex(mixed.get(), "i", 3, 0);
  kovqvMsg_AddStringEx(mixed.get(), "s", "b", 0);
  kovqvMsg_AddMsgEx(m.get(), "mixed", mixed.get(), 0);
  const int32_t array[] = {8, 9};
  kovqvMsg_AddI32ArrayEx(m.get(), "array", array, 2, 0);

  // Any non-zero number reads as 1, and the next check shows that a zero which is present wins
  // over a default of 1.
  EXPECT_EQ(1, Remote::getBoolean(m.get(), "seven", 0));
  EXPECT_EQ(0, Remote::getBoolean(m.get(), "zero", 1));
  EXPECT_EQ(1, Remote::getBoolean(m.get(), "missing", 1));
  EXPECT_EQ(-4, Remote::getInt(m.get(), "text", -4));
  // Milliseconds become seconds by dropping the fraction towards zero: 1999 gives 1 and -1999
  // gives -1, where rounding down would give -2. A default is handed back as it is, in seconds,
  // without a division.
  EXPECT_EQ(1, Remote::getDate(m.get(), "plus", 0));
  EXPECT_EQ(-1, Remote::getDate(m.get(), "minus", 0));
  EXPECT_EQ(77, Remote::getDate(m.get(), "missing", 77));
  // A number isn't turned into text: the mistyped field reads as an empty string, the same as one
  // that is missing.
  EXPECT_EQ("", str(Remote::getString(m.get(), "seven")));
  EXPECT_EQ(0, Remote::getContext(m.get()));
  EXPECT_EQ("v", str(Remote::getVarVal(m.get())));
  EXPECT_EQ("N", str(Remote::getVarName(m.get())));
  // The variable name is the one field here without a default: a message lacking it raises,
  // because a variable can't go unnamed.
  EXPECT_EQ("OperationFailedException: No variable name specified",
            repoFailure([&] { Remote::getVarName(mixed.get()); }));

  std::unique_ptr<MList<MBasicString>> texts(Remote::getStrArray(m.get(), "mixed"));
  ASSERT_NE(nullptr, texts);
  EXPECT_EQ(2u, texts->size());
  EXPECT_EQ("b", str((*texts)[1]));
  // A field that isn't a list gives null and not an empty list, so callers must test the pointer
  // before using it.
  EXPECT_EQ(nullptr, Remote::getStrArray(m.get(), "text"));
  // Integer lists arrive in two forms, a nested message of "i" fields or a native integer array,
  // and both read into the same list type. The nested form skips the strings around its 3.
  std::unique_ptr<MList<int>> nested(Remote::getIntArray(m.get(), "mixed")), flat(Remote::getIntArray(m.get(), "array"));
  ASSERT_TRUE(nested && flat);
  EXPECT_EQ(1u, nested->size());
  EXPECT_EQ(3, (*nested)[0]);
  EXPECT_EQ(2u, flat->size());
  EXPECT_EQ(9, (*flat)[1]);
  EXPECT_EQ(nullptr, Remote::getIntArray(m.get(), "text"));
  // Permissions and access-control lists are written, never read back.
  EXPECT_EQ(nullptr, Remote::getPermissionInfoArrayArg(m.get(), "mixed", nullptr));
  // The third argument decides between the two outcomes: null gave a null list above, while a
  // message gives a new, empty list that the caller has to delete.
  std::unique_ptr<MList<PermissionInfo*>> permissions(Remote::getPermissionInfoArrayArg(m.get(), "mixed", m.get()));
  ASSERT_NE(nullptr, permissions);
  EXPECT_TRUE(permissions->empty());
  EXPECT_EQ(nullptr, Remote::getACL(m.get(), "mixed", m.get()));
}

TEST(RemoteMessages, OperationNamesAndNumbers) {
  const struct {
    int op;
    const char* name;
  } names[] = {{1, "FetchSkeleton"}, {11, "lockNodeList"}, {12, "fetchNodeAndParents"}, {20, ""},
               {31, "GetAllReources"}, {34, ""}, {37, "FetchIndividualNodeNames"}, {38, ""},
               {39, "GetAuthenticationStatement"}, {40, ""}, {0, ""}, {-3, ""}};
  // Names are compared exactly as they stand, spelling included, and numbers without a name, zero
  // and negatives among them, give empty text instead of failing.
  for (const auto& n : names) EXPECT_EQ(n.name, str(Remote::opToString(n.op))) << n.op;
  EXPECT_EQ("-42", str(Remote::intToString(-42)));
}

// getReply hands back an untyped pointer whose real type depends on the operation: a list of
// integers for 4, a single string for 8. The caller must cast to that very type and delete the
// result; nothing checks the cast.
TEST(RemoteMessages, RepliesDecodeByOperation) {
  // Integer lists in both forms.
  std::unique_ptr<MList<int>> nested(static_cast<MList<int>*>(decoded(4, [](kovqvMsg* r) {
    MQvMsgOwner list = busMessage({});
    kovqvMsg_AddI32Ex(list.get(), "i", 6, 0);
    kovqvMsg_AddMsgEx(r, "reply", list.get(), 0);
  })));
  std::unique_ptr<MList<int>> array(static_cast<MList<int>*>(decoded(4, [](kovqvMsg* r) {
    const int32_t values[] = {6, 7};
    kovqvMsg_AddI32ArrayEx(r, "reply", values, 2, 0);
  })));
  ASSERT_TRUE(nested && array);
  EXPECT_EQ(1u, nested->size());
  EXPECT_EQ(2u, array->size());
  // A reply without its "reply" field decodes to null for a string result, which differs from an
  // empty string.
  EXPECT_EQ(nullptr, decoded(8, [](kovqvMsg*) {}));
  std::unique_ptr<MBasicString> id(static_cast<MBasicString*>(decoded(8, [](kovqvMsg* r) {
    kovqvMsg_AddStringEx(r, "reply", "c-1", 0);
  })));
  ASSERT_NE(nullptr, id);
  EXPECT_EQ("c-1", str(*id));
  // Operations without a result give none, whatever the reply holds.
  for (int op : {9, 11, 23, 27, 28, 29, 34, 35, 36, 38, 0, 40}) {
    // The reply is filled on purpose, so a null here comes from the operation number and not from
    // a missing field. The junk start value in decoded also shows that null was actually stored.
    EXPECT_EQ(nullptr, decoded(op, [](kovqvMsg* r) {
      MQvMsgOwner list = busMessage({{"s", "x"}});
      kovqvMsg_AddMsgEx(r, "reply", list.get(), 0);
    })) << op;
  }
  // Short class names raise; full wire names are for Remote::getException.
  EXPECT_EQ("NodeExistsException: node already exists", repoFailure([] {
              decoded(8, [](kovqvMsg* r) {
                kovqvMsg_AddStringEx(r, "errClass", "NodeExistsException", 0);
                kovqvMsg_AddStringEx(r, "errNode", "/x", 0);
              });
            }));
  // The same error under its full wire name doesn't raise in getReply, and the "reply" beside it
  // is decoded as usual. A caller that expects wire names has to run getException on the message
  // as well.
  std::unique_ptr<MBasicString> passed(static_cast<MBasicString*>(decoded(8, [](kovqvMsg* r) {
    kovqvMsg_AddStringEx(r, "errClass", "com.kovra.infra.repository.NodeExistsException", 0);
    kovqvMsg_AddStringEx(r, "reply", "c-2", 0);
  })));
  ASSERT_NE(nullptr, passed);
  EXPECT_EQ("c-2", str(*passed));
}

TEST(RemoteMessages, ServerErrorsMapToRepositoryExceptions) {
  try {
    // Catching the exact type matters: any other exception leaves the test and counts as a
    // failure, so the mapping must produce the derived class along with its node name and locker.
    Remote::getException("com.kovra.infra.repository.NodeLockedException", "m", "/a/b", "bob");
    FAIL() << "nothing raised";
  } catch (const NodeLockedException& e) {
    EXPECT_EQ("bob", str(e.getLocker()));
    EXPECT_EQ("/a/b", str(e.getNodeName().toString()));
  }
  const struct {
    const char* errClass;
    const char* errMsg;
    const char* raised;
  } cases[] = {
      {"com.kovra.infra.repository.OperationFailedException", "m", "OperationFailedException: m"},
      {"com.kovra.infra.repository.ClientResetException", "gone", "ClientResetException: gone"},
      {"com.kovra.infra.repository.NoSuchException", "m", "RepoException: m"},
      {"", "m", "RepoException: m"},
      {"", "", "none"},
  };
  for (const auto& c : cases) {
    // An unknown class, or an empty one with a message, falls back to the general RepoException;
    // only when class and message are both empty is nothing raised.
    EXPECT_EQ(c.raised, repoFailure([&] { Remote::getException(c.errClass, c.errMsg, "", ""); })) << c.errClass;
  }
  // The message form is stricter than the text form: "m" without an errClass field raises nothing
  // here, while the row above with an empty class and the same text gives a RepoException.
  MQvMsgOwner messageOnly = busMessage({{"errMsg", "m"}});
  EXPECT_EQ("none", repoFailure([&] { Remote::getException(messageOnly.get()); }));
  MQvMsgOwner expired = busMessage({{"errClass", "com.kovra.infra.repository.RepoSecurityAuthenticationExpiredException"},
                                    {"errMsg", "old"}});
  EXPECT_EQ("RepoSecurityAuthenticationExpiredException: old", repoFailure([&] { Remote::getException(expired.get()); }));
}

TEST(RemoteMessages, EntityEscapeOfControlBytesAndSpecials) {
  const std::string in = std::string("a\tb\nc\x14") + "\xE9" + "&<>\"'z";
  // Tab and newline become decimal references and the five XML specials named ones. The control
  // byte 0x14 and the byte 0xE9 pass through unchanged, so the result isn't limited to printable
  // ASCII.
  EXPECT_EQ("a&#9;b&#10;c\x14\xE9&amp;&lt;&gt;&quot;&apos;z", str(Remote::entityEscape(MBasicString(in.c_str()))));
}

// ---- records -----------------------------------------------------------------------------

TEST(RemoteRecords, ANodeRecordAndItsReading) {
  Data* data = new Data();
  data->append(MBasicString("k"), KovRepoStringData("v"));
  std::unique_ptr<Node> cfg(node(42, "cfg", -3, "u1", 1200000000, data));
  // The second argument decides whether the object data goes into the record; all other fields are
  // the same in both.
  MQvMsgOwner with = owned(Remote::nodeToMsg(*cfg, 1)), without = owned(Remote::nodeToMsg(*cfg, 0));
  EXPECT_EQ("{id=42 name=\"cfg\" pid=-3 lock=\"u1\" mod=?20 data={k=\"v\"}}", fields(with.get()));
  // The text form shows only the type of "mod", so the value is read here: 1200000000 seconds must
  // come out as 1200000000000 milliseconds, which no longer fits in 32 bits.
  int64_t mod = 0;
  kovqvMsg_GetI64Ex(with.get(), "mod", &mod, 0);
  EXPECT_EQ(1200000000000LL, mod);
  std::unique_ptr<Node> back(Remote::msgToNode(with.get()));
  EXPECT_EQ(42, back->id);
  EXPECT_STREQ("cfg", back->getNodeNameStr());
  EXPECT_EQ(-3, back->parentId);
  EXPECT_EQ("u1", str(back->getLocker()));
  EXPECT_EQ(1200000000, back->lastModified);
  EXPECT_EQ(" k v", dataText(back->data));
  std::unique_ptr<Node> bare(Remote::msgToNode(without.get()));
  // A record without data reads as null data, so a reader can tell "not sent" from an object that
  // has no values.
  EXPECT_EQ(nullptr, bare->data);

  // Unlocked: no "lock"; without "mod": time 0.
  std::unique_ptr<Node> unlocked(node(1, "x", 0, "", 5));
  MQvMsgOwner record = owned(Remote::nodeToMsg(*unlocked, 1));
  EXPECT_EQ("{id=1 name=\"x\" pid=0 mod=?20}", fields(record.get()));
  MQvMsgOwner noTime = busMessage({{"name", "y"}});
  std::unique_ptr<Node> timeless(Remote::msgToNode(noTime.get()));
  EXPECT_EQ(0, timeless->lastModified);
  EXPECT_EQ("", str(timeless->getLocker()));
}

TEST(RemoteRecords, ARecordsNameReadsAsItsTextFormDoes) {
  // Plain one-component names and the forms that need the text form's reading.
  for (const char* text : {"object17", "x", "a b", "%2F", "kovcr:", "kovcr://inst/a", "kovcr:a", "a/b", "/a", "a//b/",
                           "", "kovc"}) {
    MQvMsgOwner record = busMessage({{"name", text}});
    std::unique_ptr<Node> read(Remote::msgToNode(record.get()));
    // The extra parentheses are needed: without them the line would declare a function taking a
    // parameter called text instead of building a name.
    const MGlobalName expected((MBasicString(text)));
    EXPECT_TRUE(read->name == expected) << text;
    EXPECT_EQ(str(expected.toString()), str(read->name.toString())) << text;
    EXPECT_EQ(str(expected.getInstance()), str(read->name.getInstance())) << text;
    EXPECT_EQ(expected.depth(), read->name.depth()) << text;
    // Equal names must also hash alike, or a name read from a record would not be found in a
    // hashed lookup under the same name built from text.
    EXPECT_EQ(expected.hashCode(), read->name.hashCode()) << text;
  }
}

TEST(RemoteRecords, ANodeListWrittenInPlaceHoldsEachRecordAsItsOwnWriterDoes) {
  Data* inner = new Data();
  inner->append(MBasicString("i"), KovRepoInteger(7));
  Data* data = new Data();
  data->append(MBasicString("k"), KovRepoStringData("v"));
  data->append(MBasicString("nest"), *inner);
  // append keeps its own copy of a nested Data, so the original can go at once; the list below
  // still writes i=7.
  delete inner;
  std::unique_ptr<Node> a(node(42, "a", -3, "u1", 1, data)), b(node(43, "b", -3, "", 2));
  MList<Node*> nodes;
  nodes.append(a.get());
  // A null entry keeps its place in the list as the marker null=-1, so the positions of the
  // records after it don't shift.
  nodes.append(nullptr);
  nodes.append(b.get());
  for (unsigned char withData : {0, 1}) {
    // The reply already holds a field, so the list has to be added behind it without disturbing
    // it.
    MQvMsgOwner reply = busMessage({{"op", "5"}});
    Remote::addNodeList(reply.get(), Remote::REPLY, &nodes, withData);
    // The expected text comes from nodeToMsg, the writer of single records, so the two ways of
    // writing a node can't drift apart unnoticed.
    MQvMsgOwner first = owned(Remote::nodeToMsg(*a, withData)), second = owned(Remote::nodeToMsg(*b, withData));
    EXPECT_EQ("{op=\"5\" reply={n=" + fields(first.get()) + " null=-1 n=" + fields(second.get()) + "}}",
              fields(reply.get()));
  }
  MQvMsgOwner none = busMessage({});
  // A null list still writes an empty "reply" and doesn't leave the field out.
  Remote::addNodeList(none.get(), Remote::REPLY, nullptr, 1);
  EXPECT_EQ("{reply={}}", fields(none.get()));
}

// The bytes of a node list as plain adds of each field build them: what a peer reads.
TEST(RemoteRecords, ANodeListsBytesAreThoseOfItsFieldsAddedOneByOne) {
  Data* inner = new Data();
  inner->append(MBasicString("i"), KovRepoInteger(7));
  Data* data = new Data();
  data->append(MBasicString("host"), KovRepoStringData("server.example.com"));
  // The zero byte in the middle shows that the given length of 3 counts; treating the value as
  // text would cut it to one byte.
  data->append(MBasicString("bytes"), KovRepoBinary("\x01\x00\x02", 3));
  data->append(MBasicString("none"), KovRepoNull());
  data->append(MBasicString("nest"), *inner);
  delete inner;
  std::unique_ptr<Node> a(node(42, "a", -3, "u1", 1200000000, data)), b(node(-7, "dir", 0, "", 0));
  MList<Node*> nodes;
  nodes.append(a.get());
  nodes.append(nullptr);
  nodes.append(b.get());
  // Copies the encoded form out, so a comparison doesn't hang on the message's own buffer. It uses
  // EXPECT because the ASSERT macros return without a value and can't stand in a lambda that
  // returns a string.
  const auto bytes = [](kovqvMsg* message) {
    const void* at = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(message, &at, &size));
    return std::string(static_cast<const char*>(at), size);
  };
  for (unsigned char withData : {0, 1}) {
    MQvMsgOwner written = busMessage({});
    Remote::addNodeList(written.get(), Remote::REPLY, &nodes, withData);

    // Built from the inside out, with each message filled before it is added to its parent. The
    // order of the adds counts as much as the values, since the encoded bytes are compared and not
    // a set of fields.
    MQvMsgOwner first = busMessage({}), second = busMessage({}), list = busMessage({}), expected = busMessage({});
    kovqvMsg_AddI32Ex(first.get(), "id", 42, 0);
    kovqvMsg_AddStringEx(first.get(), "name", "a", 0);
    kovqvMsg_AddI32Ex(first.get(), "pid", -3, 0);
    kovqvMsg_AddStringEx(first.get(), "lock", "u1", 0);
    kovqvMsg_AddI64Ex(first.get(), "mod", 1200000000000LL, 0);
    if (withData != 0) {
      MQvMsgOwner values = busMessage({}), nested = busMessage({});
      kovqvMsg_AddI32Ex(nested.get(), "i", 7, 0);
      kovqvMsg_AddStringEx(values.get(), "host", "server.example.com", 0);
      kovqvMsg_AddOpaqueEx(values.get(), "bytes", "\x01\x00\x02", 3, 0);
      // A null value has no type of its own on the bus: it travels as a string field holding a
      // fixed marker text, which the reader turns back into a null.
      kovqvMsg_AddStringEx(values.get(), "none", Remote::NULL_GLOBAL_NAME, 0);
      kovqvMsg_AddMsgEx(values.get(), "nest", nested.get(), 0);
      kovqvMsg_AddMsgEx(first.get(), "data", values.get(), 0);
    }
    // This record never has "lock" or "data", even when data is asked for, because its locker is
    // empty and its data null. A time of 0 is still written.
    kovqvMsg_AddI32Ex(second.get(), "id", -7, 0);
    kovqvMsg_AddStringEx(second.get(), "name", "dir", 0);
    kovqvMsg_AddI32Ex(second.get(), "pid", 0, 0);
    kovqvMsg_AddI64Ex(second.get(), "mod", 0, 0);
    kovqvMsg_AddMsgEx(list.get(), "n", first.get(), 0);
    kovqvMsg_AddI32Ex(list.get(), "null", -1, 0);
    kovqvMsg_AddMsgEx(list.get(), "n", second.get(), 0);
    kovqvMsg_AddMsgEx(expected.get(), Remote::REPLY, list.get(), 0);
    EXPECT_EQ(bytes(expected.get()), bytes(written.get())) << int(withData);

    // A record written alone must have the same bytes as the one built by hand above, so both
    // writers are held to one reference.
    MQvMsgOwner alone = owned(Remote::nodeToMsg(*a, withData));
    EXPECT_EQ(bytes(first.get()), bytes(alone.get())) << int(withData);
  }
}

// A node list written by an encoder and spliced into the reply in place of its message
// gives the reply the bytes of the one written as a message, whatever the records hold;
// what the message refuses the encoder refuses too.
TEST(RemoteRecords, ANodeListsEncodingSplicedIntoTheReplyGivesTheBytesOfItsMessage) {
  const auto bytes = [](kovqvMsg* message) {
    const void* at = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(message, &at, &size));
    return std::string(static_cast<const char*>(at), size);
  };
  // 300 is more than one byte can count and 70000 more than two, so a length kept in too narrow a
  // type would show up in the byte comparison.
  const std::string longName(300, 'k'), longText(70000, 't'), longBytes(5000, '\x07');
  // Records nested as deep as a reply's list may hold them, and one level deeper.
  const auto nestedData = [](int levels) {
    // Builds a chain of exactly "levels" Data objects with the leaf innermost: nestedData(3) is
    // {in={in={leaf=3}}}. The caller owns the result.
    Data* data = new Data();
    data->append(MBasicString("leaf"), KovRepoInteger(levels));
    for (int level = 1; level < levels; ++level) {
      Data* outer = new Data();
      // The copy must be made before the inner object is deleted on the next line.
      outer->append(MBasicString("in"), *data);
      delete data;
      data = outer;
    }
    return data;
  };
  const int deepest = KOVQVMSG_MAX_DEPTH - 2;  // below the reply, its list and a record
  Data* rich = new Data();
  rich->append(MBasicString("host"), KovRepoStringData("server.example.com"));
  // An empty name with an empty value: both lengths are zero, yet the pair must still be written
  // and take its place.
  rich->append(MBasicString(""), KovRepoStringData(""));
  rich->append(MBasicString(longName.c_str()), KovRepoStringData(longText.c_str()));
  rich->append(MBasicString("bytes"), KovRepoBinary(longBytes.data(), static_cast<int>(longBytes.size())));
  rich->append(MBasicString("empty"), KovRepoBinary("", 0));
  rich->append(MBasicString("none"), KovRepoNull());
  rich->append(MBasicString("port"), KovRepoInteger(-7500));
  Data* inner = nestedData(3);
  inner->append(MBasicString("more"), KovRepoStringData(longText.c_str()));
  rich->append(MBasicString("nest"), *inner);
  delete inner;
  // rich is itself one level, so a chain of deepest - 1 below it lands exactly on the limit and
  // must still be accepted. The temporary owner lives until the end of the statement, after append
  // has copied the chain.
  rich->append(MBasicString("deep"), *std::unique_ptr<Data>(nestedData(deepest - 1)));

  std::vector<std::unique_ptr<Node>> held;
  // The vector owns each node while the list only points at it, so the lists can go without
  // touching the records.
  const auto add = [&held](MList<Node*>& list, Node* made) {
    held.emplace_back(made);
    list.append(made);
  };
  MList<Node*> empty, nulls, mixed, many, tooDeep;
  nulls.append(nullptr);
  nulls.append(nullptr);
  add(mixed, node(42, "a", -3, "u1", 1200000000, rich));
  mixed.append(nullptr);
  add(mixed, node(-7, "", 0, "", 0));
  add(mixed, node(43, longName.c_str(), -7, longName.c_str(), 5, new Data()));
  for (int i = 0; i < 1100; ++i) {
    Data* data = new Data();
    data->append(MBasicString("port"), KovRepoStringData(std::to_string(7500 + i).c_str()));
    add(many, node(100 + i, ("object" + std::to_string(i)).c_str(), -7, "", i, data));
  }
  // One level past the limit, the smallest depth that has to be refused.
  add(tooDeep, node(44, "deep", -7, "", 1, nestedData(deepest + 1)));
  struct Case {
    const char* what;
    const MList<Node*>* nodes;
    bool encodable;
  };
  const Case cases[] = {{"no records", &empty, true},      {"null markers", &nulls, true},
                        {"mixed records", &mixed, true},  {"many records", &many, true},
                        {"too deep", &tooDeep, false}};
  // One encoder serves all the cases, started afresh by Begin each time, so anything left over
  // from an earlier list would spoil the bytes of the next.
  kovqvMsgEncoder* encoder = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Create(&encoder));
  for (const Case& c : cases) {
    for (unsigned char withData : {0, 1}) {
      // Depth comes only from the object data: without it the same records are flat, and the "too
      // deep" list has to be written like the others.
      const bool refused = !c.encodable && withData != 0;
      MQvMsgOwner written = busMessage({{"op", "5"}});
      if (refused) {
        // The two writers refuse differently: addNodeList raises, while encodeNodeList returns
        // false. After the exception the message still belongs to its owner, unlike a request in
        // appendReqArg, which is destroyed.
        EXPECT_THROW(Remote::addNodeList(written.get(), Remote::REPLY, c.nodes, withData), MException) << c.what;
      } else {
        Remote::addNodeList(written.get(), Remote::REPLY, c.nodes, withData);
      }
      ASSERT_EQ(KOVQV_OK, kovqvMsgEncoder_Begin(encoder, 1));
      EXPECT_EQ(!refused, Remote::encodeNodeList(encoder, c.nodes, withData)) << c.what << int(withData);
      if (refused) continue;
      MQvMsgOwner spliced = busMessage({{"op", "5"}});
      kovqvMsg* list = nullptr;
      // The 5 is the length of "reply" without its end mark and must follow any change to
      // Remote::REPLY. The new list is part of spliced and is not released separately.
      ASSERT_EQ(KOVQV_OK, kovqvMsg_AddNewMsgN(spliced.get(), Remote::REPLY, 5, 0, &list));
      ASSERT_EQ(KOVQV_OK, kovqvMsg_SpliceEncoding(spliced.get(), list, encoder));
      // Compared inside EXPECT_TRUE so that a failure doesn't print two texts of tens of thousands
      // of bytes.
      EXPECT_TRUE(bytes(written.get()) == bytes(spliced.get())) << c.what << int(withData);
      // Splicing nulls has to stay here, after the bytes were read and before the encoder is begun
      // again or destroyed.
      ASSERT_EQ(KOVQV_OK, kovqvMsg_SpliceEncoding(spliced.get(), nullptr, nullptr));
    }
  }
  kovqvMsgEncoder_Destroy(encoder);
}

// A record's fields are found wherever they stand, the first of a name counting, and one
// of another type reads as a lookup of that name converts it.
TEST(RemoteRecords, ANodeRecordsFieldsInAnyOrderTypeOrRepetition) {
  struct Case {
    const char* what;
    std::function<void(kovqvMsg*)> fill;
    // What the reader should give: modified is in seconds, so a "mod" of 5000 in the message
    // stands as 5 here.
    int id, parent, modified;
    const char* name;
    const char* locker;
    const char* data;  // dataText of the data, or null for none
  };
  const std::vector<Case> cases = {
      {"reversed",
       [](kovqvMsg* m) {
         MQvMsgOwner values = busMessage({{"k", "v"}});
         kovqvMsg_AddMsgEx(m, "data", values.get(), 0);
         kovqvMsg_AddI64Ex(m, "mod", 5000, 0);
         kovqvMsg_AddStringEx(m, "lock", "u", 0);
         kovqvMsg_AddI32Ex(m, "pid", -2, 0);
         kovqvMsg_AddStringEx(m, "name", "x", 0);
         kovqvMsg_AddI32Ex(m, "id", 9, 0);
       },
       9, -2, 5, "x", "u", " k v"},
      {"repeated: the first counts",
       [](kovqvMsg* m) {
         kovqvMsg_AddI32Ex(m, "id", 3, 0);
         kovqvMsg_AddI32Ex(m, "id", 4, 0);
         kovqvMsg_AddStringEx(m, "name", "first", 0);
         kovqvMsg_AddStringEx(m, "name", "second", 0);
         // The first "data" is a string and still counts as the first of its name, so the proper
         // message after it is ignored and the node ends up without data.
         kovqvMsg_AddStringEx(m, "data", "not data", 0);
         MQvMsgOwner values = busMessage({{"k", "v"}});
         kovqvMsg_AddMsgEx(m, "data", values.get(), 0);
       },
       3, 0, 0, "first", "", nullptr},
      {"other types convert as their lookups do",
       [](kovqvMsg* m) {
         // Narrower integers widen to the type looked up, so 11 and -1 are read and 7000 gives 7
         // seconds. Numbers don't turn into text, which leaves name and locker empty.
         kovqvMsg_AddI16Ex(m, "id", 11, 0);
         kovqvMsg_AddI8Ex(m, "pid", -1, 0);
         kovqvMsg_AddI32Ex(m, "mod", 7000, 0);
         kovqvMsg_AddI32Ex(m, "name", 5, 0);
         kovqvMsg_AddI32Ex(m, "lock", 5, 0);
       },
       11, -1, 7, "", "", nullptr},
      {"unconvertible and unnamed fields are passed by",
       [](kovqvMsg* m) {
         // Text isn't parsed as a number, so "12" leaves the id at 0. The nameless field must be
         // stepped over without comparing its null name, and the name after it must still be
         // found.
         kovqvMsg_AddStringEx(m, "id", "12", 0);
         kovqvMsg_AddF64Ex(m, "mod", 1.5, 0);
         kovqvMsg_AddStringEx(m, nullptr, "stray", 0);
         kovqvMsg_AddStringEx(m, "name", "a/b", 0);
       },
       0, 0, 0, "a/b", "", nullptr},
      {"names sharing a start or an end with the record's are other fields",
       [](kovqvMsg* m) {
         // The near misses come before the proper fields. As the first match counts, a reader that
         // compared only a prefix or ignored case would return 70 instead of 21, and each field's
         // own wrong number tells which comparison slipped.
         for (const char* other : {"i", "idx", "d", "Id"}) kovqvMsg_AddI32Ex(m, other, 70, 0);
         for (const char* other : {"p", "pi", "pidx", "xpid"}) kovqvMsg_AddI32Ex(m, other, 71, 0);
         for (const char* other : {"m", "mo", "mods", "od"}) kovqvMsg_AddI64Ex(m, other, 72000, 0);
         for (const char* other : {"n", "nam", "names", "ame"}) kovqvMsg_AddStringEx(m, other, "wrong", 0);
         for (const char* other : {"l", "loc", "locker"}) kovqvMsg_AddStringEx(m, other, "wrong", 0);
         MQvMsgOwner wrong = busMessage({{"w", "x"}});
         for (const char* other : {"da", "dat", "datum", "Data"}) kovqvMsg_AddMsgEx(m, other, wrong.get(), 0);
         kovqvMsg_AddI32Ex(m, "id", 21, 0);
         kovqvMsg_AddI32Ex(m, "pid", 22, 0);
         kovqvMsg_AddI64Ex(m, "mod", 23000, 0);
         kovqvMsg_AddStringEx(m, "name", "right", 0);
         kovqvMsg_AddStringEx(m, "lock", "owner", 0);
         MQvMsgOwner values = busMessage({{"k", "v"}});
         kovqvMsg_AddMsgEx(m, "data", values.get(), 0);
       },
       21, 22, 23, "right", "owner", " k v"},
  };
  for (const Case& c : cases) {
    MQvMsgOwner record = busMessage({});
    c.fill(record.get());
    int32_t id = 0;
    const int expectedId = kovqvMsg_GetI32Ex(record.get(), "id", &id, 0) == KOVQV_OK ? id : 0;
    ASSERT_EQ(c.id, expectedId) << c.what;  // the case states what a lookup finds
    std::unique_ptr<Node> read(Remote::msgToNode(record.get()));
    EXPECT_EQ(c.id, read->id) << c.what;
    EXPECT_EQ(c.parent, read->parentId) << c.what;
    EXPECT_EQ(c.modified, read->lastModified) << c.what;
    EXPECT_TRUE(read->name == MGlobalName(MBasicString(c.name))) << c.what;
    EXPECT_EQ(c.locker, str(read->getLocker())) << c.what;
    // A null expectation means no Data object at all; an empty one would not satisfy it.
    if (c.data == nullptr) {
      EXPECT_EQ(nullptr, read->data) << c.what;
    } else {
      EXPECT_EQ(c.data, dataText(read->data)) << c.what;
    }
  }
}

// Children read into records of the reader's own kind: each record is the one made for
// its id, filled as a plain record is.
TEST(RemoteRecords, ChildrenReadIntoRecordsOfTheCallersKind) {
  // Adds nothing to Node; it exists only so that the dynamic_cast below can tell the caller's
  // records from plain ones.
  struct Made : Node {};
  std::vector<int> asked;
  // Called with the id read from the record, before the other fields are filled in. The node it
  // returns belongs to the resulting list, which releases it.
  const Remote::NodeMaker make = [&](int id) -> Node* {
    asked.push_back(id);
    return new Made();
  };
  Data* data = new Data();
  data->append(MBasicString("k"), KovRepoStringData("v"));
  std::unique_ptr<Node> a(node(42, "a", -3, "u1", 1, data)), b(node(-5, "d", -3, "", 2));
  MList<Node*> nodes;
  nodes.append(a.get());
  nodes.append(b.get());
  MQvMsgOwner reply = busMessage({});
  Remote::addNodeList(reply.get(), Remote::REPLY, &nodes, 1);
  kovqvMsg* list = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetMsgEx(reply.get(), Remote::REPLY, &list, 0));
  // The same list read without a maker serves as the reference for how each record should be
  // filled.
  OwnedNodes plain(Remote::msgToNodeArrayFilterId(list));
  void* result = nullptr;
  Remote::getReply(reply.get(), Remote::FETCH_MISSING_CHILDREN, result, &make);
  OwnedNodes made(static_cast<MList<Node*>*>(result));
  ASSERT_EQ(2u, made.list->size());
  // The maker is asked once per record and in list order, negative ids included.
  EXPECT_EQ((std::vector<int>{42, -5}), asked);
  for (unsigned int i = 0; i < 2; ++i) {
    const Node* mine = (*made.list)[i];
    const Node* other = (*plain.list)[i];
    EXPECT_NE(nullptr, dynamic_cast<const Made*>(mine));
    EXPECT_EQ(str(other->toString()), str(mine->toString()));
    EXPECT_EQ(dataText(other->data), dataText(mine->data));
  }
  // Other replies are read as before.
  Remote::getReply(reply.get(), Remote::FETCH_NODES, result, &make);
  OwnedNodes listed(static_cast<MList<Node*>*>(result));
  EXPECT_EQ(2u, asked.size());
}

TEST(RemoteRecords, NodeListsWithNullMarkersAndStrayFields) {
  MQvMsgOwner list = busMessage({});
  MQvMsgOwner a = busMessage({{"name", "a"}}), b = busMessage({{"name", "b"}}), c = busMessage({{"name", "c"}});
  kovqvMsg_AddMsgEx(list.get(), "n", a.get(), 0);
  // The marker is recognised by its name alone: an empty string does as well as the -1 that the
  // writer sends.
  kovqvMsg_AddStringEx(list.get(), "null", "", 0);
  kovqvMsg_AddMsgEx(list.get(), "n", b.get(), 0);
  kovqvMsg_AddMsgEx(list.get(), "other", c.get(), 0);
  kovqvMsg_AddStringEx(list.get(), "n", "not a record", 0);
  const auto names = [](MList<Node*>* nodes) {
    // Releases the list and its records when the lambda returns, after the text has been built
    // from them.
    OwnedNodes held(nodes);
    std::string out;
    for (Node* n : *nodes) out += n == nullptr ? std::string("[null]") : "[" + std::string(n->getNodeNameStr()) + "]";
    return out;
  };
  // The plain reader takes messages named "n" and keeps null markers. The filtering one takes a
  // message under any name, here "other", and drops the markers; neither takes the string called
  // "n".
  EXPECT_EQ("[a][null][b]", names(Remote::msgToNodeArray(list.get())));
  EXPECT_EQ("[a][b][c]", names(Remote::msgToNodeArrayFilterId(list.get())));
}

TEST(RemoteRecords, ObjectDataOfEveryKindAndBack) {
  Data inner;
  inner.append(MBasicString("f"), KovRepoStringData("y"));
  Data data;
  data.append(MBasicString("a"), KovRepoStringData("x"));
  data.append(MBasicString("b"), KovRepoInteger(5));
  data.append(MBasicString("c"), KovRepoBinary("\x01\x02\x03", 3));
  data.append(MBasicString("d"), KovRepoNull());
  data.append(MBasicString("e"), inner);
  // A second value under a name already used doesn't replace the first: both are written and read
  // back as separate pairs, in order.
  data.append(MBasicString("a"), KovRepoStringData("again"));
  // A value that is a name has no form in a record and is left out, so there is no "r" in the
  // expected text.
  data.append(MBasicString("r"), MGlobalName(MBasicString("/ref")));
  MQvMsgOwner record = owned(Remote::toMsg(data));
  EXPECT_EQ("{a=\"x\" b=5 c=#" + RepoBusService::fingerprint("\x01\x02\x03", 3) +
                " d=\"%nullGOLOBALnAme\" e={f=\"y\"} a=\"again\"}",
            fields(record.get()));
  // The reader passes by a 64-bit integer and a boolean, so six values come back and not eight.
  kovqvMsg_AddI64Ex(record.get(), "wide", 9, 0);
  kovqvMsg_AddBoolEx(record.get(), "yes", 1, 0);
  std::unique_ptr<Data> back(Remote::msgToData(record.get()));
  ASSERT_EQ(6, back->getNumValues());
  EXPECT_NE(nullptr, KovRepoStringData::downCast(back->getNthValue(0)->getData()));
  EXPECT_EQ(5, KovRepoInteger::downCast(back->getNthValue(1)->getData())->getAsInt());
  EXPECT_EQ(3, KovRepoBinary::downCast(back->getNthValue(2)->getData())->size());
  EXPECT_NE(nullptr, KovRepoNull::downCast(back->getNthValue(3)->getData()));
  const Data* nested = Data::downCast(back->getNthValue(4)->getData());
  ASSERT_NE(nullptr, nested);
  EXPECT_EQ(" f y", dataText(nested));
  EXPECT_STREQ("a", back->getNthValue(5)->getName());

  MQvMsgOwner empty = owned(Remote::toMsg(Data()));
  EXPECT_EQ("{}", fields(empty.get()));
  // An empty record reads as an object without values, not as null.
  std::unique_ptr<Data> none(Remote::msgToData(empty.get()));
  EXPECT_EQ(0, none->getNumValues());
}

// A record of more pairs than a reader keeps at hand, nested ones among them, reads whole
// and in order.
TEST(RemoteRecords, ObjectDataOfManyPairsReadsWholeAndInOrder) {
  Data inner;
  for (int i = 0; i < 12; ++i) inner.append(MBasicString(("i" + std::to_string(i)).c_str()), KovRepoInteger(i));
  Data data;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "p" + std::to_string(i);
    if (i == 17) {
      data.append(MBasicString(name.c_str()), inner);
    } else {
      // The value is three times the index, so p5 holds "15"; a pair that moved or took its
      // neighbour's value would show.
      data.append(MBasicString(name.c_str()), KovRepoStringData(std::to_string(i * 3).c_str()));
    }
  }
  MQvMsgOwner record = owned(Remote::toMsg(data));
  std::unique_ptr<Data> back(Remote::msgToData(record.get()));
  ASSERT_EQ(30, back->getNumValues());
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("p" + std::to_string(i), back->getNthValue(i)->getName());
    if (i == 17) continue;
    const KovRepoStringData* text = KovRepoStringData::downCast(back->getNthValue(i)->getData());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(std::to_string(i * 3), text->getAsString());
  }
  // Pair 17 is the nested one, in the middle of the long list, so pairs have to be kept in order
  // both around it and within it.
  const Data* nested = Data::downCast(back->getNthValue(17)->getData());
  ASSERT_NE(nullptr, nested);
  ASSERT_EQ(12, nested->getNumValues());
  EXPECT_EQ(11, KovRepoInteger::downCast(nested->getNthValue(11)->getData())->getAsInt());
  EXPECT_STREQ("i11", nested->getNthValue(11)->getName());
}

TEST(RemoteRecords, VariableListsWithTheNullVariable) {
  MList<GlobalVar> variables;
  variables.append(GlobalVar("PORT", "8080", "u1", 0));
  // A default-made variable is the null variable; it travels as null=-1 and must come back null in
  // the same place, not be dropped.
  variables.append(GlobalVar());
  variables.append(GlobalVar("HOST", "h", "", 0));
  MQvMsgOwner record = owned(Remote::toMsg(variables));
  EXPECT_EQ("{g={value=\"8080\" name=\"PORT\" lock=\"u1\"} null=-1 g={value=\"h\" name=\"HOST\"}}", fields(record.get()));
  std::unique_ptr<MList<GlobalVar>> back(Remote::msgToGlobalVarArray(record.get()));
  ASSERT_EQ(3u, back->size());
  EXPECT_EQ("PORT", str((*back)[0].getName()));
  EXPECT_EQ("8080", str((*back)[0].getValue()));
  EXPECT_EQ("", str((*back)[0].getLocker()));
  EXPECT_TRUE((*back)[1].isNull());
  EXPECT_EQ("h", str((*back)[2].getValue()));
  EXPECT_EQ(0, (*back)[2].getLastModTime());

  // The percent signs around a variable's name are taken off in reading, so "%PORT%" and "PORT"
  // give the same variable.
  MQvMsgOwner framed = busMessage({{"name", "%PORT%"}, {"value", "1"}, {"locker", "u2"}});
  std::unique_ptr<GlobalVar> port(Remote::msgToGlobalVar(framed.get()));
  EXPECT_EQ("PORT", str(port->getName()));
  EXPECT_EQ("u2", str(port->getLocker()));
  MQvMsgOwner blank = busMessage({{"name", "A B"}});
  // A name with a blank raises while being read. The delete below matters only if it doesn't
  // raise, so that a failing test doesn't leak as well.
  EXPECT_EQ("NotAllowedException: May not have whitespace in Substitution Variables",
            repoFailure([&] { delete Remote::msgToGlobalVar(blank.get()); }));
}

TEST(RemoteRecords, SkeletonsAndCommitResults) {
  // Null lists are left out of the message and come back as null, whereas the empty variable list
  // further down is written as globalVars={}.
  SkeletonInfo bare(7, nullptr, nullptr);
  MQvMsgOwner skeleton = owned(Remote::toMsg(bare));
  EXPECT_EQ("{commitNumber=7}", fields(skeleton.get()));
  std::unique_ptr<SkeletonInfo> back(Remote::msgToSkeletonInfo(skeleton.get()));
  EXPECT_EQ(7, back->getCommitNumber());
  EXPECT_EQ(nullptr, back->getNodes());
  EXPECT_EQ(nullptr, back->getGlobalVars());

  MList<Node*>* nodes = new MList<Node*>();
  // The node has a Data object, yet the expected text shows none: a commit result lists its nodes
  // without their data. Both lists are handed over to the result and not deleted here.
  nodes->append(node(1, "o", 0, "", 3, new Data()));
  CommitInfo result(8, 0, nodes, new MList<GlobalVar>());
  MQvMsgOwner record = owned(Remote::toMsg(result));
  EXPECT_EQ("{commitNumber=8 lastMod=?20 nodes={n={id=1 name=\"o\" pid=0 mod=?20}} globalVars={}}", fields(record.get()));
  std::unique_ptr<CommitInfo> read(Remote::msgToCommitInfo(record.get()));
  EXPECT_EQ(8, read->getCommitNumber());
  EXPECT_EQ(0, read->getLastMod());
  ASSERT_EQ(1u, read->getNodeSkeleton()->size());

  // Destroying a skeleton deletes only the records no cache took.
  Node* cached = node(2, "kept", 0, "", 0);
  // The mark of a record that a cache has taken over; whoever sets it also takes on deleting the
  // node.
  cached->inCache = 1;
  MList<Node*>* mixed = new MList<Node*>();
  mixed->append(cached);
  mixed->append(node(3, "not kept", 0, "", 0));
  mixed->append(nullptr);
  // Runs the destructor at once. It must free "not kept", spare the marked record and cope with
  // the null entry, and a missing variable list must do no harm.
  delete new SkeletonInfo(1, mixed, nullptr);
  EXPECT_STREQ("kept", cached->getNodeNameStr());
  cached->inCache = 0;
  delete cached;
}

TEST(RemoteRecords, CommitDataWrittenAndReadBack) {
  KovRepoCommitData record("c1");
  Data* data = new Data();
  data->append(MBasicString("k"), KovRepoStringData("v"));
  std::unique_ptr<Node> added(node(5, "o", 0, "c1", 0, data));
  // The commit data only points at the node, which stays with its unique_ptr; destroying the
  // commit data doesn't delete its nodes.
  record.getAdded().append(added.get());
  record.setVersion(12);
  MQvMsgOwner with = owned(Remote::toMsg(record, 1)), without = owned(Remote::toMsg(record, 0));
  EXPECT_EQ("{user=\"c1\" added={n={id=5 name=\"o\" pid=0 lock=\"c1\" mod=?20 data={k=\"v\"}}} version=12}",
            fields(with.get()));
  EXPECT_EQ(std::string::npos, fields(without.get()).find("data="));
  std::unique_ptr<KovRepoCommitData> back(Remote::extractCommitData(with.get()));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(12, back->getVersion());
  EXPECT_EQ("c1", str(back->getUser()));
  ASSERT_EQ(1u, back->getAdded().size());
  // Lists that weren't in the message read as empty ones, since the getters return references and
  // have no null to give.
  EXPECT_TRUE(back->getSecureAdded().empty() && back->getModified().empty() && back->getDeleted().empty());
  // Has to be called explicitly: the nodes made in reading have no other owner, and the destructor
  // leaves them alone.
  back->deleteNodes();

  KovRepoCommitData renames("c2");
  renames.getRenamed().append(3);
  renames.getRenamed().append(4);
  renames.getOrigNames().append("/x");
  renames.getOrigNames().append("/y");
  renames.getIsParentChanged().append("true");
  renames.getIsParentChanged().append("false");
  // The fields come out in the writer's own order, origNames before renamed, whatever order they
  // were filled in. Empty lists are left out, but a version of 0 is written.
  MQvMsgOwner renamed = owned(Remote::toMsg(renames, 1));
  EXPECT_EQ("{user=\"c2\" origNames={s=\"/x\" s=\"/y\"} renamed={i=3 i=4} isParentChanged={s=\"true\" s=\"false\"} "
            "version=0}",
            fields(renamed.get()));
  std::unique_ptr<KovRepoCommitData> moved(Remote::extractCommitData(renamed.get()));
  EXPECT_EQ(2u, moved->getRenamed().size());
  EXPECT_EQ("/y", str(moved->getOrigNames()[1]));
  EXPECT_TRUE(moved->getIsParentChanged().empty());

  // "version" is written even when it is 0, so its absence marks a message that isn't commit data:
  // the reader then gives null instead of a record with version 0.
  kovqvMsg_RemoveFieldEx(renamed.get(), "version", 0);
  EXPECT_EQ(nullptr, Remote::extractCommitData(renamed.get()));
}
