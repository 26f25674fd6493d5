/*
 * Checks the node record of the repository cache: its defaults, the two ways of copying it, its
 * list of children and its text form. Most tests build nodes on the stack or take a locked one
 * with a single data pair from objectWithData, then look at the fields directly. Copying by clone
 * makes a new record, while set overwrites an existing one that keeps its place in the tree. The
 * last test deletes an object through the public node interface.
 */
#include "repo/Data.h"
#include "repo/KovRepoNode.h"
#include "repo/Node.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {


std::unique_ptr<Node> objectWithData(int id, const char* name) {
  std::unique_ptr<Node> node(new Node(id, name, -1, "joe", 1000));
  node->data = new Data;
  node->data->append(MBasicString("k"), KovRepoStringData("v"));
  return node;
}

TEST(NodeTest, ConstructionAndAccessors) {
  Node root;
  EXPECT_TRUE(root.isDirectory());
  // The root, a directory, counts as loaded without being given data; the object below does not
  // until it has some.
  EXPECT_TRUE(root.isDataLoaded());
  EXPECT_TRUE(root.isValid());
  EXPECT_EQ("", str(root.getLocker()));
  // This compares addresses, not text: a node without a name must return the shared empty string
  // itself.
  EXPECT_EQ(Node::emptyChStr, root.getNodeNameStr());
  EXPECT_EQ(1, root.getClassId());
  EXPECT_STREQ("Node", root.getClassName());

  Node fresh(5, "obj", -2, "", 0);
  // An empty locker is stored as null, and getLocker turns it back into an empty text.
  EXPECT_EQ(nullptr, fresh.locker);
  EXPECT_EQ("", str(fresh.getLocker()));
  EXPECT_FALSE(fresh.isDirectory());
  EXPECT_FALSE(fresh.isDataLoaded());
  EXPECT_STREQ("obj", fresh.getNodeNameStr());
  EXPECT_EQ(-2, fresh.parentId);

  ASSERT_NE(nullptr, Node::unAuthNode);
  EXPECT_EQ(2147483647, Node::unAuthNode->id);
  EXPECT_FALSE(Node::unAuthNode->isDirectory());
  EXPECT_EQ(nullptr, Node::unAuthNode->data);
  EXPECT_EQ("nobody", str(Node::unAuthNode->getLocker()));
  EXPECT_STREQ("|NodeUnAuthorizedTosee", Node::unAuthNode->getNodeNameStr());
}

TEST(NodeTest, ClonesAreFreshPlainRecords) {
  std::unique_ptr<Node> source = objectWithData(7, "o");
  source->deleted = 1;
  source->mark = 1;
  source->inCache = 1;
  std::unique_ptr<Node> bare(source->clone(false));
  EXPECT_EQ(7, bare->id);
  EXPECT_EQ("joe", str(bare->getLocker()));
  EXPECT_EQ(1000, bare->lastModified);
  EXPECT_FALSE(bare->isDataLoaded());
  // The three flags set on the source must all be cleared in the clone.
  EXPECT_EQ(0, bare->deleted + bare->mark + bare->inCache);
  std::unique_ptr<Node> full(source->clone(true));
  ASSERT_NE(nullptr, full->data);
  EXPECT_NE(source->data, full->data);
  // Changing the clone's value and reading the source's shows that the data was copied deeply.
  full->data->replaceValue(MBasicString("k"), KovRepoStringData("changed"));
  EXPECT_EQ("v", str(source->data->getValue(MBasicString("k"))->getData()->toString()));
  EXPECT_TRUE(full->getNodeName() == source->getNodeName());
}

TEST(NodeTest, SetCopiesContentButKeepsIdentity) {
  std::unique_ptr<Node> source = objectWithData(7, "src");
  Node target(9, "tgt", 0, "", 0);
  Node child(10, "c", 9, "", 0);
  target.addChild(&child);
  target.mark = 1;
  // With 0 as the last argument the data is copied too; with 1, as further down, the target ends
  // up without data.
  target.set(source.get(), 1, 0);
  EXPECT_EQ(9, target.id);
  EXPECT_EQ(1u, target.getChildren()->size());
  EXPECT_EQ(1, target.mark);
  EXPECT_STREQ("src", target.getNodeNameStr());
  EXPECT_EQ(-1, target.parentId);
  EXPECT_EQ("joe", str(target.getLocker()));
  EXPECT_EQ(1000, target.lastModified);
  ASSERT_NE(nullptr, target.data);
  EXPECT_NE(source->data, target.data);

  // Setting a node from itself must do nothing, or the 1 would drop its own data.
  target.set(&target, 1, 1);
  EXPECT_NE(nullptr, target.data);
  target.set(source.get(), 1, 1);
  EXPECT_EQ(nullptr, target.data);
  Node unlocked(3, "u", 0, "", 0);
  target.set(&unlocked, 1, 0);
  EXPECT_EQ(nullptr, target.locker);
  // A null source leaves the node as it was, still named "u".
  target.set(nullptr, 1, 0);
  EXPECT_STREQ("u", target.getNodeNameStr());
}

