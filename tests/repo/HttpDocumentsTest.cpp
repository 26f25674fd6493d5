// Request documents of repository servers over HTTP, byte for byte, and the escape and
// error mapping they share with the bus back-end.
#include "kovsec/PrivStatement.h"
#include "kovsec/ObfuscationEngine.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecContext.h"
#include "KovUtil/MBase64.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/HttpRemote.h"
#include "repo/HttpRepoRequests.h"
#include "repo/HttpsRequestManager.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/Node.h"
#include "repo/PermissionInfo.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"
#include "support/SecurityDoubles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// This opening is compared literally, including the spaces around the equals signs in the prolog.
// The Request element stays open here, so each expected text has to add its own closing tag.
const std::string kStart = "<?xml version = \"1.0\" encoding = \"UTF-8\"?><Request>";

// Builds the part shared by ordinary requests, of type 1, up to and including the commit count.
// The instance name is fixed, so a test that compares against it must create its HttpRepoRequests
// with "inst". Elements of the single operation follow directly after it, and the caller appends
// the closing Request tag.
std::string header(int op, int context, int count) {
  return kStart + "<type>1</type><op>" + std::to_string(op) + "</op><context>" + std::to_string(context) +
         "</context><clientVersion>5.0.0</clientVersion><instanceName>inst</instanceName><commitCount>" +
         std::to_string(count) + "</commitCount>";
}

// A signed statement made here, with its binary form.
struct Statement {
  // The length is asked for first because the buffer must have its full size before toBuffer
  // writes into it. The binary form is kept beside the statement so that tests can work out the
  // expected auth text without asking the code under test for it again.
  Statement() {
    MDateTimeStruct stamp, expiration;
    stamp.setMicroSeconds(100);
    expiration.setMicroSeconds(200);
    statement = new PrivSAS("TS1.0", 4, "body", stamp, expiration, nullptr, nullptr);
    unsigned int length = statement->length();
    bytes.resize(length);
    statement->toBuffer(&bytes[0], length);
  }
  // The statement is given back through release, not delete. Use this struct only as a local that
  // is never copied: a default copy would share the pointer and release it a second time.
  ~Statement() { statement->release(); }
  // Uses the same encoder as the documents, so comparisons with it check where the statement is
  // placed and that its bytes are complete. The encoding itself is pinned by the two-byte row in
  // ElementsOfEachValueKind.
  std::string base64() const { return str(HttpRemote::base64(bytes.data(), static_cast<int>(bytes.size()))); }
  kovSecStatement* statement;
  std::string bytes;
};

// A statement whose binary form cannot be had.
class BrokenStatement : public FakeStatement {
 public:
  // Reports a believable length of 8, so a caller gets past sizing its buffer and fails only on
  // the status that toBuffer returns.
  BrokenStatement() : FakeStatement("x") {}
  unsigned int length() const override { return 8; }
  kovSecStatus toBuffer(void*, unsigned int&) const override { return 7; }
};

// The five XML specials become named entities, and low control characters become decimal
// references. The rows fix where that stops: byte 0x13 turns into &#19; while 0x14 and 0x1f pass
// unchanged. High bytes are copied as they are, even the cut-off UTF-8 sequence e9 80, so escaping
// neither checks nor repairs the encoding.
TEST(RemoteEscape, SpecialsControlsAndHighBytes) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a<b&c>d\"e'f", "a&lt;b&amp;c&gt;d&quot;e&apos;f"},
      {"\t\n", "&#9;&#10;"},
      {std::string("x\0y", 3), "x&#0;y"},
      {"\x13\x14\x1f", "&#19;\x14\x1f"},
      {"caf\xc3\xa9 \xe9\x80", "caf\xc3\xa9 \xe9\x80"},
      {"", ""},
  };
  for (const Row& row : rows) {
    MBasicString in(row.in.size() + 1);
    // Characters are added one at a time because a conversion from a C string would end at the
    // first zero byte. The row holding x, NUL, y has to arrive with all three characters to give
    // x&#0;y.
    for (char c : row.in) in += c;
    EXPECT_EQ(row.out, str(Remote::entityEscape(in))) << row.out;
  }
}

