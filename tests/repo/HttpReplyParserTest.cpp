// Reply documents of repository servers over HTTP as the parser reads them, and the
// replies it refuses.
#include "kovsec/PrivStatement.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/HttpRemote.h"
#include "repo/HttpReplyParser.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Gives a node as id:name:parent:time, then the locker and the word data when those pointers are
// set. A node with id 3, name ab, parent -1, time 4 and locker joe reads 3:ab:-1:4:joe, so one
// string comparison checks every field. A null entry reads null, which keeps its place visible in
// a list.
std::string nodeText(const Node* node) {
  if (node == nullptr) return "null";
  std::string text = std::to_string(node->id) + ":" + str(node->getNodeName().toString(true)) + ":" +
                     std::to_string(node->parentId) + ":" + std::to_string(node->lastModified);
  if (node->locker != nullptr) text += ":" + str(*node->locker);
  if (node->data != nullptr) text += ":data";
  return text;
}

// Joins the node texts with single blanks in list order. An empty list gives an empty string,
// which cannot be confused with a list holding one null entry, since that reads null.
std::string nodesText(const MList<Node*>& nodes) {
  std::string text;
  for (const Node* node : nodes) text += (text.empty() ? "" : " ") + nodeText(node);
  return text;
}

// The parser hands over both the list and the nodes in it, so the nodes are deleted before the
// list. Null entries need no test, because deleting a null pointer does nothing.
void freeNodes(MList<Node*>* nodes) {
  if (nodes == nullptr) return;
  for (Node* node : *nodes) delete node;
  delete nodes;
}


// Nodes, strings, integers and numbers as each reply gives them.
TEST(HttpReplyParserTest, ResultsOfEachKind) {
  // The last four fields are expected texts. In ints and strings the word none stands for a null
  // list, and nodes is empty when the list has no entries. The numbers text gives op, context and
  // commit count, each 0 when its element is absent.
  struct Row {
    const char* what;
    std::string reply;
    std::string nodes, ints, strings, numbers;
  } rows[] = {
      {"nodes in order, null entries, negative ids", 
       "<reply><op>5</op><context>7</context><commit>12</commit>"
       "<n><id>-5</id><name>dir</name><pid>-5</pid><mod>99</mod></n><n><null/></n>"
       "<n><id>3</id><name>a</name><name>b</name><pid>-1</pid><locker>joe</locker><mod> 4</mod></n></reply>",
       "-5:dir:-5:99 null 3:ab:-1:4:joe", "none", "none", "op 5 context 7 commit 12"},
      {"no nodes, integers", "<reply><op>4</op><i>1</i><i>-2</i><i>x</i><i>99999999999</i></reply>", "",
       "1 -2 0 0", "none", "op 4 context 0 commit 0"},
      {"strings keep trailing blanks and whitespace-only text", "<reply><s>  abc </s><b>   </b><s>a&amp;b&#9;</s></reply>", "",
       "none", "[abc ][   ][a&b\t]", "op 0 context 0 commit 0"},
      {"signs and leading whitespace", "<reply><op>+6</op><context>\n 8x</context><commit>-3</commit></reply>", "",
       "none", "none", "op 6 context 8 commit -3"},
      {"node fields outside a node and unknown elements change nothing",
       "<reply><id>4</id><name>x</name><value>v</value><unknown><op>2</op></unknown></reply>", "", "none", "none",
       "op 2 context 0 commit 0"},
      {"text split by references is joined", "<reply><n><id>1</id><name>a&lt;b&#x41;c</name><pid>0</pid></n></reply>",
       "1:a<bAc:0:0", "none", "none", "op 0 context 0 commit 0"},
  };
  // Each row gets its own parser, so nothing read from one reply can show up in the results of the
  // next. In the integer row, x and 99999999999 both come out as 0, the second because it does not
  // fit an int. In the sign row, 8x is read as 8: leading whitespace is skipped and reading stops
  // at the first character that is no digit.
  for (const Row& row : rows) {
    HttpReplyParser parser;
    parser.parseReply(row.reply.c_str());
    // The list is dereferenced without a null test: a reply without nodes still gives a list, an
    // empty one. The integer and string lists below are null in that case and are tested first.
    MList<Node*>* nodes = parser.getNodeArrayList();
    EXPECT_EQ(row.nodes, nodesText(*nodes)) << row.what;
    freeNodes(nodes);
    std::unique_ptr<MList<int>> ints(parser.getIntArray());
    std::string intText = ints == nullptr ? "none" : "";
    if (ints != nullptr) {
      for (int value : *ints) intText += (intText.empty() ? "" : " ") + std::to_string(value);
    }
    EXPECT_EQ(row.ints, intText) << row.what;
    std::unique_ptr<MList<MBasicString>> strings(parser.getStringArray());
    std::string stringText = strings == nullptr ? "none" : "";
    if (strings != nullptr) {
      // The brackets make blanks at the ends visible. Leading blanks of a text are dropped and
      // trailing ones kept, so two blanks, abc and a blank become [abc ], while a text of three
      // blanks only stays whole.
      for (const MBasicString& text : *strings) stringText += "[" + str(text) + "]";
    }
    EXPECT_EQ(row.strings, stringText) << row.what;
    EXPECT_EQ(row.numbers, "op " + std::to_string(parser.getOp()) + " context " + std::to_string(parser.getContext()) +
                               " commit " + std::to_string(parser.getCommitCount()))
        << row.what;
  }
}

