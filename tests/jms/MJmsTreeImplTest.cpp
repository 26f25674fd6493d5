// Format-3 trees: the JMS tree body over the project's JMS client library, reached through
// the kit's loader (CTest puts the library on the search path). JmsTreeBodyNoCopy runs
// against a build of the library without its message copy function.
#include "message/MJmsTreeImpl.h"

#include "JmsTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "jms/MJms_LibMgr.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using jmstest::raisedBy;

namespace {

std::string str(const MBasicString& s) { return s.c_str(); }

std::string textOf(const MTree& tree) {
  const char* text = nullptr;
  unsigned length = 99;
  if (!tree.getTextBody(text, length)) return "<none:" + std::to_string(length) + ">";
  return std::string(text, length);
}

// Every status but KOVDLX_OK gives "<absent>", so a failed conversion looks the same here as a
// property that was never set. Tests that need to tell them apart use asShort.
std::string stringProperty(__kovdlxMsg* msg, const char* name) {
  const char* value = nullptr;
  if (MJms_LibMgr::s_kovdlxMsg_GetStringProperty(msg, name, &value) != KOVDLX_OK) return "<absent>";
  return value;
}

// The status of reading a property as a short: tells a string property ("2" converts,
// "true" is KOVDLX_NUMBER_FORMAT) from a boolean or long one (KOVDLX_CONVERSION_FAILED).
kovdlx_status asShort(__kovdlxMsg* msg, const char* name, short* value) {
  return MJms_LibMgr::s_kovdlxMsg_GetShortProperty(msg, name, value);
}

// Owns one text message for the length of a test scope. A failed create is recorded without
// stopping the test, so the destructor still has to check for null. Copying is deleted because two
// owners would destroy the same handle.
struct Message {
  __kovdlxMsg* handle = nullptr;
  Message() { EXPECT_EQ(KOVDLX_OK, MJms_LibMgr::s_kovdlxTextMsg_Create(&handle)); }
  ~Message() {
    if (handle != nullptr) MJms_LibMgr::s_kovdlxMsg_Destroy(handle);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

TEST(JmsTreeBody, ANewTreeIsEmptyAndIgnoresFieldOperations) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, tree.getMessageFormat());
  EXPECT_EQ(0, tree.getRepresentationType());
  EXPECT_EQ(M_TREE, tree.getType());
  EXPECT_EQ("", str(tree.getName()));
  EXPECT_EQ("<none:0>", textOf(tree));
  // Taken before the field operations and compared again after them, to show that they added
  // nothing to the message.
  const unsigned size = tree.getSize();
  EXPECT_GT(size, 0u);

  tree.append("a", 1);
  tree.append("s", "text");
  MNode node("n", M_STRING, 0, "v");
  tree.append(node);
  tree.setProperty("node", &node);
  // The 7 is a marker: a failed get must return false and also leave the caller's variable as it
  // was.
  int value = 7;
  EXPECT_FALSE(tree.get("a", value));
  EXPECT_EQ(7, value);
  EXPECT_EQ(nullptr, tree.getProperty("node"));
  EXPECT_EQ(nullptr, tree.to_kovqvMsg());
  EXPECT_EQ(size, tree.getSize());
  std::unique_ptr<MTreeEnumerator> walk(tree.newEnumerator());
  EXPECT_EQ(nullptr, walk->next());

  MJmsTreeImpl* body = dynamic_cast<MJmsTreeImpl*>(tree.getTreeImpl());
  ASSERT_NE(nullptr, body);
  kovqvLocalData data{};
  // The JMS body turns the field down with a non-zero status and does not raise.
  EXPECT_EQ(35, body->appendHelper("x", 8, data, 0, 0));
  EXPECT_EQ(0, body->getType());
  EXPECT_EQ(0, body->getExtendedType());
  EXPECT_EQ(nullptr, body->getData());
  EXPECT_EQ(nullptr, body->newPropertyEnumerator());
  EXPECT_EQ(nullptr, body->newJmsPropertyEnumerator());

  // Format 0 also reports the JMS format, but its size is 0, whereas the tree built with the
  // format above has a size over 0 even while empty.
  MTree bare(0);
  EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, bare.getMessageFormat());
  EXPECT_EQ(0u, bare.getSize());
  EXPECT_TRUE(bare.isEmpty());
}

TEST(JmsTreeBody, TextBody) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  // The length argument is an upper limit: 3 cuts "abcdef" to "abc", 5 stops at the end of "ab",
  // and 0 takes the whole string, not an empty one.
  tree.setTextBody("abcdef", 3);
  EXPECT_EQ("abc", textOf(tree));
  tree.setTextBody("ab", 5);
  EXPECT_EQ("ab", textOf(tree));
  tree.setTextBody("<whole/>", 0);
  EXPECT_EQ("<whole/>", textOf(tree));
  EXPECT_FALSE(tree.isEmpty());
  // The null check comes before any change, so the text set just before must survive the raise.
  const MException e = raisedBy([&] { tree.setTextBody(nullptr, 0); });
  EXPECT_EQ("NULL parameter passed: szBuffer", str(e.getDescription(0)));
  EXPECT_EQ("<whole/>", textOf(tree));
}