// The exception is chosen by the full class name from the wire. For existing, locked and missing
// nodes and for missing variables the message "m" is dropped, and the text is fixed or built from
// the path and the locker. The other known classes carry the message through. An unknown class, or
// no class with a message, ends as a plain RepoException.
TEST(RemoteErrors, EachWireClassRaisesItsException) {
  const std::string p = "com.kovra.infra.repository.";
  struct Row {
    std::string cls, msg, expected;
  } rows[] = {
      {"NodeExistsException", "m", "NodeExistsException: node already exists"},
      {"NodeLockedException", "m", "NodeLockedException: kovcr:/a/b node is locked by user bob"},
      {"NodeNotFoundException", "m", "NodeNotFoundException: node does not exist"},
      {"NotAllowedException", "m", "NotAllowedException: m"},
      {"OperationFailedException", "m", "OperationFailedException: m"},
      {"RepoSecurityAuthenticationExpiredException", "m", "RepoSecurityAuthenticationExpiredException: m"},
      {"ClientResetException", "m", "ClientResetException: m"},
      {"VariableNotFoundException", "m", "VariableNotFoundException: Substitution Variable /a/b not defined"},
      {"SomethingElse", "m", "RepoException: m"},
      {"", "only a message", "RepoException: only a message"},
  };
  for (const Row& row : rows) {
    // An empty class must stay empty. With the package prefix added it would become just another
    // unknown name, and the case of a message without a class would go untested.
    const MBasicString cls = row.cls.empty() ? MBasicString() : MBasicString((p + row.cls).c_str());
    EXPECT_EQ(row.expected, repoFailure([&] { Remote::getException(cls, row.msg.c_str(), "/a/b", "bob"); }))
        << row.cls;
  }
  // With neither class nor message there is nothing to raise, and the call returns normally. A
  // reply without an error depends on this.
  EXPECT_EQ("none", repoFailure([] { Remote::getException("", "", "/a/b", "bob"); }));
  // The message is empty here, which shows that the locker and the node name in the exception come
  // from the arguments and not from the server's text.
  try {
    Remote::getException((p + "NodeLockedException").c_str(), "", "/a/b", "bob");
    // Reached only if nothing was thrown; without it a normal return would pass unnoticed.
    FAIL();
  } catch (const NodeLockedException& e) {
    EXPECT_EQ("bob", str(e.getLocker()));
    EXPECT_EQ("/a/b", str(e.getNodeName().toString(true)));
  }
  EXPECT_THROW(Remote::getException((p + "InstanceLockedException").c_str(), "m", "", ""), InstanceLockedException);
}

// This overload takes a commit count and a commit record, and it throws for the out-of-sync class
// alone. For any other class tried here it returns, even for NotAllowedException, which the
// overload with path and user does raise.
TEST(RemoteErrors, OutOfSyncOnlyForItsClass) {
  KovRepoCommitData record("joe");
  record.getDeleted().append(7);
  try {
    Remote::getException("com.kovra.infra.repository.CommitDataOutofSyncException", "m", 42, &record);
    FAIL();
  } catch (const CommitDataOutofSyncException& e) {
    EXPECT_EQ(42, e.getCommitCnt());
    // The single deleted id put into the record above must be readable from the exception, so the
    // handler can see the commit data as well as the count of 42.
    EXPECT_EQ(1u, e.getCommitData().getDeleted().size());
  }
  EXPECT_NO_THROW(Remote::getException("com.kovra.infra.repository.NotAllowedException", "m", 42, &record));
  EXPECT_NO_THROW(Remote::getException("", "", 42, &record));
}