TEST(NodeTest, ChildrenAreListedByIdAndInvalidOnesRefused) {
  Node dir(-1, "d", 0, "", 0);
  Node a(1, "a", -1, "", 0), sameId(1, "other", -1, "", 0), b(2, "b", -1, "", 0);
  dir.addChild(&a);
  dir.addChild(&a);
  dir.addChild(&b);
  dir.addChild(nullptr);
  // Three entries: a twice and b once. Null is ignored, but a repeated child is not.
  EXPECT_EQ(3u, dir.getChildren()->size());
  // Removal goes by id and not by address: another node with id 1 takes out one of the two entries
  // for a and leaves the other.
  dir.removeChild(&sameId);
  ASSERT_EQ(2u, dir.getChildren()->size());
  EXPECT_EQ(&a, (*dir.getChildren())[0]);
  dir.removeChild(nullptr);
  Node(0, "", 0, "", 0).removeChild(&a);  // no list: nothing happens

  Node gone(3, "gone", -1, "", 0);
  gone.setValid(0);
  try {
    dir.addChild(&gone);
    ADD_FAILURE() << "no exception";
  } catch (const NotAllowedException& e) {
    EXPECT_EQ("Invalid child kovcr:gone", str(e.getMessage()));
  }
  EXPECT_EQ(2u, dir.getChildren()->size());

  dir.deleted = 1;
  Node late(4, "late", -1, "", 0);
  dir.addChild(&late);
  // A child added under a deleted directory becomes deleted itself.
  EXPECT_EQ(1, late.deleted);
}

TEST(NodeTest, TextFormSpansTwoLines) {
  Node plain(12, "n", -3, "", 0);
  const std::string text = str(plain.toString());
  EXPECT_EQ(0u, text.find("Node(id=12 parent=-3 name=n locker= lastMod="));
  const size_t lastMod = text.find(" lastMod=") + 9;
  // The time takes 24 characters and ends with its own newline, the shape ctime gives; that
  // newline splits the text in two.
  EXPECT_EQ('\n', text[lastMod + 24]);
  EXPECT_EQ(" deleted=false valid=true data=null)", text.substr(lastMod + 25));
  std::unique_ptr<Node> withData = objectWithData(1, "o");
  withData->deleted = 1;
  const std::string dataText = str(withData->toString());
  EXPECT_NE(std::string::npos, dataText.find(" locker=joe lastMod="));
  EXPECT_EQ(" deleted=true valid=true data=)", dataText.substr(dataText.find('\n') + 1));
  // Cut after 41 characters, just before the time, whose text depends on the time zone.
  EXPECT_EQ("Node(id=0 parent=0 name= locker= lastMod=", str(Node().toString()).substr(0, 41));
}

TEST(NodeTest, ThePublicNodeInterfaceDeletesThroughItsBase) {
  // The flag lives outside the probe, because it is read after the object is gone.
  struct Probe : KovRepoNode {
    explicit Probe(bool* gone) : m_gone(gone) {}
    ~Probe() override { *m_gone = true; }
    MGlobalName getName() override { return MGlobalName(); }
    const char* getRelativeName() override { return ""; }
    int getLastModified() override { return 0; }
    void renameNode(const MGlobalName&) override {}
    void deleteNode() override {}
    bool isLockedByOwningClient() override { return false; }
    bool isDir() override { return false; }
    bool isDeleted() override { return false; }
    MList<KovRepoNode*>* getReferencingNodes() override { return nullptr; }
    MList<MGlobalName>* validateReferences() override { return nullptr; }
    KovRepoNode* clone() override { return nullptr; }
    bool* m_gone;
  };
  bool gone = false;
  KovRepoNode* node = new Probe(&gone);
  delete node;
  EXPECT_TRUE(gone);
}

}  // namespace