TEST(JmsTreeBody, TypedPropertiesGoOnTheMessage) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  __kovdlxMsg* msg = tree.to_kovjmsMsg();
  tree.setJmsProperty("l", -1L);
  tree.setJmsProperty("b", true);
  // A char is stored as its number, so 'A' reads back as "65".
  tree.setJmsProperty("c", 'A');
  tree.setJmsProperty("d", 0.5);
  tree.setJmsProperty("f", 1.5f);
  tree.setJmsProperty("i", 42);
  tree.setJmsProperty("s", static_cast<short>(2));
  tree.setJmsProperty("str", MBasicString("x"));
  tree.setProperty("str2", MBasicString("2"));
  EXPECT_EQ("-1", stringProperty(msg, "l"));
  EXPECT_EQ("true", stringProperty(msg, "b"));
  EXPECT_EQ("65", stringProperty(msg, "c"));
  EXPECT_EQ("42", stringProperty(msg, "i"));
  EXPECT_EQ("x", stringProperty(msg, "str"));
  short value = 0;
  // The value -1 would fit in a short, so this failure reports the stored type and not a range
  // problem.
  EXPECT_EQ(KOVDLX_CONVERSION_FAILED, asShort(msg, "l", &value));  // a long, not a text
  EXPECT_EQ(KOVDLX_CONVERSION_FAILED, asShort(msg, "b", &value));  // a boolean
  EXPECT_EQ(KOVDLX_OK, asShort(msg, "str2", &value));
  EXPECT_EQ(2, value);

  // Filled beforehand to show that reading an absent property clears the caller's string.
  MBasicString read("kept");
  tree.getProperty("i", read);
  EXPECT_EQ("42", str(read));
  tree.getProperty("absent", read);
  EXPECT_EQ("", str(read));

  tree.setTextBody("t", 0);
  // Properties appear in the order they were set, followed by the text body. The values 0.5 and
  // 1.5 are exact in binary, so their printed form has no rounding digits.
  EXPECT_EQ("{ { MTREE_PROPERTIES, {PROPERTY=l, NODE=-1}{PROPERTY=b, NODE=true}{PROPERTY=c, NODE=65}"
            "{PROPERTY=d, NODE=0.5}{PROPERTY=f, NODE=1.5}{PROPERTY=i, NODE=42}{PROPERTY=s, NODE=2}"
            "{PROPERTY=str, NODE=x}{PROPERTY=str2, NODE=2}}t}",
            str(tree.toString()));
}

TEST(JmsTreeBody, TextFormLeavesTheEnvelopeOut) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  tree.setTextBody("t", 0);
  // With just these four names set, the whole MTREE_PROPERTIES section is dropped from the text
  // form. One ordinary property brings the section back, without the four.
  for (const char* name : {"yx_type", "yx_pfmt", "yx_ver", "yx_encoding"}) {
    tree.setJmsProperty(name, static_cast<short>(2));
  }
  EXPECT_EQ("{ }t}", str(tree.toString()));
  tree.setJmsProperty("a", 1);
  EXPECT_EQ("{ { MTREE_PROPERTIES, {PROPERTY=a, NODE=1}}t}", str(tree.toString()));
}

TEST(JmsTreeBody, TrackingTravelsAsStringProperties) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  __kovdlxMsg* msg = tree.to_kovjmsMsg();
  // A message without a record gets a fresh one, written onto it.
  const std::string fresh = str(tree.getTrackingInfo().getTrackingId());
  EXPECT_EQ(29u, fresh.size());
  EXPECT_EQ(fresh, stringProperty(msg, "yx_tracking"));
  // The second read must find the id that the first one stored; a new id on each call would fail
  // here.
  EXPECT_EQ(fresh, str(tree.getTrackingInfo().getTrackingId()));

  MTrackingInfo record("G");
  record.addApplicationInfo("A");
  record.addApplicationInfo("B");
  tree.setTrackingInfo(record);
  EXPECT_EQ("G", stringProperty(msg, "yx_tracking"));
  // Application entries are numbered from 1 in the order they were added, and are read back in
  // that order after the id.
  EXPECT_EQ("A", stringProperty(msg, "yx_tracking_info_1"));
  EXPECT_EQ("B", stringProperty(msg, "yx_tracking_info_2"));
  EXPECT_EQ("#G#A#B#", str(tree.getTrackingInfo().toString()));
}

