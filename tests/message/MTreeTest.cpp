// Message trees of the bus formats (1, 2 and 4) through the facade and the bus tree body:
// construction, re-forming, copies, the text body, properties, enumeration, typed appends
// and reads, and the text form.
#include "message/MTree.h"

#include "KovUtil/MErrorCodes.h"
#include "MessageTestSupport.h"
#include "kovqv.h"
#include "message/MQvTreeImpl.h"
#include "message/MTrackingInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using msgtest::description;
using msgtest::raisedBy;
using msgtest::stdoutOf;
using msgtest::str;

namespace {

// The three formats whose trees carry a bus message. NewTreesAfterDroppedOnesStartEmpty picks from
// this array with i % 3, so a change in its length has to be made there too.
const MMessageFormat kBusFormats[] = {M_QV_MESSAGE_FORMAT, M_YXQV_MESSAGE_FORMAT, M_XMLQV_MESSAGE_FORMAT};

// Counts top-level fields only: a nested message counts as one, whatever it holds. EXPECT is used
// because ASSERT cannot return from a function with a result, so after a failed call the count
// stays 0 and the caller's comparison still runs.
uint32_t fieldCount(kovqvMsg* msg) {
  uint32_t count = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetNumFields(msg, &count));
  return count;
}

std::string textBody(const MTree& tree) {
  const char* text = nullptr;
  unsigned length = 0;
  if (!tree.getTextBody(text, length)) return "<none>";
  return std::string(text, length);
}

// ---- Construction and whole-tree operations ---------------------------------------------

TEST(MTree, NewTreesOfTheBusFormatsAreEmpty) {
  for (MMessageFormat format : kBusFormats) {
    MTree tree(format);
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(format, tree.getMessageFormat());
    EXPECT_EQ(0, tree.getRepresentationType());
    EXPECT_EQ(0, tree.getRepresentationFormat());
    EXPECT_EQ(0, tree.getRepresentationVersion());
    EXPECT_EQ(0, tree.getRepresentationEncoding());
    EXPECT_EQ(nullptr, tree.getClassRegistry());
    EXPECT_EQ(M_TREE, tree.getType());
    EXPECT_EQ("", str(tree.getName()));
    // getType answers M_TREE for every format, while the extended type separates them: an XML tree
    // gives 47 even before it has a text body, the other two give 1.
    EXPECT_EQ(format == M_XMLQV_MESSAGE_FORMAT ? 47 : 1, tree.getExtendedType());
    EXPECT_EQ("<none>", textBody(tree));
  }
}

// 0 and 5 sit just outside the valid range on either side, and -1 covers negative values. The cast
// lets them reach the constructor, and the refused number ends the message, so each round expects
// its own text.
TEST(MTree, AFormatOutsideOneToFourIsRefused) {
  for (int format : {0, 5, -1}) {
    const MException e = raisedBy([&] { MTree tree(static_cast<MMessageFormat>(format)); });
    EXPECT_STREQ("YXSDKC-0155", e.getErrorCode().c_str());
    EXPECT_EQ("Invalid message format, valid values (M_QV_MESSAGE_FORMAT,M_YXQV_MESSAGE_FORMAT,"
              "M_XMLJMS_MESSAGE_FORMAT,M_XMLQV_MESSAGE_FORMAT) " + std::to_string(format),
              description(e));
    EXPECT_STREQ("S/MTree", e.getFileName().c_str());
  }
}

// A tree over one field of a received envelope takes only a nested message; a missing
// field is refused by the field part, under its own module.
TEST(MTree, ATreeFromAFieldNeedsANestedMessage) {
  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  MTree holder(M_QV_MESSAGE_FORMAT);
  holder.append("sub", sub);
  holder.append("text", "t");
  kovqvMsgField field;
  ASSERT_TRUE(holder.get("sub", &field));
  MTree tree(&field);
  // The field is called "sub" in the holder, but a tree built from it starts without a name: only
  // the nested message's content is taken over.
  EXPECT_EQ("", str(tree.getName()));
  EXPECT_EQ("{ {x, M_INT, 1 } }", str(tree.toString()));

  ASSERT_TRUE(holder.get("text", &field));
  const MException mismatch = raisedBy([&] { MTree refused(&field); });
  EXPECT_STREQ("YXSDKC-0012", mismatch.getErrorCode().c_str());
  EXPECT_EQ("YXSDKC-0012 Type mismatch, type must be M_TREE (1)", description(mismatch));
  EXPECT_EQ("", str(mismatch.getRole()));
  EXPECT_EQ("", str(mismatch.getCategory()));
  EXPECT_EQ("S/MQvTreeImpl", str(mismatch.getFileName()));

  const MException none = raisedBy([] { MTree refused(static_cast<const kovqvMsgField*>(nullptr)); });
  EXPECT_STREQ("YXSDKC-0079", none.getErrorCode().c_str());
  EXPECT_EQ("NULL parameter passed: pMsgField", description(none));
  EXPECT_EQ("S/MQvNodeImpl", str(none.getFileName()));
}

TEST(MTree, ForceWireFormatKeepsOrEmptiesTheTree) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("a", 1);
  tree.setRepresentationType(1);
  // The tree's own address merely serves as a recognisable non-null registry pointer. The test
  // compares it and never looks through it.
  tree.setClassRegistry(reinterpret_cast<MClassRegistry*>(&tree));
  MTree value(M_QV_MESSAGE_FORMAT);
  tree.setProperty("p", &value);

  // Forcing the format the tree already has changes nothing: the field, representation type and
  // property all stay.
  tree.forceWireFormat(M_YXQV_MESSAGE_FORMAT);
  EXPECT_FALSE(tree.isEmpty());
  EXPECT_EQ(1, tree.getRepresentationType());
  EXPECT_NE(nullptr, tree.getProperty("p"));

  // A different format discards the body, and with it the fields, the properties and the
  // representation values. The class registry pointer is the one setting checked here that
  // survives the change.
  tree.forceWireFormat(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(0, tree.getRepresentationType());
  EXPECT_EQ(nullptr, tree.getProperty("p"));
  EXPECT_EQ(reinterpret_cast<MClassRegistry*>(&tree), tree.getClassRegistry());
  EXPECT_EQ(47, tree.getExtendedType());

  // Any other value gets a plain bus body, and a copy of such a tree gets one too.
  tree.forceWireFormat(static_cast<MMessageFormat>(9));
  EXPECT_EQ(1, tree.getExtendedType());
  tree.append("b", 2);
  MTree copy(tree);
  // The copy keeps the code 9 even though the constructor taking a format would refuse it, so
  // copying must not go through that range check.
  EXPECT_EQ(9, copy.getMessageFormat());
  int b = 0;
  EXPECT_TRUE(copy.get("b", b));
  EXPECT_EQ(2, b);
}