// Error fields and string elements are kept apart, so one reply can carry both. References in an
// error text are resolved, as in m &amp; n, which is read as m & n.
TEST(HttpReplyParserTest, ErrorTextsAndStringResults) {
  HttpReplyParser parser;
  parser.parseReply(
      "<reply><op>8</op><e><errClass>com.kovra.infra.repository.NodeLockedException</errClass><errMsg>m &amp; n"
      "</errMsg><errNode>/a/b</errNode><errLocker>joe</errLocker></e><s>first</s><s>second</s></reply>");
  EXPECT_EQ("com.kovra.infra.repository.NodeLockedException", str(parser.getErrorClass()));
  EXPECT_EQ("m & n", str(parser.getErrorMsg()));
  EXPECT_EQ("/a/b", str(parser.getErrorNode()));
  EXPECT_EQ("joe", str(parser.getErrorLocker()));
  // The client id is the first of the string elements, here first and not second. The same reply
  // leaves the result string empty, although it has string elements. The id is a new object that
  // the caller deletes.
  std::unique_ptr<MBasicString> id(parser.getClientId());
  EXPECT_EQ("first", str(*id));
  EXPECT_EQ("", str(parser.getResultString()));

  HttpReplyParser names;
  names.parseReply("<reply><s>/a/b</s><s>/c</s></reply>");
  std::unique_ptr<MList<MGlobalName>> list(names.getGlobalNameArray());
  ASSERT_EQ(2u, list->size());
  EXPECT_EQ("/a/b", str((*list)[0].toString(true)));
  EXPECT_EQ("/c", str((*list)[1].toString(true)));
  HttpReplyParser none;
  none.parseReply("<reply/>");
  // Without string elements the global names come back as an empty list, while the integers,
  // variable, commit record and statement of the same reply are null. A caller has to test those
  // for null before using them.
  std::unique_ptr<MList<MGlobalName>> empty(none.getGlobalNameArray());
  EXPECT_EQ(0u, empty->size());
  EXPECT_EQ("", str(none.getErrorMsg()));
  EXPECT_EQ(nullptr, none.getIntArray());
  EXPECT_EQ(nullptr, none.getGlobalVar());
  EXPECT_EQ(nullptr, none.getCommitData());
  EXPECT_EQ(nullptr, none.getAuthArg());
}