TEST(JmsTreeBody, UseMessageBorrowsOrCopies) {
  // Declared outside the inner block so that it outlives the trees that borrow it. It destroys the
  // handle itself, so a tree that also did so would free it twice.
  Message lent;
  MJms_LibMgr::s_kovdlxTextMsg_SetText(lent.handle, "lent");
  {
    MTree tree(M_XMLJMS_MESSAGE_FORMAT);
    tree.use_kovjmsMsg(lent.handle, 0);
    EXPECT_EQ(lent.handle, tree.to_kovjmsMsg());
    // Borrowing the same handle again replaces it with itself, which must not destroy it.
    tree.use_kovjmsMsg(lent.handle, 0);
    MTree other(M_XMLJMS_MESSAGE_FORMAT);
    other.setTextBody("other", 0);
    tree = other;  // the borrowed message is left to its owner
    EXPECT_EQ("other", textOf(tree));
    // Borrowed once more so that the tree's destructor runs while it holds the message. The text
    // read after the block shows that the message survived.
    tree.use_kovjmsMsg(lent.handle, 0);
  }
  const char* text = nullptr;
  ASSERT_EQ(KOVDLX_OK, MJms_LibMgr::s_kovdlxTextMsg_GetText(lent.handle, &text));
  EXPECT_STREQ("lent", text);

  MTree owner(0);
  {
    // This message is destroyed at the end of the block, so the text read afterwards can come only
    // from the copy that flag 1 asked for.
    Message copied;
    MJms_LibMgr::s_kovdlxTextMsg_SetText(copied.handle, "copied");
    owner.use_kovjmsMsg(copied.handle, 1);
  }
  EXPECT_EQ("copied", textOf(owner));
}

TEST(JmsTreeBody, CopiesCarryEveryPropertyAsAString) {
  MTree source(M_XMLJMS_MESSAGE_FORMAT);
  source.setTextBody("body", 0);
  source.setJmsProperty("flag", true);
  source.setJmsProperty("big", -1L);
  source.setRepresentationType(2);
  MTree copy(source);
  EXPECT_EQ(2, copy.getRepresentationType());
  EXPECT_EQ("body", textOf(copy));
  EXPECT_NE(source.to_kovjmsMsg(), copy.to_kovjmsMsg());
  short value = 0;
  // In the source the flag is a boolean, which would give KOVDLX_CONVERSION_FAILED. The different
  // status shows that the copy holds text, and "-1" below still converts because it is a numeral.
  EXPECT_EQ(KOVDLX_NUMBER_FORMAT, asShort(copy.to_kovjmsMsg(), "flag", &value));  // now the text "true"
  EXPECT_EQ(KOVDLX_OK, asShort(copy.to_kovjmsMsg(), "big", &value));
  EXPECT_EQ(-1, value);

  // Assignment across formats re-forms the target.
  MTree bus(M_YXQV_MESSAGE_FORMAT);
  bus.append("a", 1);
  bus = source;
  EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, bus.getMessageFormat());
  EXPECT_EQ("body", textOf(bus));
  bus.forceWireFormat(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_EQ(0u, textOf(bus).find("<none:"));
  bus.forceWireFormat(M_XMLJMS_MESSAGE_FORMAT);
  EXPECT_TRUE(bus.isEmpty());
}

TEST(JmsTreeBodyNoCopy, CopyFallsBackToTextAndProperties) {
  MTree source(M_XMLJMS_MESSAGE_FORMAT);
  source.setTextBody("body", 0);
  source.setJmsProperty("flag", true);
  // The copy constructor has to rebuild the message from its text and properties here, and the
  // properties become strings just as they do with the copy function present.
  MTree copy(source);
  EXPECT_EQ("body", textOf(copy));
  EXPECT_EQ("true", stringProperty(copy.to_kovjmsMsg(), "flag"));
  short value = 0;
  EXPECT_EQ(KOVDLX_NUMBER_FORMAT, asShort(copy.to_kovjmsMsg(), "flag", &value));

  // A source without text gives a copy without text.
  MTree empty(M_XMLJMS_MESSAGE_FORMAT);
  empty.setJmsProperty("p", 1);
  MTree emptyCopy(empty);
  EXPECT_EQ("<none:0>", textOf(emptyCopy));
  EXPECT_EQ("1", stringProperty(emptyCopy.to_kovjmsMsg(), "p"));

  // Adopting a copy has no fallback: the missing function is raised, and the body keeps
  // the message it had.
  Message other;
  // Flag 1 needs the library's copy function. The raise must come before the old message is let
  // go, or the text check below would fail.
  const MException e = raisedBy([&] { copy.use_kovjmsMsg(other.handle, 1); });
  EXPECT_STREQ(M_ERR_JMS, e.getErrorCode().c_str());
  EXPECT_EQ("body", textOf(copy));

  // Assignment takes the fallback too.
  MTree target(M_XMLJMS_MESSAGE_FORMAT);
  target = source;
  EXPECT_EQ("body", textOf(target));
}

}  // namespace