TEST(MTree, AssignmentAcrossFormatsReformsTheTree) {
  MTree xml(M_XMLQV_MESSAGE_FORMAT);
  xml.setRepresentationType(2);
  xml.setRepresentationFormat(10);
  xml.setRepresentationVersion(50);
  xml.setRepresentationEncoding(2);
  // A length of 0 means the text runs up to its terminator, so the whole of "<data/>" is stored. A
  // positive length cuts the text instead, as TextBodyOnlyInXmlMode shows.
  xml.setTextBody("<data/>", 0);
  MTree target(M_YXQV_MESSAGE_FORMAT);
  // The target starts in another format and with a field of its own, so the assignment has to
  // replace its body by one of the source's format and cannot simply copy values into the old one.
  target.append("old", 1);
  target = xml;
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, target.getMessageFormat());
  EXPECT_EQ(2, target.getRepresentationType());
  EXPECT_EQ(10, target.getRepresentationFormat());
  EXPECT_EQ(50, target.getRepresentationVersion());
  EXPECT_EQ(2, target.getRepresentationEncoding());
  EXPECT_EQ("<data/>", textBody(target));
  // Self-assignment must leave the body alone. An assignment that dropped the target's message
  // before reading the source would lose the text here.
  target = target;
  EXPECT_EQ("<data/>", textBody(target));
}

TEST(MTree, ACopyIsIndependentAndHasItsOwnTrackingId) {
  MTree source(M_YXQV_MESSAGE_FORMAT);
  source.append("a", "x");
  source.setClassRegistry(reinterpret_cast<MClassRegistry*>(&source));
  MTree copy(source);
  // The registry pointer is not part of what a copy takes: the source has one set and the copy
  // starts with null.
  EXPECT_EQ(nullptr, copy.getClassRegistry());
  copy.append("b", 2);
  // The append to the copy must not reach the source, so the two messages now hold one and two
  // fields. Sharing one message would make both counts 2.
  EXPECT_EQ(1u, fieldCount(source.to_kovqvMsg()));
  EXPECT_EQ(2u, fieldCount(copy.to_kovqvMsg()));
  EXPECT_NE(str(source.getTrackingInfo().getTrackingId()), str(copy.getTrackingInfo().getTrackingId()));

  MTrackingInfo record("G");
  record.addApplicationInfo("A");
  source.setTrackingInfo(record);
  // The text form of the record shows both parts in order, each closed by #: "G" from the
  // constructor, then "A" from the added application info.
  EXPECT_EQ("#G#A#", str(source.getTrackingInfo().toString()));
}

TEST(MTree, ClassIdentification) {
  MTree tree(M_QV_MESSAGE_FORMAT);
  MNode node;
  // A separate array with the same characters as the class name but another address. The refusal
  // below shows that instanceOf compares pointers, not text, so callers must pass the class's own
  // s_pcClassName.
  const char lookalike[] = "MTree";
  EXPECT_FALSE(tree.instanceOf(lookalike));
  EXPECT_TRUE(tree.instanceOf(MTree::s_pcClassName));
  EXPECT_TRUE(tree.instanceOf(MNode::s_pcClassName));
  EXPECT_EQ(&tree, MTree::downCast(static_cast<MNode*>(&tree)));
  // downCast answers null both for a node that is not a tree and for a null argument, so callers
  // can test its result without checking the type first.
  EXPECT_EQ(nullptr, MTree::downCast(&node));
  EXPECT_EQ(nullptr, MTree::downCast(static_cast<MNode*>(nullptr)));
  EXPECT_STREQ("MTree", tree.getClassName());
  EXPECT_STREQ("MNode", node.getClassName());
}

TEST(MNode, AssignmentFromATreeIsRefusedAndANodeCopiedFromATreeRefusesUse) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MNode node("n", M_STRING, 0, "v");
  const MException e = raisedBy([&] { node = tree; });
  EXPECT_STREQ("YXSDKC-0012", e.getErrorCode().c_str());
  EXPECT_EQ("YXSDKC-0012 Argument type should be MNode", description(e));
  EXPECT_TRUE(e.isType(M_ERROR_DATA_TYPE_MISMATCH));
  // The old value is still there, so the type check comes before the node gives up its content.
  EXPECT_EQ("v", std::string(static_cast<const char*>(node.getData())));

  MNode other("o", M_STRING, 0, "w");
  node = other;
  EXPECT_EQ("w", std::string(static_cast<const char*>(node.getData())));
  EXPECT_EQ("o", str(node.getName()));

  // Copying a tree through an MNode reference does not raise by itself. The refusal comes with the
  // first use of the copy, whether that is reading its name, printing it, appending it or copying
  // it again.
  MNode fromTree(static_cast<const MNode&>(tree));
  const MException use = raisedBy([&] { fromTree.getName(); });
  EXPECT_STREQ(M_ERR_USAGE_UNSUPPORTED_OPERATION, use.getErrorCode().c_str());
  raisedBy([&] { fromTree.toString(); });
  raisedBy([&] { tree.append(fromTree); });
  raisedBy([&] { MNode again(fromTree); });
}

// ---- Text body and the held message ---------------------------------------------------------

TEST(MTree, TextBodyOnlyInXmlMode) {
  MTree plain(M_YXQV_MESSAGE_FORMAT);
  // Outside XML mode the call is ignored without an exception, and the tree stays empty.
  plain.setTextBody("<a/>", 0);
  EXPECT_TRUE(plain.isEmpty());

  MTree xml(M_XMLQV_MESSAGE_FORMAT);
  xml.setTextBody("<first/>", 0);
  // Only the first 9 characters are taken, which is exactly "<second/>", so "xyz" is left out. The
  // new body replaces the first one, and the message still has a single field afterwards.
  xml.setTextBody("<second/>xyz", 9);
  EXPECT_EQ("<second/>", textBody(xml));
  EXPECT_EQ(1u, fieldCount(xml.to_kovqvMsg()));
  kovqvMsgField field;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(xml.to_kovqvMsg(), &field, 0));
  EXPECT_STREQ("^xmldata^", field.name);

  // Its own text handed back to it.
  const char* own = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(xml.getTextBody(own, length));
  // The pointer refers to text the tree itself holds, so the setter must take the new text before
  // it lets go of the old field.
  xml.setTextBody(own, length);
  EXPECT_EQ("<second/>", textBody(xml));

  // The null buffer is refused before anything is removed, so the earlier body can still be read
  // below.
  const MException e = raisedBy([&] { xml.setTextBody(nullptr, 3); });
  EXPECT_STREQ("YXSDKC-0079", e.getErrorCode().c_str());
  EXPECT_EQ("NULL parameter passed: szBuffer", description(e));
  EXPECT_EQ("<second/>", textBody(xml));
}