// The op of a reply decides which getter yields its variables: 24 gives the whole list, 26 a
// single variable, 1 and 7 a skeleton, 6 a commit result.
TEST(HttpReplyParserTest, VariablesSkeletonsAndCommitResults) {
  HttpReplyParser vars;
  vars.parseReply("<reply><op>24</op><g><name>A</name><value>1</value></g><g><name>B</name><value> x</value>"
                  "<locker>joe</locker></g></reply>");
  std::unique_ptr<MList<GlobalVar>> list(vars.getGlobalVarArray());
  ASSERT_EQ(2u, list->size());
  EXPECT_EQ("A=1", str((*list)[0].getName()) + "=" + str((*list)[0].getValue()));
  // The value was sent with a leading blank, which is dropped as in other texts. The locker
  // belongs to the second variable only.
  EXPECT_EQ("B=x joe", str((*list)[1].getName()) + "=" + str((*list)[1].getValue()) + " " + str((*list)[1].getLocker()));

  HttpReplyParser last;
  last.parseReply("<reply><op>26</op><g><name>A</name><value>1</value></g><g><name>B</name><value>2</value></g></reply>");
  // With op 26 the last variable of the reply wins, so B is returned and A is not. The list getter
  // gives null for this op, even though the reply holds two variables.
  std::unique_ptr<GlobalVar> variable(last.getGlobalVar());
  ASSERT_NE(nullptr, variable);
  EXPECT_EQ("B", str(variable->getName()));
  EXPECT_EQ(nullptr, last.getGlobalVarArray());

  // Both ops build a skeleton from the nodes, the variables and the commitNumber element, which is
  // a different element from the commit used by the commit result below. The commit result is null
  // for these ops.
  for (int op : {1, 7}) {
    HttpReplyParser skeleton;
    skeleton.parseReply(("<reply><op>" + std::to_string(op) +
                        "</op><commitNumber>31</commitNumber><n><id>0</id><pid>0</pid></n><g><name>A</name></g></reply>")
                                .c_str());
    std::unique_ptr<SkeletonInfo> info(skeleton.getSkeletonInfo());
    ASSERT_NE(nullptr, info) << op;
    EXPECT_EQ(31, info->getCommitNumber());
    EXPECT_EQ(1u, info->getNodes()->size());
    EXPECT_EQ(1u, info->getGlobalVars()->size());
    EXPECT_EQ(nullptr, skeleton.getCommitInfo());
  }
  HttpReplyParser commit;
  commit.parseReply("<reply><op>6</op><commit>9</commit><lastMod>1700000000</lastMod><n><id>2</id></n></reply>");
  // The commit result takes its number from commit and its time from lastMod. No variables were
  // sent, so its variable list is null and not empty.
  std::unique_ptr<CommitInfo> result(commit.getCommitInfo());
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(9, result->getCommitNumber());
  EXPECT_EQ(1700000000L, result->getLastMod());
  EXPECT_EQ(1u, result->getNodeSkeleton()->size());
  EXPECT_EQ(nullptr, result->getGlobalVars());
}

// Inside commitData, node elements are sorted into lists by their element name, and the user and
// version come from attributes. The version 4 of the record is separate from the commit count 5 of
// the reply.
TEST(HttpReplyParserTest, CommitRecords) {
  HttpReplyParser parser;
  parser.parseReply(
      "<reply><op>13</op><commit>5</commit><commitData user=\"joe\" version=\"4\">"
      "<added><id>3</id><name>x</name><pid>-1</pid></added><modified><id>-5</id><pid>-5</pid></modified>"
      "<secureAdded><id>8</id></secureAdded><secureModified><id>9</id></secureModified>"
      "<deleted>-5</deleted><deleted>6</deleted><renamed>3</renamed><origName>old</origName>"
      "<modVars><name>V</name><value>1</value></modVars><remVars>W</remVars><isParentChanged>true</isParentChanged>"
      "</commitData><added><id>77</id></added></reply>");
  std::unique_ptr<KovRepoCommitData> record(parser.getCommitData());
  ASSERT_NE(nullptr, record);
  EXPECT_EQ("joe", str(record->getUser()));
  EXPECT_EQ(4, record->getVersion());
  // Only node 3 is in the list. The added element with id 77 follows the closing tag of commitData
  // and must not reach the finished record.
  EXPECT_EQ("3:x:-1:0", nodesText(record->getAdded()));
  EXPECT_EQ("-5::-5:0", nodesText(record->getModified()));
  // Fields that were not sent keep their defaults, an empty name and 0 for parent and time, so a
  // node with only an id reads 8::0:0.
  EXPECT_EQ("8::0:0", nodesText(record->getSecureAdded()));
  EXPECT_EQ("9::0:0", nodesText(record->getSecureModified()));
  ASSERT_EQ(2u, record->getDeleted().size());
  EXPECT_EQ(-5, record->getDeleted()[0]);
  EXPECT_EQ(3, record->getRenamed()[0]);
  EXPECT_EQ("old", str(record->getOrigNames()[0]));
  EXPECT_EQ("V", str(record->getModVars()[0].getName()));
  EXPECT_EQ("W", str(record->getRemVars()[0]));
  EXPECT_EQ("true", str(record->getIsParentChanged()[0]));
  // The lists hold plain pointers, and the nodes are deleted here while the record still exists.
  // The record's destructor runs later and must not delete them again. The braces take addresses
  // so that the loop walks the record's own lists.
  for (MList<Node*>* list : {&record->getAdded(), &record->getModified(), &record->getSecureAdded(),
                             &record->getSecureModified()}) {
    for (Node* node : *list) delete node;
  }
}

