/*
 * Checks the node handles, directory walks and node iterator on top of a CacheClient whose cache
 * the tests fill by hand. HandleTest builds one small tree, and its tests reach a record's public
 * handle through MRepoNodeImpl::publicOf, then read, change, delete-mark or clone it. Walks report
 * to a Recorder, which turns the callbacks into one string to compare. Several tests finish by
 * expecting client.depth to be 0, also after operations that threw. NodeIterTest needs no tree and
 * builds its own list of records.
 */
#include "repo/KovRepoAssoc.h"
#include "repo/model/MRepoNodeImpl.h"

#include "CacheClient.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A null type still yields a Data, only without a resourceType entry. That differs from object c,
// which is given no Data at all.
Data* typed(const char* resourceType) {
  Data* d = new Data();
  if (resourceType != nullptr) d->append("resourceType", KovRepoStringData(resourceType));
  return d;
}

// /top (-1) holding /top/sub (-2) with objects s1 (5) and s2 (6), then objects
// a (3, type x.Y), b (4, type xY) and c (7, no data), and the empty /top/other (-3).
class HandleTest : public ::testing::Test {
 protected:
  // The last number passed to dir and obj is the parent's id, so s1 and s2 hang under sub through
  // -2. Directories have negative ids and objects positive ones.
  void SetUp() override {
    top = client.dir(-1, "top", 0);
    client.cache.add(top);
    client.cache.add(client.dir(-2, "sub", -1));
    client.cache.add(client.dir(-3, "other", -1));
    client.cache.add(client.obj(3, "a", -1, typed("x.Y")));
    client.cache.add(client.obj(4, "b", -1, typed("xY")));
    client.cache.add(client.obj(5, "s1", -2, typed("Y")));
    client.cache.add(client.obj(6, "s2", -2, typed(nullptr)));
    client.cache.add(client.obj(7, "c", -1));
  }
  // The cast is unchecked, so the id must belong to an object; a directory id would give a wrongly
  // typed pointer.
  MRepoObj* object(int id) { return static_cast<MRepoObj*>(MRepoNodeImpl::publicOf(client.cache.get(id, 0))); }
  CacheClient client;
  MRepoDir* top;
};

struct Recorder : KovRepoObjectFactory {
  explicit Recorder(std::string stopAt = "", std::string skipAt = "") : stopAt(stopAt), skipAt(skipAt) {}
  void startWalk() override { seen += "<"; }
  int visitNode(KovRepoNode* node) override {
    const std::string n = node->getRelativeName();
    // Recorded before the stop and skip checks, so the node that stops the walk or has its
    // children skipped still shows up in the string.
    seen += n + " ";
    if (n == stopAt) return STOP;
    if (n == skipAt) return SKIP_CHILDREN;
    return 0;
  }
  void endWalk() override { seen += ">"; }
  std::string stopAt, skipAt, seen;
};

}  // namespace

TEST_F(HandleTest, WalkCodesStopOrSkipAndTheWalkAlwaysEndsOnce) {
  Recorder all;
  top->getChildObjects(1, 0, &all);
  // Highest ids first, each directory directly followed by its subtree.
  EXPECT_EQ(all.seen, "<c b a sub s2 s1 other >");
  // Skipping at sub drops s2 and s1 but not its sibling other, which is still visited.
  Recorder skip("", "sub");
  top->getChildObjects(1, 0, &skip);
  EXPECT_EQ(skip.seen, "<c b a sub other >");
  // Stopping at b leaves out a and everything after it, yet the closing ">" shows that endWalk is
  // still called.
  Recorder stop("b");
  top->getChildObjects(1, 0, &stop);
  EXPECT_EQ(stop.seen, "<c b >");
  // Directory -3 has no children: the start and end callbacks come even when there is nothing to
  // visit.
  Recorder empty;
  static_cast<MRepoDir*>(MRepoNodeImpl::publicOf(client.cache.get(-3, 0)))->getChildObjects(1, 0, &empty);
  EXPECT_EQ(empty.seen, "<>");
  EXPECT_EQ(client.depth, 0);
  const int before = client.maxDepth;
  top->getChildObjects(1, 0, static_cast<KovRepoObjectFactory*>(nullptr));
  EXPECT_EQ(client.maxDepth, before);  // a null factory touches nothing
}