TEST(MTree, UseMessageBorrowsOrCopies) {
  kovqvMsg* msg = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&msg));
  kovqvMsg_AddI32Ex(msg, "a", 7, 0);
  {
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    // A last argument of 0 borrows: the tree hands back the very same message pointer, and the
    // caller stays the owner and must keep the message alive while the tree uses it.
    tree.use_kovqvMsg("n", msg, 0);
    EXPECT_EQ(msg, tree.to_kovqvMsg());
    EXPECT_EQ(1, tree.getExtendedType());
    tree.use_kovqvMsg("n", msg, 0);  // the same message: nothing changes
    MTree other(M_YXQV_MESSAGE_FORMAT);
    other.use_kovqvMsg("m", msg, 0);
    tree = other;  // assigned from a borrower: another borrower
    EXPECT_EQ(msg, tree.to_kovqvMsg());
  }
  // Both borrowing trees ended with the block above. The message can still be read, so neither of
  // them destroyed it.
  EXPECT_EQ(1u, fieldCount(msg));  // still alive and whole

  kovqvMsg_AddXmlEx(msg, "^xmldata^", "<x/>", 4, 0);
  MTree xml(M_YXQV_MESSAGE_FORMAT);
  // A last argument of 1 copies. That is why the original can be destroyed on the next line and
  // the text still be read from the tree.
  xml.use_kovqvMsg("n", msg, 1);
  kovqvMsg_Destroy(msg);
  // The tree was made with a format that gives 1, yet it now reports 47: the extended type follows
  // the ^xmldata^ field in the message it was given.
  EXPECT_EQ(47, xml.getExtendedType());
  EXPECT_EQ("<x/>", textBody(xml));
}

TEST(MTree, UseMessageWithAMessageNestedInItsOwn) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MTree inner(M_QV_MESSAGE_FORMAT);
  inner.append("deep", 3);
  tree.append("sub", inner);
  kovqvMsg* nested = nullptr;
  ASSERT_TRUE(tree.get("sub", &nested));
  // The message to copy lies inside the one the tree is about to replace, so the copy has to be
  // complete before the old message is released.
  tree.use_kovqvMsg("sub", nested, 1);
  int deep = 0;
  EXPECT_TRUE(tree.get("deep", deep));
  EXPECT_EQ(3, deep);
}

// A tree that takes over one of its own nested messages, by borrowing it or by assignment
// from its enumerator's view, keeps it alive although its old message goes.
TEST(MTree, TakingOverAMessageNestedInItsOwnByBorrowingOrAssignment) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MTree inner(M_QV_MESSAGE_FORMAT);
  inner.append("deep", 3);
  tree.append("sub", inner);
  kovqvMsg* nested = nullptr;
  ASSERT_TRUE(tree.get("sub", &nested));
  tree.use_kovqvMsg("sub", nested, 0);
  EXPECT_EQ("{ {deep, M_INT, 3 } }", str(tree.toString()));

  MTree outer(M_YXQV_MESSAGE_FORMAT);
  outer.append("sub", inner);
  outer.append("after", 4);
  std::unique_ptr<MTreeEnumerator> walk(outer.newEnumerator());
  MTree* view = MTree::downCast(walk->next());
  ASSERT_NE(nullptr, view);
  // The view shows a message inside outer's own, so the assignment reads from the very content it
  // replaces. The field "after" goes with the old message, and only "deep" remains.
  outer = *view;
  // This destroys the enumerator and its view before the tree is read, so the result cannot depend
  // on either of them.
  walk.reset();
  EXPECT_EQ("{ {deep, M_INT, 3 } }", str(outer.toString()));
}

// ---- Properties -----------------------------------------------------------------------------

TEST(MTree, PropertiesAreDeepCopiesHandedOutAsFreshViews) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ(nullptr, tree.getProperty("none"));
  // A tree without properties gives a null enumerator, not an empty one, so callers must test the
  // pointer before walking.
  EXPECT_EQ(nullptr, tree.getTreeImpl()->newPropertyEnumerator());

  MNode first("x", M_STRING, 0, "one");
  MNode second("x", M_STRING, 0, "two");
  tree.setProperty("p", &first);
  // Setting a name again replaces the earlier value, so "two" is read below and not "one".
  tree.setProperty("p", &second);
  MNode* a = tree.getProperty("p");
  MNode* b = tree.getProperty("p");
  ASSERT_NE(nullptr, a);
  EXPECT_NE(a, b);
  // Each call makes a new facade object, but both stand on the same stored body. Only the outer
  // object is fresh; the value is not copied again on reading.
  EXPECT_EQ(a->getNodeImpl(), b->getNodeImpl());
  EXPECT_EQ("two", std::string(static_cast<const char*>(a->getData())));
  EXPECT_EQ(nullptr, MTree::downCast(a));

  // A stored property handed back to its own tree.
  tree.setProperty("p", a);
  // The node handed in stood on the stored value it was to replace, so the setter must copy it
  // before dropping the old one.
  EXPECT_EQ("two", std::string(static_cast<const char*>(tree.getProperty("p")->getData())));

  MTree value(M_QV_MESSAGE_FORMAT);
  value.append("inner", 5);
  tree.setProperty("t", &value);
  value.append("later", 6);  // the stored copy does not see it
  MTree* view = MTree::downCast(tree.getProperty("t"));
  ASSERT_NE(nullptr, view);
  // The value was made as M_QV, but the view reports M_YXQV, the same format as the tree that
  // holds it.
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, view->getMessageFormat());
  EXPECT_EQ(1u, fieldCount(view->to_kovqvMsg()));

  // JMS properties have no place in a bus tree.
  MBasicString text("kept");
  tree.setProperty("j", MBasicString("v"));
  tree.setJmsProperty("j", 5);
  // The two setters above and this read all do nothing on a bus tree, without raising. The target
  // string therefore keeps the text it came with.
  tree.getProperty("j", text);
  EXPECT_EQ("kept", str(text));

  MTree copy(tree);
  tree.destroyPropertyMapContents();
  EXPECT_EQ(nullptr, tree.getProperty("p"));
  ASSERT_NE(nullptr, copy.getProperty("p"));
  // The copy has its own property values, which outlive the clearing of the first tree's map. They
  // can therefore be used to fill that map again.
  tree.copyPropertyMap(copy);
  EXPECT_NE(nullptr, tree.getProperty("t"));
}