TEST(HttpReplyParserTest, DataStatementsAndDescriptions) {
  Data data;
  data.append("k", KovRepoInteger(3));
  MDateTimeStruct stamp, expiration;
  stamp.setMicroSeconds(1);
  expiration.setMicroSeconds(2);
  kovSecStatement* statement = new PrivSAS("TS1.0", 3, "abc", stamp, expiration, nullptr, nullptr);
  // The reply is built with the encoder of HttpRemote, so the test checks that parsing undoes the
  // encoding. The second data element stands outside a node and must not add to the node list. The
  // properties named lost and late stand before and after the InstanceInfo element, to show where
  // a property goes when it is not inside one.
  const std::string reply = "<reply><n><id>4</id><data>" + str(HttpRemote::toMsg(&data)) + "</data></n><a>" +
                            str(HttpRemote::toMsg(statement)) + "</a><data>" + str(HttpRemote::toMsg(&data)) +
                            "</data><ServerInfo><serverName>s1</serverName><dirName>/d</dirName><empty/></ServerInfo>"
                            "<InstanceInfoProperty name=\"lost\" value=\"x\"/>"
                            "<InstanceInfo><InstanceInfoProperty name=\"instanceName\" value=\"i&amp;1\"/></InstanceInfo>"
                            "<InstanceInfoProperty name=\"late\" value=\"y\"/></reply>";
  HttpReplyParser parser;
  parser.parseReply(reply.c_str());
  MList<Node*>* nodes = parser.getNodeArrayList();
  ASSERT_EQ(1u, nodes->size());
  ASSERT_NE(nullptr, (*nodes)[0]->data);
  EXPECT_TRUE((*nodes)[0]->data->isEqual(&data));
  freeNodes(nodes);
  kovSecStatement* read = parser.getAuthArg();
  ASSERT_NE(nullptr, read);
  // The statements are compared by their encoded form, so the original has to stay alive until
  // here. Each is then given up with release() and not with delete.
  EXPECT_EQ(str(HttpRemote::toMsg(statement)), str(HttpRemote::toMsg(read)));
  read->release();
  statement->release();
  std::unique_ptr<MList<KovRepoServerInfo*>> servers(parser.getServerInfo());
  ASSERT_EQ(1u, servers->size());
  EXPECT_EQ("s1", str((*servers)[0]->getProperty("serverName")));
  EXPECT_EQ("/d", str((*servers)[0]->getProperty("dirName")));
  // The empty element counts as a property too, which makes three with serverName and dirName.
  EXPECT_EQ(3u, (*servers)[0]->size());
  delete (*servers)[0];
  std::unique_ptr<MList<KovRepoInstanceInfo*>> instances(parser.getInstanceInfo());
  ASSERT_EQ(1u, instances->size());
  EXPECT_EQ("i&1", str((*instances)[0]->getName()));
  // A property after the closing tag still goes to the last instance read. One that comes before
  // the first instance has no owner and is dropped, so asking for lost gives an empty string.
  EXPECT_EQ("y", str((*instances)[0]->getProperty("late")));
  EXPECT_EQ("", str((*instances)[0]->getProperty("lost")));
  delete (*instances)[0];
}