// Covers the createElement overloads. The casts and suffixes in the rows matter: they select the
// overload, for example unsigned char for a true or false value and long for a number.
TEST(HttpRemoteValues, ElementsOfEachValueKind) {
  MList<MBasicString> texts;
  texts.append("a<b");
  texts.append("c&d\t");
  MList<int> ints;
  ints.append(-5);
  ints.append(12);
  const int array[] = {1, 2, 3};
  MList<MGlobalName*> names;
  // The list holds pointers to these two locals, so they have to stay in scope until the rows are
  // built.
  MGlobalName first(MBasicString("/a/b")), second(MBasicString("/c"));
  names.append(&first);
  names.append(&second);
  // The third argument is the locker. It is empty here, so the element has no locker child, while
  // the variable locked by joe gets one.
  GlobalVar plain("V1", "x<y", "", 0);
  GlobalVar locked("V2", "z", "joe", 0);
  MList<GlobalVar> variables;
  variables.append(plain);
  variables.append(locked);
  // Lists repeat the whole element for each entry, so an empty list gives no text at all, and so
  // does a null array even with a count of 3. Only the value 1 is written as true; 2 gives false
  // just as 0 does. Raw bytes are base64 by default, 01 ff becoming Af8=. With the last argument
  // false they are copied up to the given length or the first zero byte, whichever comes first:
  // nine bytes with a zero after #!abc yield #!abc, and length 3 cuts abcdef to abc.
  struct Row {
    std::string got, expected;
  } rows[] = {
      {str(HttpRemote::createElement("t", MBasicString("\xe9<&\t"))), "<t>\xe9&lt;&amp;&#9;</t>"},
      {str(HttpRemote::createElement("n", -123L)), "<n>-123</n>"},
      {str(HttpRemote::createElement("b", static_cast<unsigned char>(1))), "<b>true</b>"},
      {str(HttpRemote::createElement("b", static_cast<unsigned char>(2))), "<b>false</b>"},
      {str(HttpRemote::createElement("b", static_cast<unsigned char>(0))), "<b>false</b>"},
      {str(HttpRemote::createElement("s", texts)), "<s>a&lt;b</s><s>c&amp;d&#9;</s>"},
      {str(HttpRemote::createElement("s", MList<MBasicString>())), ""},
      {str(HttpRemote::createElement("i", ints)), "<i>-5</i><i>12</i>"},
      {str(HttpRemote::createElement("i", array, 2)), "<i>1</i><i>2</i>"},
      {str(HttpRemote::createElement("i", static_cast<const int*>(nullptr), 3)), ""},
      {str(HttpRemote::createElement("g", names)), "<g>/a/b</g><g>/c</g>"},
      {str(HttpRemote::createElement("g", first)), "<g>/a/b</g>"},
      {str(HttpRemote::createElement("v", variables)),
       "<v><name>V1</name><value>x&lt;y</value></v><v><name>V2</name><value>z</value><locker>joe</locker></v>"},
      {str(HttpRemote::createElement("x", "\x01\xff", 2)), "<x>Af8=</x>"},
      {str(HttpRemote::createElement("x", "#!abc\0def", 9, false)), "<x>#!abc</x>"},
      {str(HttpRemote::createElement("x", "abcdef", 3, false)), "<x>abc</x>"},
      {str(HttpRemote::startElement("q") + HttpRemote::endElement("q")), "<q></q>"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.expected, row.got);
}

// A permission is written as its name only. The first one has an ACL and the second has none, yet
// both take the same form.
TEST(HttpRemoteValues, PermissionsGroupsAndInstanceDescriptions) {
  kovSecACL* acl = new kovSecACL();
  PermissionInfo read("read<", acl);
  PermissionInfo write("write", nullptr);
  MList<PermissionInfo*> permissions;
  permissions.append(&read);
  permissions.append(&write);
  EXPECT_EQ("<permission><priv>read&lt;</priv></permission><permission><priv>write</priv></permission>",
            str(HttpRemote::toMsg(&permissions, "permission")));
  // The cast gives the null its list type, which overload resolution needs. A null list and an
  // empty one both produce empty text.
  EXPECT_EQ("", str(HttpRemote::toMsg(static_cast<MList<PermissionInfo*>*>(nullptr), "permission")));
  const MList<PermissionInfo*> none;
  EXPECT_EQ("", str(HttpRemote::toMsg(&none, "permission")));
  EXPECT_EQ("", str(HttpRemote::getGroups(&permissions)));
  acl->release();

  KovRepoInstanceInfo info;
  info.setProperty("instanceName", "a&b");
  info.setProperty("description", "say \"hi\"");
  const std::string text = str(HttpRemote::toMsg(info));
  // Each property is searched for by itself, so the order in which they are written is left open.
  // The size comparison that follows then proves that nothing besides these two elements is
  // present.
  EXPECT_NE(std::string::npos, text.find("<InstanceInfoProperty name=\"instanceName\" value=\"a&amp;b\"/>"));
  EXPECT_NE(std::string::npos, text.find("<InstanceInfoProperty name=\"description\" value=\"say &quot;hi&quot;\"/>"));
  EXPECT_EQ(text.size(), std::string("<InstanceInfoProperty name=\"instanceName\" value=\"a&amp;b\"/>"
                                     "<InstanceInfoProperty name=\"description\" value=\"say &quot;hi&quot;\"/>")
                             .size());
}

// Optional parts are left out when they have nothing to say: no locker element for an empty
// locker, no data element without data, and no text for a null node. Zero and negative numbers are
// still written, as with the parent ids 0 and -1.
TEST(HttpRemoteValues, NodesDataAndCommitRecords) {
  Node plain(5, "leaf", -1, "", 77);
  EXPECT_EQ("<id>5</id><name>leaf</name><pid>-1</pid><mod>77</mod>", str(HttpRemote::toMsg(&plain)));
  EXPECT_EQ("", str(HttpRemote::toMsg(static_cast<const Node*>(nullptr))));
  Node locked(6, "x<y", 0, "joe", 0);
  locked.data = new Data();
  locked.data->append("k", KovRepoInteger(3));
  // The data text is taken from toMsg itself, so the next check covers only how it is wrapped
  // inside the node. That is why it must also be shown to be non-empty.
  const std::string data = str(HttpRemote::toMsg(locked.data));
  EXPECT_EQ("<id>6</id><name>x&lt;y</name><pid>0</pid><locker>joe</locker><mod>0</mod><data>" + data + "</data>",
            str(HttpRemote::toMsg(&locked)));
  EXPECT_FALSE(data.empty());

  // Sections without entries produce no element, so a record with two deletions holds just two
  // deleted elements. The user is an attribute and is escaped like element text.
  KovRepoCommitData deletedOnly("a&b");
  deletedOnly.setVersion(9);
  deletedOnly.getDeleted().append(3);
  deletedOnly.getDeleted().append(-4);
  EXPECT_EQ("<cd user=\"a&amp;b\" version=\"9\"><deleted>3</deleted><deleted>-4</deleted></cd>",
            str(HttpRemote::toMsg(deletedOnly)));

  // One entry in each list except the deleted one fixes the order of the sections. The record
  // takes the address of the local node, which is declared earlier and so outlives it.
  KovRepoCommitData all("joe");
  all.setVersion(1);
  all.getAdded().append(&plain);
  all.getModified().append(&plain);
  all.getOrigNames().append("old");
  all.getRenamed().append(5);
  all.getModVars().append(GlobalVar("V", "1", "", 0));
  all.getRemVars().append("W");
  all.getSecureAdded().append(&plain);
  all.getSecureModified().append(&plain);
  all.getIsParentChanged().append("true");
  const std::string node = str(HttpRemote::toMsg(&plain));
  EXPECT_EQ("<cd user=\"joe\" version=\"1\"><added>" + node + "</added><modified>" + node +
                "</modified><origName>old</origName><renamed>5</renamed><modVars><name>V</name><value>1</value>"
                "</modVars><remVars>W</remVars><secureAdded>" + node + "</secureAdded><secureModified>" + node +
                "</secureModified><isParentChanged>true</isParentChanged></cd>",
            str(HttpRemote::toMsg(all)));
}

// The two failures have separate messages: a null statement is a bad authentication type, while
// one whose bytes cannot be fetched is reported as unobtainable.
TEST(HttpRemoteValues, StatementsAndTheirFailures) {
  Statement made;
  EXPECT_EQ(made.base64(), str(HttpRemote::toMsg(made.statement)));
  EXPECT_EQ("OperationFailedException: Bad authentication type",
            repoFailure([] { HttpRemote::toMsg(static_cast<const kovSecStatement*>(nullptr)); }));
  BrokenStatement broken;
  EXPECT_EQ("OperationFailedException: Unable to obtain authentication statement",
            repoFailure([&] { HttpRemote::toMsg(&broken); }));
}

// An existing document can be given new values without being built again. Where the element is
// absent or has no end tag, the text comes back unchanged and no error is raised.
TEST(HttpRemoteValues, DocumentsEditedInPlace) {
  HttpRepoRequests requests("inst");
  const MBasicString document = requests.getBasicReq(13, "", nullptr, 9);
  // The new values are longer than the old ones: context 9 becomes 10, and the commit count -1 of
  // a first document becomes 123456. The text must therefore grow, not be overwritten in place.
  const std::string edited = str(HttpRemote::updateElement(HttpRemote::updateElement(document, "context", 10L),
                                                           "commitCount", 123456L));
  EXPECT_EQ(header(13, 10, 123456) + "</Request>", edited);
  EXPECT_EQ(str(document), str(HttpRemote::updateElement(document, "missing", 1L)));
  EXPECT_EQ("<a>1", str(HttpRemote::updateElement("<a>1", "a", 2L)));
  // The document was built without a statement and has no auth element, so a null statement leaves
  // it as it was.
  EXPECT_EQ(str(document), str(HttpRemote::updateElement(document, "auth", static_cast<const kovSecStatement*>(nullptr))));
  Statement made;
  EXPECT_EQ("<x/><auth>" + made.base64() + "</auth>",
            str(HttpRemote::updateElement("<x/><auth>old</auth>", "auth", made.statement)));

  KovRepoCommitData record("joe");
  record.setVersion(3);
  record.getDeleted().append(1);
  const MBasicString commit = requests.getCommitReq(record, 0, nullptr, 4);
  // Without an element name, the number replaces the version attribute of the cd element.
  const std::string updated = str(HttpRemote::updateElement(commit, 77));
  // The expected text swaps the 11 characters of version="3" for the new attribute. The search
  // cannot stop at the XML prolog, because that one has spaces around its equals sign.
  EXPECT_EQ(str(commit).replace(str(commit).find("version=\"3\""), 11, "version=\"77\""), updated);
  // A document without a cd element stays the same, although its prolog also has a version. An
  // attribute without quotes is likewise left alone.
  EXPECT_EQ(str(document), str(HttpRemote::updateElement(document, 77)));
  EXPECT_EQ("<cd version=x", str(HttpRemote::updateElement("<cd version=x", 77)));
}

// Each row builds one document, and all rows share a single requests object, so its state carries
// from row to row in the order they are written.
TEST(HttpRequestDocuments, EveryOperationByteForByte) {
  HttpRepoRequests requests("inst");
  requests.setCommitCount(8);
  // The first document of a new object carries -1 as its commit count. One is used up here so that
  // the rows can all expect the 8 set above.
  requests.getHeartbeatReq("u", 0);  // the first request, out of the way
  Statement made;
  const kovSecStatement* s = made.statement;
  const std::string auth = "<auth>" + made.base64() + "</auth>";
  MList<MBasicString> names;
  names.append("d1");
  // The less-than sign shows that names are escaped on their way into the document.
  names.append("o<2");
  MList<int> ids;
  ids.append(4);
  ids.append(-5);
  MList<int> parents;
  parents.append(0);
  MList<MGlobalName*> globalNames;
  MGlobalName ab(MBasicString("/a/b"));
  globalNames.append(&ab);
  const int idArray[] = {7, 8};
  KovRepoCommitData record("joe");
  record.setVersion(2);
  record.getDeleted().append(7);
  PermissionInfo write("write", nullptr);
  MList<PermissionInfo*> permissions;
  permissions.append(&write);
  // An empty permission list must leave no trace in the document; the reserveObj row relies on it.
  MList<PermissionInfo*> noPermissions;
  // The auth element comes straight after the common header and is absent when the statement is
  // null. An empty user is usually left out too, as in getAllGlobalVars and removeGlobalVar, but
  // setGlobalVar writes an empty user element. Several builders serve more than one operation and
  // take its number as the first argument, as with 2 and 3 for reserving nodes. The heartbeat has
  // its own layout: type 2, no operation or client version, the user first and the context last.
  struct Row {
    const char* what;
    std::string got, expected;
  } rows[] = {
      {"fetchSkeleton", str(requests.getBasicReq(1, "", nullptr, 1)), header(1, 1, 8)},
      {"reserveDir", str(requests.getReserveNodeReq(2, -3, names, "c1", &permissions, s, 2)),
       header(2, 2, 8) + auth + "<parent>-3</parent><name>d1</name><name>o&lt;2</name><user>c1</user>"
       "<permission><priv>write</priv></permission>"},
      {"reserveObj", str(requests.getReserveNodeReq(3, 0, names, "c1", &noPermissions, s, 3)),
       header(3, 3, 8) + auth + "<parent>0</parent><name>d1</name><name>o&lt;2</name><user>c1</user>"},
      {"fetchRefIds", str(requests.getFetchRedIdsReq(idArray, 2, 1, 0, 4)),
       header(4, 4, 8) + "<id>7</id><id>8</id><recurse>true</recurse><chaseRef>false</chaseRef>"},
      {"fetchNodes", str(requests.getFetchNodesReq(ids, 1, s, 5)),
       header(5, 5, 8) + auth + "<id>4</id><id>-5</id><withData>true</withData>"},
      {"commit", str(requests.getCommitReq(record, 1, s, 6)),
       header(6, 6, 8) + auth + "<holdLockOnNodes>true</holdLockOnNodes><cd user=\"joe\" version=\"2\">"
       "<deleted>7</deleted></cd>"},
      {"rollback", str(requests.getBasicReq(7, "c1", s, 7)), header(7, 7, 8) + auth + "<user>c1</user>"},
      {"getClientId", str(requests.getClientIdRequest(8, "joe", 3, 8)),
       header(8, 8, 8) + "<user>joe</user><access>3</access>"},
      {"dropClientId", str(requests.getClientIdRequest(9, "c1", 3, 9)),
       header(9, 9, 8) + "<user>c1</user><access>3</access>"},
      {"lockNode", str(requests.getLockNodeReq(4, 1, "c1", 0, 1, s, 10)),
       header(10, 10, 8) + auth + "<id>4</id><recurse>true</recurse><user>c1</user><lockDirs>false</lockDirs>"
       "<lockRuleRecursively>true</lockRuleRecursively>"},
      {"lockNodes", str(requests.getLockNodesReq("c1", ids, s, 11)),
       header(11, 11, 8) + auth + "<user>c1</user><id>4</id><id>-5</id>"},
      {"fetchNodeAndParents by name", str(requests.getfetchNodeAndParentsReq(ab, 2, s, 12)),
       header(12, 12, 8) + auth + "<globalName>/a/b</globalName><missingLevels>2</missingLevels>"},
      {"getCommitCnt", str(requests.getBasicReq(13, "", nullptr, 13)), header(13, 13, 8)},
      {"checkExists", str(requests.getCheckExistsReq("/a", "c1", 14)),
       header(14, 14, 8) + "<name>/a</name><user>c1</user>"},
      {"fetchNode", str(requests.getFetchNodeReq(ab, 0, s, 15)),
       header(15, 15, 8) + auth + "<globalName>/a/b</globalName><withData>false</withData>"},
      {"fetchNodes by names", str(requests.getFetchNodesReq(globalNames, 1, 1, s, 16)),
       header(16, 16, 8) + auth + "<globalName>/a/b</globalName><withData>true</withData>"
       "<missingAsNull>true</missingAsNull>"},
      {"fetchMissingChildren", str(requests.getFetchMissingChildrenReq(-1, ids, 0, s, 17)),
       header(17, 17, 8) + auth + "<parent>-1</parent><id>4</id><id>-5</id><withData>false</withData>"},
      {"fetchNodeNames", str(requests.getFetchNodeNamesReq(ids, s, 18)),
       header(18, 18, 8) + auth + "<id>4</id><id>-5</id>"},
      {"fetchMissingParents", str(requests.getfetchMissingParentsReq(ids, parents, s, 19)),
       header(19, 19, 8) + auth + "<node>4</node><node>-5</node><parent>0</parent>"},
      {"fetchNodeAndParents by id", str(requests.getFetchNodeAndParentsReq(4, s, 20)),
       header(20, 20, 8) + auth + "<id>4</id>"},
      {"reserveObjs", str(requests.getReserveNodesReq(21, globalNames, "c1", s, 21)),
       header(21, 21, 8) + auth + "<name>/a/b</name><user>c1</user>"},
      {"reserveDirs", str(requests.getReserveNodesReq(22, globalNames, "c1", s, 22)),
       header(22, 22, 8) + auth + "<name>/a/b</name><user>c1</user>"},
      {"getAllGlobalVarVals", str(requests.getGetAllGlobalReq(24, "c1", 24)), header(24, 24, 8) + "<user>c1</user>"},
      {"getAllGlobalVars without user", str(requests.getGetAllGlobalReq(25, "", 25)), header(25, 25, 8)},
      {"getGlobalVar", str(requests.getGeneralGlobalVarReq(26, "V", "c1", nullptr, 26)),
       header(26, 26, 8) + "<name>V</name><user>c1</user>"},
      {"removeGlobalVar", str(requests.getGeneralGlobalVarReq(27, "V", "", s, 27)),
       header(27, 27, 8) + auth + "<name>V</name>"},
      {"setGlobalVar with empty user", str(requests.getSetGlobalVarReq("V", "a&b", "", s, 28)),
       header(28, 28, 8) + auth + "<user></user><name>V</name><value>a&amp;b</value>"},
      {"lockGlobalVar", str(requests.getGeneralGlobalVarReq(29, "V", "c1", s, 29)),
       header(29, 29, 8) + auth + "<name>V</name><user>c1</user>"},
      {"checkRootSecurity", str(requests.getCheckRootSecurityReq(s, 30)), header(30, 30, 8) + auth},
      {"fetchIndividualNodeNames", str(requests.getFetchIndividualNodeNamesReq(ids, s, 37)),
       header(37, 37, 8) + auth + "<id>4</id><id>-5</id>"},
      {"heartbeat", str(requests.getHeartbeatReq("c&1", 40)),
       kStart + "<type>2</type><user>c&amp;1</user><instanceName>inst</instanceName><commitCount>8</commitCount>"
       "<context>40</context>"},
  };
  // The rows are not const because the closing tag, common to all of them, is added here once.
  for (Row& row : rows) {
    row.expected += "</Request>";
    EXPECT_EQ(row.expected, row.got) << row.what;
  }
}

// Run once with a heartbeat first and once with an ordinary request first, since both use up the
// same first-document state. The counts go -1 for the first document, then -2, the initial value,
// for the second, and 5 after it has been set. The -1 is thus only written, never stored.
TEST(HttpRequestDocuments, TheFirstDocumentOfEitherKindCarriesMinusOne) {
  for (bool heartbeatFirst : {false, true}) {
    HttpRepoRequests requests("inst");
    EXPECT_EQ(-2, requests.getCommitCount());
    const std::string first = str(heartbeatFirst ? requests.getHeartbeatReq("u", 1) : requests.getBasicReq(13, "", nullptr, 1));
    const std::string second = str(requests.getBasicReq(13, "", nullptr, 2));
    EXPECT_NE(std::string::npos, first.find("<commitCount>-1</commitCount>"));
    EXPECT_EQ(header(13, 2, -2) + "</Request>", second);
    requests.setCommitCount(5);
    EXPECT_NE(std::string::npos, str(requests.getHeartbeatReq("u", 3)).find("<commitCount>5</commitCount>"));
  }
}

TEST(HttpRequestDocuments, PasswordFormFollowsTheServerVersion) {
  const MBasicString password("s3cr&t");
  for (const char* version : {"5.1.0", "6.0.2"}) {
    HttpRepoRequests requests("inst");
    requests.setVersion(version);
    // This is the first document of a fresh object, hence the -1 in the expected header.
    const std::string doc = str(requests.getAuthStatementReq("joe", password, 3));
    const std::string prefix = header(39, 3, -1) + "<user>joe</user><mdp>";
    // This has to be an assertion that stops the test, because the next step cuts the password out
    // by the length of the prefix and would throw on a shorter document.
    ASSERT_EQ(prefix, doc.substr(0, prefix.size())) << version;
    const std::string mdp = doc.substr(prefix.size(), doc.size() - prefix.size() - std::string("</mdp></Request>").size());
    EXPECT_EQ("#!", mdp.substr(0, 2));
    MBasicString clear;
    ASSERT_TRUE(HttpsRequestManager::decrypt(mdp.c_str(), clear));
    EXPECT_EQ("s3cr&t", str(clear));
  }
  // The empty entry means that setVersion is not called at all, which must behave like an old
  // server.
  for (const char* version : {"", "5.0.9", "4.1.0"}) {
    HttpRepoRequests requests("inst");
    if (*version != '\0') requests.setVersion(version);
    const std::string doc = str(requests.getAuthStatementReq("joe", password, 3));
    const std::string prefix = header(39, 3, -1) + "<user>joe</user><mdp>";
    ASSERT_EQ(prefix, doc.substr(0, prefix.size())) << version;
    const std::string mdp = doc.substr(prefix.size(), doc.size() - prefix.size() - std::string("</mdp></Request>").size());
    unsigned char* bytes = nullptr;
    int length = 0;
    MBase64::decode(reinterpret_cast<const unsigned char*>(mdp.data()), static_cast<int>(mdp.size()), &bytes, length);
    // The decoder hands over an array that the caller must free. Taking it over at once keeps it
    // from leaking if the assertion below leaves the test early.
    std::unique_ptr<unsigned char[]> held(bytes);
    ObfuscationEngine engine;
    char* clear = nullptr;
    int clearLength = 0;
    ASSERT_EQ(0, engine.DeObfuscate(reinterpret_cast<char*>(bytes), length, &clear, &clearLength)) << version;
    // The old form holds the password followed by the key constant, so both are expected after
    // decoding. The ampersand comes back plain because the password is not entity-escaped before
    // it is transformed.
    EXPECT_EQ("s3cr&t" + str(KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY), std::string(clear));
    // The engine allocated this buffer for the caller, so it is freed here.
    delete[] clear;
  }
  // Neither form may alter the caller's password while transforming it.
  EXPECT_EQ("s3cr&t", str(password));
}

}  // namespace