// A property is found by its whole name only, whether the tree holds that one property
// (the usual prefix list) or several; a tree property is also handed out as its body.
TEST(MTree, PropertiesAreFoundByTheirWholeNameAmongOneOrMany) {
  MTree list(M_QV_MESSAGE_FORMAT);
  list.append("default", "/a");
  MNode field("x", M_STRING, 0, "one");
  // Near misses of the real name: one character short, one too long, the same length with one
  // letter changed, empty, and one with a character in front. A comparison by prefix, suffix or
  // length alone would accept at least one of them.
  const char* const others[] = {"^prefixList", "^prefixList^^", "^prefixLisT^", "", "x^prefixList^", "p"};
  for (int held : {1, 2}) {
    SCOPED_TRACE(held);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    tree.setProperty("^prefixList^", &list);
    if (held == 2) tree.setProperty("p", &field);
    const MQvTreeImpl* body = MQvTreeImpl::fromNode(tree.getTreeImpl());
    ASSERT_NE(nullptr, body);
    const MQvTreeImpl* found = body->treeProperty("^prefixList^");
    ASSERT_NE(nullptr, found);
    // Both lookups must lead to the same body: treeProperty gives the tree body directly, and
    // getProperty gives a node that fromNode turns into it.
    EXPECT_EQ(found, MQvTreeImpl::fromNode(body->getProperty("^prefixList^")));
    const char* text = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(found->to_kovqvMsg(), "default", &text, 0));
    EXPECT_STREQ("/a", text);
    for (const char* other : others) {
      // With two properties held, "p" really exists and is no longer a miss. It is checked on its
      // own after this loop.
      if (held == 2 && std::strcmp(other, "p") == 0) continue;
      SCOPED_TRACE(other);
      EXPECT_EQ(nullptr, body->getProperty(other));
      EXPECT_EQ(nullptr, body->treeProperty(other));
    }
    // A property that is a field, not a tree, is no tree property.
    if (held == 2) {
      EXPECT_NE(nullptr, body->getProperty("p"));
      EXPECT_EQ(nullptr, body->treeProperty("p"));
    }
  }
  MTree bare(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ(nullptr, MQvTreeImpl::fromNode(bare.getTreeImpl())->treeProperty("^prefixList^"));
}

// A thread keeps the property map of a tree it drops for the next tree given properties:
// that tree still holds its own properties only, in its own order, whatever the map held.
TEST(MTree, ATreeGivenPropertiesAfterAnotherWasDroppedHoldsOnlyItsOwn) {
  // Collects the names in walking order. A tree without properties gives a null enumerator, which
  // the loop condition turns into an empty list.
  const auto names = [](const MTree& tree) {
    std::vector<std::string> seen;
    std::unique_ptr<MEnumerator<MBasicString, MQvNodeImpl*>> walk(tree.getTreeImpl()->newPropertyEnumerator());
    MBasicString name;
    MQvNodeImpl* node = nullptr;
    while (walk && walk->next(name, node)) seen.push_back(str(name));
    return seen;
  };
  MNode value("x", M_STRING, 0, "v");
  std::vector<std::string> alone;  // the names in the order a tree walks them
  {
    MTree first(M_YXQV_MESSAGE_FORMAT);
    for (const char* name : {"b", "a", "^prefixList^", "p7"}) first.setProperty(name, &value);
    // This order is the reference for the later trees. It is taken before the larger maps have
    // been used and dropped on this thread.
    alone = names(first);
  }
  // Few properties, then so many that the map keeps an index beside its chains.
  for (int count : {3, 300}) {
    SCOPED_TRACE(count);
    {
      MTree dropped(M_YXQV_MESSAGE_FORMAT);
      // The names run from p0 up to p2 or p299. In the larger round p7 is also a name the next
      // tree sets itself, so an old entry and a new one meet under the same key.
      for (int i = 0; i < count; ++i) dropped.setProperty(("p" + std::to_string(i)).c_str(), &value);
      ASSERT_EQ(static_cast<size_t>(count), names(dropped).size());
    }
    MTree next(M_YXQV_MESSAGE_FORMAT);
    for (const char* name : {"b", "a", "^prefixList^", "p7"}) next.setProperty(name, &value);
    // Order is compared as well as content, so a reused map whose earlier size still affected the
    // walk would be noticed.
    EXPECT_EQ(alone, names(next));
    // Both rounds gave p0 to the dropped tree and neither gives it to this one, so finding it
    // would mean that an old entry had stayed.
    EXPECT_EQ(nullptr, next.getProperty("p0"));
    EXPECT_NE(nullptr, next.getProperty("b"));
  }
}

// A tree, its one tree-valued property and its record go down whole at the thread's end
// also when dropped after the thread gave up the messages, maps and records it kept (the
// leak check sees anything kept after that).
TEST(MTreeThreadEnd, TreesDroppedAfterTheThreadsSparesWereGivenUpFreeWhatTheyHold) {
  // A thread of its own lets the end-of-thread cleanup run inside the test: join returns only
  // after the thread's thread_local objects are destroyed.
  std::thread([] {
    // Made before the thread keeps anything, so dropped only after the spares went.
    thread_local std::unique_ptr<MTree> late;
    const auto made = [] {
      std::unique_ptr<MTree> tree(new MTree(M_YXQV_MESSAGE_FORMAT));
      tree->append("f", 1);
      MTree prefixes(M_YXQV_MESSAGE_FORMAT);
      prefixes.append("default", "/app");
      tree->setProperty("^prefixList^", &prefixes);
      MTrackingInfo record("G");
      record.addApplicationInfo("entry");
      tree->setTrackingInfo(record);
      return tree;
    };
    // Passing the declaration constructs the pointer before any tree exists. Thread-local objects
    // are destroyed in reverse order of construction, so this one goes after those that are set up
    // later by making and dropping trees.
    late.reset();
    // Making and dropping whole trees first gives the thread something to keep, so the last tree
    // is made while spares are at hand.
    for (int round = 0; round < 3; ++round) made().reset();
    late = made();
    EXPECT_NE(nullptr, late->getProperty("^prefixList^"));
  }).join();
}