// What the parser writes to standard error while f runs.
template <class F>
std::string standardError(F f) {
  // Output still buffered has to go to the old target first, or it would turn up in the captured
  // text. The redirection works on descriptor 2 itself and so catches both stdio and direct
  // writes.
  std::fflush(stderr);
  char path[] = "/tmp/reply-stderr-XXXXXX";
  const int file = mkstemp(path);
  const int saved = dup(2);
  dup2(file, 2);
  // An exception leaving f would skip the restoring of descriptor 2 below. The caller therefore
  // runs the parser inside repoFailure, which turns the failure into text.
  f();
  // Flushing has to come before the descriptor is switched back, or the last buffered messages
  // would miss the file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  const std::string text = readFile(path);
  unlink(path);
  return text;
}

TEST(HttpReplyParserTest, RefusedReplies) {
  // The external entity row points at this file. If the parser resolved the entity, the text below
  // would become part of the reply, where the checks can look for it.
  char secret[] = "/tmp/reply-secret-XXXXXX";
  const int file = mkstemp(secret);
  const std::string secretText = "do-not-read-me";
  ASSERT_EQ(static_cast<ssize_t>(secretText.size()), write(file, secretText.data(), secretText.size()));
  close(file);
  struct Row {
    const char* what;
    std::string reply;
    std::string opening;
  } rows[] = {
      {"not well-formed", "<reply><op>1</reply>", "\nFatal Error at file tmp, line 1, char "},
      {"no document", "", "\nFatal Error at file tmp, line 1, char "},
      {"a document type", "<!DOCTYPE reply><reply/>", "\nFatal Error at file tmp, line 1, char "},
      {"an external entity", std::string("<!DOCTYPE reply [<!ENTITY x SYSTEM \"file://") + secret +
                                 "\">]><reply><s>&x;</s></reply>",
       "\nFatal Error at file tmp, line 1, char "},
      {"a warning", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<reply/>", "\nWarning at file tmp, line 1, char 40\n"},
  };
  for (const Row& row : rows) {
    HttpReplyParser parser;
    std::string failure;
    const std::string err = standardError([&] { failure = repoFailure([&] { parser.parseReply(row.reply.c_str()); }); });
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // rest of the message may vary. The warning row fails like the others: a warning is enough to
    // refuse a reply.
    EXPECT_EQ(0u, failure.rfind("RepoException: parse Exception in HttpReplyParser ", 0)) << row.what << ": " << failure;
    EXPECT_EQ(0u, err.rfind(row.opening, 0)) << row.what << ": " << err;
    EXPECT_NE(std::string::npos, err.find("\n  Message: ")) << row.what;
    EXPECT_EQ(std::string::npos, failure.find(secretText)) << row.what;
    std::unique_ptr<MList<MBasicString>> strings(parser.getStringArray());
    // A refused reply must leave no strings behind. A null list and an empty one both count, since
    // parsing may stop before or after the list is made.
    EXPECT_TRUE(strings == nullptr || strings->empty()) << row.what;
  }
  unlink(secret);
}

TEST(HttpReplyParserTest, ObjectDataItsEncodingCannotHold) {
  Data data;
  data.append("key", KovRepoStringData("a longer value"));
  const std::string whole = str(HttpRemote::toMsg(&data));
  // One text is the front half of a valid encoding, the other a fixed text. Both have to end in a
  // RepoException instead of a node with partial data.
  for (const std::string& cut : {whole.substr(0, whole.size() / 2), std::string("AAF/////")}) {
    HttpReplyParser parser;
    const std::string failure = repoFailure([&] { parser.parseReply(("<reply><n><id>1</id><data>" + cut + "</data></n></reply>").c_str()); });
    EXPECT_EQ(0u, failure.rfind("RepoException", 0)) << failure;
  }
}

}  // namespace