// Asking for "Y" finds a (x.Y) and s1 (Y) but not b (xY), so the ending has to begin at a dot or
// be the whole type. s1 lies in sub, which shows that the search goes below the directory itself.
// s2 has no type and c no data, and neither is listed.
TEST_F(HandleTest, DirContentsListObjectsWhoseTypeEndsInTheRequestedOne) {
  std::unique_ptr<KovRepoAssoc> found(top->getDirContents("Y"));
  ASSERT_EQ(found->getCount(), 2);
  EXPECT_EQ(str(*found->getNth(0)->getValue().assoc->get(MBasicString("__ObjectName"))->text), "a");
  EXPECT_EQ(str(*found->getNth(1)->getValue().assoc->get(MBasicString("__ObjectName"))->text), "s1");
  EXPECT_EQ(str(found->getNth(1)->getName()), "Y");
  EXPECT_EQ(client.depth, 0);
}

TEST_F(HandleTest, GuardedOperationsRefuseDeletedNodes) {
  MRepoObj* a = object(3);
  EXPECT_FALSE(a->isLockedByOwningClient());
  // Setting a value also takes the lock and counts as one change on the client; no separate lock
  // call is needed.
  a->setDataValue("k", KovRepoAssocValue(MBasicString("v")));
  EXPECT_TRUE(a->isLockedByOwningClient());
  EXPECT_EQ(client.changed, 1);
  std::unique_ptr<KovRepoAssocValue> v(a->getDataValue("k"));
  EXPECT_EQ(str(*v->text), "v");

  // The flag is set directly on the record, so the checks below depend on it alone and not on a
  // delete operation. Name lookups keep working and the referencing nodes come back as null, while
  // reading or setting data, deleting and renaming throw.
  a->deleted = 1;
  EXPECT_TRUE(a->isDeleted());
  EXPECT_EQ(a->getReferencingNodes(), nullptr);
  EXPECT_EQ(str(a->getName().getPath()), "/top/a");
  EXPECT_STREQ(a->getRelativeName(), "a");
  const std::string refused = "OperationFailedException: operation illegal on deleted node";
  // The delete frees the list in case getData returns instead of throwing.
  EXPECT_EQ(repoFailure([&] { delete a->getData(); }), refused);
  EXPECT_EQ(repoFailure([&] { a->setData(KovRepoAssoc()); }), refused);
  EXPECT_EQ(repoFailure([&] { a->deleteNode(); }), refused);
  EXPECT_EQ(repoFailure([&] { a->renameNode(MGlobalName(MBasicString("/x"))); }), refused);
  EXPECT_EQ(client.depth, 0);
  // Another user's deletion is not this client's.
  client.user = "u2";
  EXPECT_FALSE(a->isDeleted());
  client.user = "";
  // The node is still marked deleted, and the lock that setDataValue took earlier is no longer
  // reported.
  EXPECT_FALSE(a->isLockedByOwningClient());
}