// A thread keeps the messages of the trees it drops for the trees it makes next: what a
// dropped tree held (fields, nested messages, subjects, a text body, many fields) never
// shows in a new tree, and two trees alive at once never share a message.
TEST(MTree, NewTreesAfterDroppedOnesStartEmpty) {
  const auto fill = [](MTree& tree, int fields) {
    kovqvMsg* msg = tree.to_kovqvMsg();
    ASSERT_NE(nullptr, msg);
    for (int i = 0; i < fields; ++i) kovqvMsg_AddI32Ex(msg, ("f" + std::to_string(i)).c_str(), i, 0);
    kovqvMsg* nested = nullptr;
    kovqvMsg_Create(&nested);
    kovqvMsg_AddStringEx(nested, "s", "text", 0);
    kovqvMsg_AddMsgEx(msg, "nested", nested, 0);
    // The nested message is destroyed straight after being added, so the outer message must hold a
    // copy of its own.
    kovqvMsg_Destroy(nested);
    // Subjects are not fields, so a count of 0 would not reveal one left behind. That is why the
    // new trees are also asked for both subjects.
    kovqvMsg_SetSendSubject(msg, "send.subject");
    kovqvMsg_SetReplySubject(msg, "reply.subject");
  };
  kovqvMsg* fresh = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&fresh));
  const void* image = nullptr;
  uint32_t imageSize = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(fresh, &image, &imageSize));
  // The bytes of a newly created message are the reference for "empty". They are copied into a
  // vector because the image belongs to the message, which is destroyed on the next line.
  const std::vector<uint8_t> empty(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + imageSize);
  kovqvMsg_Destroy(fresh);
  for (int fields : {2, 300}) {
    SCOPED_TRACE(fields);
    {
      // More than a thread keeps, of every bus format; one with a text body.
      std::vector<std::unique_ptr<MTree>> dropped;
      for (int i = 0; i < 6; ++i) {
        dropped.emplace_back(new MTree(kBusFormats[i % 3]));
        fill(*dropped.back(), fields);
      }
      MTree text(M_XMLQV_MESSAGE_FORMAT);
      text.setTextBody("<a>b</a>", 0);
    }
    std::vector<std::unique_ptr<MTree>> made;
    // Eight trees are made after seven were dropped (six in the vector and one with text), and all
    // stay alive together. At least one therefore needs a message that no dropped tree can supply.
    for (int i = 0; i < 8; ++i) {
      made.emplace_back(new MTree(kBusFormats[i % 3]));
      MTree& tree = *made.back();
      SCOPED_TRACE(i);
      EXPECT_TRUE(tree.isEmpty());
      EXPECT_EQ("<none>", textBody(tree));
      kovqvMsg* msg = tree.to_kovqvMsg();
      ASSERT_NE(nullptr, msg);
      EXPECT_EQ(0u, fieldCount(msg));
      // The pointer is preset to a visible value, so the null expected below can only come from
      // the call itself and not from an untouched variable.
      const char* subject = "unset";
      EXPECT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(msg, &subject));
      EXPECT_EQ(nullptr, subject);
      subject = "unset";
      EXPECT_EQ(KOVQV_OK, kovqvMsg_GetReplySubject(msg, &subject));
      EXPECT_EQ(nullptr, subject);
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(msg, &image, &imageSize));
      EXPECT_EQ(empty, std::vector<uint8_t>(static_cast<const uint8_t*>(image),
                                            static_cast<const uint8_t*>(image) + imageSize));
      // Compares the message with that of each earlier tree. The bound j + 1 leaves out the last
      // entry, which is the tree itself.
      for (size_t j = 0; j + 1 < made.size(); ++j) EXPECT_NE(made[j]->to_kovqvMsg(), msg);
    }
  }
}

// ---- Enumeration ------------------------------------------------------------------------------

TEST(MTreeEnumerator, WalksTopLevelFieldsWithReusedViews) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  tree.append("a", "text");
  tree.append("b", sub);
  tree.append("c", 3);
  // The caller owns the enumerator, hence the unique_ptr. The nodes it returns are its own views
  // and must not be deleted.
  std::unique_ptr<MTreeEnumerator> walk(tree.newEnumerator());
  MNode* a = walk->next();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ("a", str(a->getName()));
  EXPECT_EQ(M_STRING, a->getType());
  MNode* b = walk->next();
  MTree* bTree = MTree::downCast(b);
  ASSERT_NE(nullptr, bTree);
  EXPECT_EQ("b", str(b->getName()));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, bTree->getMessageFormat());
  EXPECT_EQ(M_TREE, b->getType());
  EXPECT_EQ("{ {x, M_INT, 1 } }", str(b->toString()));
  MNode* c = walk->next();
  // The third field comes back in the same object as the first, so a now shows "c". Anyone who
  // needs a field after the next step must copy the node, not keep the pointer.
  EXPECT_EQ(a, c);
  EXPECT_EQ("c", str(c->getName()));
  EXPECT_EQ(nullptr, walk->next());
  // Calling next again after the end is allowed and goes on giving null until reset.
  EXPECT_EQ(nullptr, walk->next());
  walk->reset();
  EXPECT_EQ("a", str(walk->next()->getName()));

  // The nested message's field part is appended under its own name.
  MTree target(M_YXQV_MESSAGE_FORMAT);
  // The reset walk has already passed "a", so next gives "b". The cast picks the append that takes
  // a plain node, which uses the field part's own name.
  target.append(*static_cast<MNode*>(walk->next()));
  target.append("renamed", *static_cast<MNode*>(bTree));  // a tree is not a plain node: nothing
  EXPECT_EQ("{ {b, M_TREE, {x, M_INT, 1 } } }", str(target.toString()));
}

// A kept enumerator walks one tree after another from the first field, also once the
// tree it walked before is gone, and nothing over a tree without bus fields.
TEST(MTreeEnumerator, RestartWalksAnotherTreeFromItsFirstField) {
  std::unique_ptr<MTree> first(new MTree(M_YXQV_MESSAGE_FORMAT));
  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  first->append("a", "text");
  first->append("b", sub);
  std::unique_ptr<MTreeEnumerator> walk(first->newEnumerator());
  ASSERT_NE(nullptr, walk->next());
  ASSERT_NE(nullptr, MTree::downCast(walk->next()));
  // The first tree goes while the enumerator still stands on its nested message, so restart must
  // let go of the old position without reading the tree behind it.
  first.reset();

  MTree second(M_YXQV_MESSAGE_FORMAT);
  MTree other(M_QV_MESSAGE_FORMAT);
  other.append("y", 2);
  second.append("p", 7);
  second.append("q", other);
  second.append("r", "last");
  MTree noBusFields(0);
  MTree empty(M_YXQV_MESSAGE_FORMAT);
  struct Case {
    MTree* tree;
    std::vector<std::string> shown;
  } cases[] = {{&second, {"{p, M_INT, 7 } ", "{ {y, M_INT, 2 } }", "{r, M_STRING, \"last\" } "}},
               {&noBusFields, {}},
               {&empty, {}},
               {&second, {"{p, M_INT, 7 } ", "{ {y, M_INT, 2 } }", "{r, M_STRING, \"last\" } "}}};
  // The order matters: the two trees with nothing to walk come between two walks of the same full
  // tree, so a position or view left over from any of them would show in the next list.
  for (const Case& c : cases) {
    walk->restart(c.tree);
    std::vector<std::string> shown;
    while (MNode* node = walk->next()) shown.push_back(str(node->toString()));
    EXPECT_EQ(c.shown, shown);
  }
}

TEST(MTreeEnumerator, CopiesOfEnumeratedFieldsKeepTheirNamesOnceTheTreeIsGone) {
  // The enumerator shows each name where the message keeps it: a copy must take it.
  std::unique_ptr<MNode> field;
  std::unique_ptr<MTree> nested;
  {
    std::unique_ptr<MTree> tree(new MTree(M_YXQV_MESSAGE_FORMAT));
    MTree sub(M_QV_MESSAGE_FORMAT);
    sub.append("x", 1);
    tree->append("a field name longer than a few bytes", 5);
    tree->append("nested", sub);
    std::unique_ptr<MTreeEnumerator> walk(tree->newEnumerator());
    MNode* first = walk->next();
    // The copy is made while the view stands on the field. The walk then moves on and starts over,
    // and the copy must not follow the view.
    field.reset(new MNode(*first));
    nested.reset(new MTree(*MTree::downCast(walk->next())));
    walk->reset();
    MNode* again = walk->next();
    EXPECT_EQ("a field name longer than a few bytes", str(again->getName()));
    // Here the pointer is reset, which destroys the enumerator, unlike walk->reset() above, which
    // only goes back to the first field. It goes before the tree it walks.
    walk.reset();
    tree.reset();
  }
  EXPECT_EQ("a field name longer than a few bytes", str(field->getName()));
  EXPECT_EQ("{ {x, M_INT, 1 } }", str(nested->toString()));
}

TEST(MTreeEnumerator, StoppingOnANestedMessageLeavesTheTreeWhole) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  tree.append("b", sub);
  tree.append("c", 2);
  {
    std::unique_ptr<MTreeEnumerator> walk(tree.newEnumerator());
    // The enumerator is dropped while its view still stands on the nested message, whereas the
    // second block steps past it first. Neither way may release or change a message that belongs
    // to the tree.
    ASSERT_NE(nullptr, MTree::downCast(walk->next()));
  }
  {
    std::unique_ptr<MTreeEnumerator> walk(tree.newEnumerator());
    walk->next();
    EXPECT_EQ("c", str(walk->next()->getName()));
  }
  EXPECT_EQ("{ {b, M_TREE, {x, M_INT, 1 } } {c, M_INT, 2 } }", str(tree.toString()));
}

namespace {
// Copies the message's bytes by their reported size, so zero bytes inside are kept. The result no
// longer depends on the message, whose buffer the call returned.
std::string imageOf(kovqvMsg* msg) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(msg, &bytes, &size));
  return std::string(static_cast<const char*>(bytes), size);
}
}  // namespace

// Copying a tree field by field, as a caller does who enumerates one tree and appends each
// node to another, must carry every field type of the bus layer, byte for byte.
TEST(MTreeEnumerator, AppendingEachEnumeratedNodeCopiesEveryFieldType) {
  kovqvMsg* nested = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&nested));
  kovqvMsg_AddI32Ex(nested, "x", 1, 0);
  const int32_t numbers[] = {1, -2, 3};
  const struct {
    const char* name;
    uint8_t type;
    uint32_t size;
    uint32_t count;
    kovqvLocalData data;
  } rows[] = {
      {"msg", KOVQVMSG_MSG, 0, 1, [&] { kovqvLocalData d{}; d.msg = nested; return d; }()},
      {"datetime", KOVQVMSG_DATETIME, 0, 1, [] { kovqvLocalData d{}; d.date = {1700000000, 123456}; return d; }()},
      {"opaque", KOVQVMSG_OPAQUE, 3, 1, [] { kovqvLocalData d{}; d.buf = "a\0b"; return d; }()},
      {"string", KOVQVMSG_STRING, 0, 1, [] { kovqvLocalData d{}; d.str = "text"; return d; }()},
      {"bool", KOVQVMSG_BOOL, 0, 1, [] { kovqvLocalData d{}; d.boolean = 1; return d; }()},
      {"i8", KOVQVMSG_I8, 0, 1, [] { kovqvLocalData d{}; d.i8 = -8; return d; }()},
      {"u8", KOVQVMSG_U8, 0, 1, [] { kovqvLocalData d{}; d.u8 = 200; return d; }()},
      {"i16", KOVQVMSG_I16, 0, 1, [] { kovqvLocalData d{}; d.i16 = -1600; return d; }()},
      {"u16", KOVQVMSG_U16, 0, 1, [] { kovqvLocalData d{}; d.u16 = 60000; return d; }()},
      {"i32", KOVQVMSG_I32, 0, 1, [] { kovqvLocalData d{}; d.i32 = -320000; return d; }()},
      {"u32", KOVQVMSG_U32, 0, 1, [] { kovqvLocalData d{}; d.u32 = 4000000000u; return d; }()},
      {"i64", KOVQVMSG_I64, 0, 1, [] { kovqvLocalData d{}; d.i64 = -(1LL << 40); return d; }()},
      {"u64", KOVQVMSG_U64, 0, 1, [] { kovqvLocalData d{}; d.u64 = 1ULL << 63; return d; }()},
      {"f32", KOVQVMSG_F32, 0, 1, [] { kovqvLocalData d{}; d.f32 = 1.5f; return d; }()},
      {"f64", KOVQVMSG_F64, 0, 1, [] { kovqvLocalData d{}; d.f64 = -2.25; return d; }()},
      {"port", KOVQVMSG_IPPORT16, 0, 1, [] { kovqvLocalData d{}; d.u16 = 0x5000; return d; }()},
      {"address", KOVQVMSG_IPADDR32, 0, 1, [] { kovqvLocalData d{}; d.u32 = 0x0100007f; return d; }()},
      {"encrypted", KOVQVMSG_ENCRYPTED, 2, 1, [] { kovqvLocalData d{}; d.buf = "\x01\x02"; return d; }()},
      {"array", KOVQVMSG_I32ARRAY, 0, 3, [&] { kovqvLocalData d{}; d.buf = numbers; return d; }()},
      {"xml", KOVQVMSG_XML, 4, 1, [] { kovqvLocalData d{}; d.buf = "<a/>"; return d; }()},
      {"t254", KOVQVMSG_TYPE254, 0, 1, [] { kovqvLocalData d{}; d.u32 = 254; return d; }()},
      {"t255", KOVQVMSG_TYPE255, 0, 1, [] { kovqvLocalData d{}; d.u32 = 255; return d; }()},
      {nullptr, KOVQVMSG_I32, 0, 1, [] { kovqvLocalData d{}; d.i32 = 7; return d; }()},  // no name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name != nullptr ? row.name : "(no name)");
    kovqvMsg* source = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&source));
    kovqvMsgField field{};
    field.name = row.name;
    field.type = row.type;
    field.size = row.size;
    field.count = row.count;
    field.data = row.data;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddField(source, &field));
    // A field behind the one under test makes a wrong length visible: if too much or too little
    // were copied, this one would be lost or shifted too.
    kovqvMsg_AddStringEx(source, "after", "end", 0);

    MTree tree(M_YXQV_MESSAGE_FORMAT);
    // The tree borrows the source, so it must not be read once the source is destroyed at the end
    // of the round.
    tree.use_kovqvMsg("source", source, 0);
    MTree copy(M_YXQV_MESSAGE_FORMAT);
    std::unique_ptr<MTreeEnumerator> walk(tree.newEnumerator());
    for (MNode* node = walk->next(); node != nullptr; node = walk->next()) copy.append(*node);
    // Equal bytes cover what the text form may not show, such as the exact type code of a field,
    // its size or a missing name.
    EXPECT_EQ(imageOf(source), imageOf(copy.to_kovqvMsg()));
    EXPECT_EQ(str(tree.toString()), str(copy.toString()));
    kovqvMsg_Destroy(source);
  }
  kovqvMsg_Destroy(nested);

  // A type code the bus layer does not know adds nothing and answers its invalid-field status.
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  kovqvLocalData value{};
  value.u32 = 1;
  EXPECT_EQ(KOVQV_INVALID_FIELD, tree.appendHelper("odd", 200, value, 4, 0));
  EXPECT_EQ(0u, fieldCount(tree.to_kovqvMsg()));
}