TEST_F(HandleTest, SettingAValueNeedsDataAndLeavesTheNodeUnlockedOtherwise) {
  MRepoObj* c = object(7);
  // c has no data, so the single value is refused, and the failed call must leave neither a lock
  // nor an empty list behind.
  EXPECT_EQ(repoFailure([&] { c->setDataValue("k", KovRepoAssocValue(MBasicString("v"))); }),
            "OperationFailedException: Object must have existing data");
  EXPECT_FALSE(c->isLockedByOwningClient());
  EXPECT_EQ(c->getData(), nullptr);
  KovRepoAssoc list;
  list.append(MBasicString("ref"), MGlobalName(MBasicString("/top/a")));
  // Unlike setDataValue, setData works on an object without data. The stored reference can then be
  // followed backwards: /top/a, object 3, reports c as its one referrer.
  c->setData(list);
  EXPECT_TRUE(c->isLockedByOwningClient());
  std::unique_ptr<MList<KovRepoNode*>> referring(object(3)->getReferencingNodes());
  ASSERT_EQ(referring->size(), 1u);
  EXPECT_EQ(*referring->begin(), static_cast<KovRepoNode*>(c));
  // A list that does not convert changes nothing.
  KovRepoAssoc bad;
  bad.append(MBasicString("ref"), MGlobalName(MBasicString("/nowhere")));
  EXPECT_EQ(repoFailure([&] { c->setData(bad); }),
            "NodeRefNotFoundException: invalid reference to nonexistent node kovcr:/nowhere");
  // The earlier reference to /top/a survives because the failing name is found before the old data
  // is replaced.
  std::unique_ptr<KovRepoAssoc> kept(c->getData());
  EXPECT_EQ(str(kept->get(MBasicString("ref"))->name->getPath()), "/top/a");
}

TEST_F(HandleTest, ClonesAreDetachedCopies) {
  // The copy is taken before the original changes, so it must keep x.Y afterwards; shared data
  // would show "changed".
  std::unique_ptr<KovRepoNode> copy(object(3)->clone());
  MRepoObj* a = object(3);
  a->setDataValue("resourceType", KovRepoAssocValue(MBasicString("changed")));
  std::unique_ptr<KovRepoAssoc> copied(static_cast<MRepoObj*>(copy.get())->getData());
  EXPECT_EQ(str(*copied->get(MBasicString("resourceType"))->text), "x.Y");
  std::unique_ptr<KovRepoNode> dirCopy(top->clone());
  EXPECT_TRUE(dirCopy->isDir());
  // A directory's copy is not marked complete and its record carries no data.
  EXPECT_FALSE(static_cast<MRepoDir*>(dirCopy.get())->getComplete());
  EXPECT_EQ(MRepoNodeImpl::recordOf(dirCopy.get())->data, nullptr);
}

TEST(NodeIterTest, PlainDeletedRecordsAreNeverHandedOut) {
  CacheClient client;
  // A null list behaves like an empty one, and the static destroy accepts a null iterator.
  EXPECT_FALSE(KovRepoNodeIter(nullptr).hasNext());
  EXPECT_EQ(KovRepoNodeIter(nullptr).next(), nullptr);
  KovRepoNodeIter::destroy(static_cast<KovRepoNodeIter*>(nullptr));

  std::unique_ptr<MRepoObj> one(client.obj(1, "one", 0));
  std::unique_ptr<MRepoObj> two(client.obj(2, "two", 0));
  std::unique_ptr<Node> gone1(new Node(8, "g", 0, "", 1));
  std::unique_ptr<Node> gone2(new Node(9, "g", 0, "", 1));
  std::unique_ptr<Node> gone3(new Node(10, "g", 0, "", 1));
  gone1->deleted = gone2->deleted = gone3->deleted = 1;
  two->deleted = 1;  // a handle is handed out even when deleted
  // Deleted plain records stand before, between and after the two handles. The last one matters
  // for hasNext, which must look past gone3 and answer false instead of promising an element that
  // next cannot give.
  MList<Node*>* list = new MList<Node*>();
  list->append(gone1.get());
  list->append(one.get());
  list->append(gone2.get());
  list->append(two.get());
  list->append(gone3.get());
  KovRepoNodeIter* iter = new KovRepoNodeIter(list);
  EXPECT_EQ(iter->next(), static_cast<KovRepoNode*>(one.get()));
  EXPECT_TRUE(iter->hasNext());
  EXPECT_EQ(iter->next(), static_cast<KovRepoNode*>(two.get()));
  EXPECT_FALSE(iter->hasNext());
  EXPECT_EQ(iter->next(), nullptr);
  // The records stay owned by the unique_ptrs above, so destroying the iterator must not delete
  // them.
  iter->destroy();
}