// ---- Typed appends and reads ------------------------------------------------------------------

TEST(MTree, PlainValuesRoundTrip) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("s16", static_cast<short>(-2));
  tree.append("i32", -3);
  tree.append("i64", -4LL);
  tree.append("u16", static_cast<unsigned short>(5));
  tree.append("u32", 6u);
  tree.append("u64", 7ULL);
  tree.append("f32", 1.5f);
  tree.append("f64", 2.25);
  tree.append("str", MBasicString("mb"));
  tree.append("cstr", "c");
  // The explicit length of 3 carries the zero byte in the middle. Taken as a C string, the value
  // would end after "a".
  tree.append("bin", "a\0b", 3);
  short s16 = 0;
  int i32 = 0;
  long long i64 = 0;
  unsigned short u16 = 0;
  unsigned u32 = 0;
  unsigned long long u64 = 0;
  float f32 = 0;
  double f64 = 0;
  MBasicString text;
  char* bytes = nullptr;
  int length = 0;
  EXPECT_TRUE(tree.get("s16", s16) && s16 == -2);
  EXPECT_TRUE(tree.get("i32", i32) && i32 == -3);
  EXPECT_TRUE(tree.get("i64", i64) && i64 == -4);
  EXPECT_TRUE(tree.get("u16", u16) && u16 == 5);
  EXPECT_TRUE(tree.get("u32", u32) && u32 == 6);
  EXPECT_TRUE(tree.get("u64", u64) && u64 == 7);
  EXPECT_TRUE(tree.get("f32", f32) && f32 == 1.5f);
  EXPECT_TRUE(tree.get("f64", f64) && f64 == 2.25);
  EXPECT_TRUE(tree.get("str", text) && text == "mb");
  EXPECT_TRUE(tree.get("cstr", text) && text == "c");
  ASSERT_TRUE(tree.get("bin", bytes, length));
  EXPECT_EQ(std::string("a\0b", 3), std::string(bytes, static_cast<size_t>(length)));
  EXPECT_EQ(11u, fieldCount(tree.to_kovqvMsg()));
}

TEST(MTree, AbsentFieldsReadFalseAndLeaveTargetsAlone) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("n", 5);
  int i = 9;
  double d = 9;
  MBasicString text("kept");
  // Both opaque targets start with values that look valid. When the field is absent, length is set
  // to 0, unlike the other targets here, which keep what they had.
  char* bytes = reinterpret_cast<char*>(&i);
  int length = 4;
  MNode node("node", M_STRING, 0, "kept");
  MTree target(M_QV_MESSAGE_FORMAT);
  target.append("mine", 1);
  EXPECT_FALSE(tree.get("x", i));
  EXPECT_FALSE(tree.get("x", d));
  EXPECT_FALSE(tree.get("x", text));
  EXPECT_FALSE(tree.get("x", bytes, length));
  EXPECT_FALSE(tree.get("x", node));
  EXPECT_FALSE(tree.get("x", target));
  EXPECT_FALSE(tree.get("n", target));  // an integer is not a nested message
  // The cast chooses the read into a plain node. It is refused because a tree body stands behind
  // the reference, and the tree keeps its own field.
  EXPECT_FALSE(tree.get("n", *static_cast<MNode*>(&target)));  // a tree is not a field body
  EXPECT_EQ(9, i);
  EXPECT_EQ("kept", str(text));
  EXPECT_EQ(0, length);
  EXPECT_EQ("kept", std::string(static_cast<const char*>(node.getData())));
  EXPECT_EQ("{ {mine, M_INT, 1 } }", str(target.toString()));

  EXPECT_TRUE(tree.get("n", node));
  // A successful read takes over the field's name along with its value, so "node" becomes "n".
  EXPECT_EQ("n", str(node.getName()));
  EXPECT_EQ(M_INT, node.getType());
}

TEST(MTree, ReadingANestedTreeIntoItself) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  tree.append("sub", sub);
  tree.append("y", 2);
  // The source is part of the message being replaced, so it must be secured before the old content
  // goes. The field "y" is lost, and the name "sub" ends up on the tree's field part.
  EXPECT_TRUE(tree.get("sub", tree));
  EXPECT_EQ("sub", str(static_cast<MQvTreeImpl*>(tree.getTreeImpl())->fieldPart()->getName()));
  EXPECT_EQ("{ {x, M_INT, 1 } }", str(tree.toString()));
}

TEST(MTree, DescribedValues) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  const double real = 0.1;
  const float single = 0.5f;
  const unsigned char two = 2;
  const unsigned short port = 8080;
  const int three = 3;
  tree.append("r8", M_REAL, 8, &real);
  // For M_REAL the size chooses the stored type: 4 bytes become a 32-bit float field, while the
  // 8-byte value above comes back as the exact double.
  tree.append("r4", M_REAL, 4, &single);
  // The byte 2 is stored as 0, so a nonzero byte is not enough to make a true boolean.
  tree.append("b", M_BOOLEAN, 1, &two);
  tree.append("bad", M_BADDATA, 4, &three);
  // The type here is the bus layer's own code, cast to MDataType. The port reads back as 8080, so
  // a caller passes and receives it in the same byte order.
  tree.appendFast("port", static_cast<MDataType>(KOVQVMSG_IPPORT16), 2, &port);
  double r8 = 0;
  EXPECT_TRUE(tree.get("r8", r8));
  EXPECT_EQ(real, r8);
  kovqvMsgField field;
  ASSERT_TRUE(tree.get("r4", &field));
  EXPECT_EQ(KOVQVMSG_F32, field.type);
  ASSERT_TRUE(tree.get("b", &field));
  EXPECT_EQ(0u, field.data.boolean);
  EXPECT_FALSE(tree.get("bad", &field));
  uint16_t storedPort = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetIPPort16Ex(tree.to_kovqvMsg(), "port", &storedPort, 0));
  EXPECT_EQ(8080, storedPort);

  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  kovqvMsg* nested = sub.to_kovqvMsg();
  // For M_TREE the data argument is the address of a message pointer, not the message itself, and
  // a size of 0 is accepted.
  tree.append("t", M_TREE, 0, &nested);
  // Five of the six values were stored: r8, r4, b, port and t. The M_BADDATA append added nothing
  // and raised nothing.
  EXPECT_EQ(5u, fieldCount(tree.to_kovqvMsg()));

  const MException size = raisedBy([&] { tree.append("i", M_INT, 3, &three); });
  EXPECT_STREQ(M_ERR_DATA_BAD_SIZE, size.getErrorCode().c_str());
  for (MDataType type : {M_INT, M_TREE}) {
    const MException null = raisedBy([&] { tree.append("i", type, 4, nullptr); });
    EXPECT_EQ("NULL parameter passed: Data", description(null));
  }
  // The count is unchanged, so the wrong size and the null data were both refused before any field
  // was added.
  EXPECT_EQ(5u, fieldCount(tree.to_kovqvMsg()));
}

TEST(MTree, NodeTreeAndOpaqueAppendChecks) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // A length of 0 or below raises the same error as a null buffer, although the pointer is valid,
  // so an empty opaque value cannot be appended this way.
  for (int length : {0, -1}) {
    const MException e = raisedBy([&] { tree.append("o", "abc", length); });
    EXPECT_STREQ("YXSDKC-0079", e.getErrorCode().c_str());
    EXPECT_EQ("NULL parameter passed: buffer", description(e));
  }
  EXPECT_EQ("NULL parameter passed: buffer", description(raisedBy([&] { tree.append("o", nullptr, 3); })));

  MNode empty;
  EXPECT_EQ("NULL parameter passed: refMNode contains no data",
            description(raisedBy([&] { tree.append("e", empty); })));
  // The same empty node is reported differently depending on the overload: with a name given, it
  // is a null parameter; without one, it is an empty-node error with its own code.
  const MException unnamed = raisedBy([&] { tree.append(empty); });
  EXPECT_STREQ(M_ERR_DATA_EMPTY_NODE_PARAMETER, unnamed.getErrorCode().c_str());
  EXPECT_EQ("Empty node supplied as parameter", description(unnamed));

  MNode node("own", M_STRING, 0, "v");
  // A name given in the call wins over the node's own, so the same node is stored first as "given"
  // and then as "own".
  tree.append("given", node);
  tree.append(node);
  MTree xml(M_XMLQV_MESSAGE_FORMAT);
  xml.setTextBody("<a/>", 0);
  tree.append("xml", xml);  // an XML text tree adds nothing
  tree.appendFast("xml", xml);
  EXPECT_EQ("{ {given, M_STRING, \"v\" } {own, M_STRING, \"v\" } }", str(tree.toString()));
}

// ---- Text form --------------------------------------------------------------------------------

TEST(MTree, TreeText) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ("{ }", str(tree.toString()));
  tree.append("a", 1);
  tree.append("b", 2);
  EXPECT_EQ("{ {a, M_INT, 1 } {b, M_INT, 2 } }", str(tree.toString()));
  EXPECT_EQ("{ {a, M_INT, 1 } {b, M_INT, 2 } }\n", stdoutOf([&] { tree.print(); }));

  MNode node("n", M_STRING, 0, "v");
  tree.setProperty("p", &node);
  // Properties come first, in a block of their own before the fields, each with its name and the
  // text form of its node.
  EXPECT_EQ("{ { MTREE_PROPERTIES, {PROPERTY=p, NODE={n, M_STRING, \"v\" } }}{a, M_INT, 1 } {b, M_INT, 2 } }",
            str(tree.toString()));
  tree.destroyPropertyMapContents();
  // Clearing the contents leaves the map itself in place, so the block still appears, now empty. A
  // tree that never had a property prints no such block.
  EXPECT_EQ("{ { MTREE_PROPERTIES, }{a, M_INT, 1 } {b, M_INT, 2 } }", str(tree.toString()));

  MTree xml(M_XMLQV_MESSAGE_FORMAT);
  // An XML tree is printed from its text body, so without one toString raises the bus layer's "not
  // found" instead of giving an empty form.
  const MException e = raisedBy([&] { xml.toString(); });
  EXPECT_STREQ("YXSDKC-0073", e.getErrorCode().c_str());
  EXPECT_EQ("QV Error:Not found", description(e));
  xml.setTextBody("<a/>", 0);
  EXPECT_EQ("{ M_TREE, \"<a/>\" }", str(xml.toString()));
}

TEST(MTree, WalkMsgListsTheFields) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ("Msg contains 0 MsgFields\n", stdoutOf([&] { tree.WalkMsg(tree.to_kovqvMsg()); }));
  MTree sub(M_QV_MESSAGE_FORMAT);
  sub.append("x", 1);
  sub.append("y", 2);
  tree.append("s", "v");
  tree.append("sub", sub);
  // Two top-level fields are listed with index, name and the bus layer's type code, 8 for the
  // string and 1 for the nested message. The nested message adds only a line with its field count;
  // x and y are not listed.
  EXPECT_EQ(
      "Msg contains 2 MsgFields\n"
      "   Index: 0 Name is: s Type is: 8\n"
      "   Index: 1 Name is: sub Type is: 1\n"
      "   SubMsg contains 2 MsgFields\n",
      stdoutOf([&] { tree.WalkMsg(tree.to_kovqvMsg()); }));
}

}  // namespace
