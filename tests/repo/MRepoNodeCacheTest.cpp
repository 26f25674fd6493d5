#include "repo/MRepoNodeCache.h"

#include "CacheClient.h"
#include "CacheFixtures.h"
#include "ClientFixtures.h"
#include "RepoTestUtil.h"
#include "support/FailingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ids(const MRepoNodeCache& cache) {
  std::string out;
  for (int i = 0; i < cache.size(); ++i) out += (i ? "," : "") + std::to_string(cache.getByIndex(i)->id);
  return out;
}

MGlobalName name(const char* text) { return MGlobalName(MBasicString(text)); }

}  // namespace

TEST(MRepoNodeCacheTest, ANewCacheHoldsItsRootOnly) {
  MRepoNodeCache cache;
  EXPECT_EQ(cache.size(), 1);
  EXPECT_TRUE(cache.isEmpty());
  EXPECT_EQ(cache.minNodeId(), 0);
  EXPECT_EQ(cache.maxNodeId(), 0);
  EXPECT_EQ(cache.get(0, 1), cache.getTop());
  EXPECT_EQ(cache.get(name("/")), nullptr);
  EXPECT_EQ(str(cache.toString()), "<cache " + std::to_string(cache.getCacheId()) + ">");
  EXPECT_EQ(str(cache.formPathString(cache.getTop())), "/");
}

TEST(MRepoNodeCacheTest, RecordsStayInIdOrderAroundTheRoot) {
  MRepoNodeCache cache;
  for (int id : {-1, -2, 5, 3}) cache.add(rec(id, ("n" + std::to_string(id)).c_str(), 0));
  EXPECT_EQ(ids(cache), "-2,-1,0,3,5");
  EXPECT_EQ(cache.getZeroIndex(), 2);
  EXPECT_EQ(cache.get(3, 1)->id, 3);
  EXPECT_EQ(cache.get(-2, 1)->id, -2);
  EXPECT_EQ(cache.get(4, 1), nullptr);
  EXPECT_EQ(cache.minNodeId(), -2);
  EXPECT_EQ(cache.maxNodeId(), 5);
  cache.remove(-1);
  cache.remove(99);
  EXPECT_EQ(ids(cache), "-2,0,3,5");
  EXPECT_EQ(cache.getZeroIndex(), 1);
  EXPECT_EQ(cache.get(-1, 0), nullptr);
}

// Ids are found by where they should sit when ids run densely; gaps, and an id held
// twice (added again, or twice in one batch), must not make any id go missing.
TEST(MRepoNodeCacheTest, IdsAreFoundAcrossGapsAndRepeatedIds) {
  const std::vector<int> held = {-40, -7, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 40, 41, 42, 100, 1000, 1001};
  auto check = [](const MRepoNodeCache& cache, const std::vector<int>& present) {
    for (int id = -45; id <= 1005; ++id) {
      const bool expected = id == 0 || std::find(present.begin(), present.end(), id) != present.end();
      const Node* r = cache.get(id, 0);
      ASSERT_EQ(expected, r != nullptr) << "id " << id;
      if (r != nullptr) {
        ASSERT_EQ(id, r->id);
      }
    }
  };
  MRepoNodeCache cache;
  MList<Node*> batch;
  for (int id : held) batch.append(rec(id, ("n" + std::to_string(id)).c_str(), 0));
  cache.add(batch);
  check(cache, held);
  // One id again inside the dense run, and a batch holding another id twice.
  cache.add(rec(5, "again", 0));
  MList<Node*> twice;
  for (int k = 0; k < 20; ++k) twice.append(rec(k < 2 ? 41 : 2000 + k, "t", 0));
  cache.add(twice);
  std::vector<int> now = held;
  for (int k = 2; k < 20; ++k) now.push_back(2000 + k);
  check(cache, now);
  EXPECT_EQ(cache.get(2019, 0)->id, 2019);
  EXPECT_EQ(cache.get(1001, 0)->id, 1001);
}

// A cache holding its root alone takes a large batch straight around the root, in any
// order it comes; an id given twice, or a record of the root's id, must still leave every
// id found and the root ahead of the records of its id.
TEST(MRepoNodeCacheTest, AFreshCacheTakesABatchInAnyOrderAroundItsRoot) {
  struct Case {
    const char* order;
    int repeated;  // an id given twice, 0 for none
    bool withZero;
  };
  const Case cases[] = {{"descending", 0, false}, {"ascending", 0, false}, {"shuffled", 0, false},
                        {"descending", 7, false}, {"ascending", -3, false}, {"shuffled", 12, false},
                        {"descending", 0, true},  {"shuffled", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " repeated " + std::to_string(c.repeated) + (c.withZero ? " with 0" : ""));
    std::vector<int> given;
    for (int id = 30; id >= 1; --id) given.push_back(id);
    for (int id = -1; id >= -5; --id) given.push_back(id);
    if (c.repeated != 0) given.insert(given.begin() + 10, c.repeated);
    if (c.withZero) given.insert(given.begin() + 4, 0);
    if (std::string(c.order) == "ascending") std::reverse(given.begin(), given.end());
    if (std::string(c.order) == "shuffled") std::shuffle(given.begin(), given.end(), std::mt19937(7));
    MRepoNodeCache cache;
    Node* root = cache.getTop();
    std::vector<Node*> batch;
    for (int id : given) batch.push_back(rec(id, ("n" + std::to_string(id) + "_" + std::to_string(batch.size())).c_str(), id > 0 ? -1 : 0));
    cache.add(batch);

    std::vector<int> sorted = given;
    sorted.push_back(0);
    std::sort(sorted.begin(), sorted.end());
    std::string expected;
    for (int id : sorted) expected += (expected.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(ids(cache), expected);
    const int negative = static_cast<int>(std::count_if(given.begin(), given.end(), [](int id) { return id < 0; }));
    EXPECT_EQ(cache.getZeroIndex(), negative);
    EXPECT_EQ(cache.getByIndex(negative), root);
    EXPECT_EQ(cache.get(0, 0), root);
    for (int id = -8; id <= 33; ++id) {
      const bool held = id == 0 || (id >= -5 && id <= 30);
      const Node* r = cache.get(id, 0);
      ASSERT_EQ(held, r != nullptr) << "id " << id;
      if (r != nullptr) {
        ASSERT_EQ(id, r->id);
      }
    }
    EXPECT_EQ(cache.get(-1, 0)->getChildren()->size(), 30u + (c.repeated > 0 ? 1u : 0u));
  }
}

TEST(MRepoNodeCacheTest, BulkLoadSortsOnceAndLinksChildren) {
  MRepoNodeCache cache;
  MList<Node*> many;
  for (int id = 17; id >= 1; --id) many.append(rec(id, ("o" + std::to_string(id)).c_str(), 0));
  cache.add(many);
  EXPECT_EQ(cache.size(), 18);
  EXPECT_EQ(cache.getZeroIndex(), 0);
  EXPECT_EQ(cache.getByIndex(0)->id, 0);
  for (int id = 1; id <= 16; ++id) cache.remove(id);
  EXPECT_EQ(cache.get(17, 1)->id, 17);
  EXPECT_EQ(cache.get(0, MBasicString("o17"), 0)->id, 17);

  // A small batch is ordered parents first, so its children link at once.
  MRepoNodeCache small;
  MList<Node*> batch;
  batch.append(rec(5, "o", -2));
  batch.append(rec(-2, "b", -1));
  batch.append(rec(-1, "a", 0));
  small.add(batch);
  EXPECT_EQ(small.idOf(name("/a/b/o")), 5);
}

// A whole instance comes by descending id, directories and objects together; a batch
// by ascending id too. Either is put among records already held on both sides of its
// ids, and children are listed in the order the batch gave them, whichever way it runs.
TEST(MRepoNodeCacheTest, BatchesByAscendingOrDescendingIdJoinTheRecordsAroundThem) {
  for (const bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    MRepoNodeCache cache;
    cache.add(rec(-30, "far", 0));
    cache.add(rec(500, "late", -30));
    std::vector<Node*> batch;
    for (int id = 20; id >= 1; --id) batch.push_back(rec(id, ("o" + std::to_string(id)).c_str(), id % 2 == 0 ? -1 : -2));
    batch.push_back(rec(-1, "a", 0));
    batch.push_back(rec(-2, "b", -1));
    if (!descending) std::reverse(batch.begin(), batch.end());
    batch.insert(batch.begin() + 3, nullptr);
    cache.add(batch);

    std::string expected = "-30,-2,-1,0";
    for (int id = 1; id <= 20; ++id) expected += "," + std::to_string(id);
    EXPECT_EQ(ids(cache), expected + ",500");
    EXPECT_EQ(cache.getZeroIndex(), 3);
    for (int id = -30; id <= 500; ++id) {
      const bool held = id == -30 || id == -2 || id == -1 || (id >= 0 && id <= 20) || id == 500;
      ASSERT_EQ(held, cache.get(id, 0) != nullptr) << "id " << id;
    }
    // Under /a the even objects and b, in batch order (a comes after its children in a
    // descending batch, and they are linked under it all the same).
    std::string children;
    for (Node* child : *cache.get(-1, 0)->getChildren()) children += child->getNodeNameStr() + std::string(" ");
    std::string wanted;
    for (int k = 0; k < 10; ++k) {
      const int id = descending ? 20 - 2 * k : 2 + 2 * k;
      wanted += "o" + std::to_string(id) + " ";
    }
    EXPECT_EQ(children, descending ? wanted + "b " : "b " + wanted);
    EXPECT_EQ(cache.idOf(name("/a/b/o7")), 7);
    EXPECT_EQ(cache.idOf(name("/far/late")), 500);
  }
}

TEST(MRepoNodeCacheTest, NamesResolveFromTheHighestIdDownSkippingDeletedRecords) {
  MRepoNodeCache cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(2, "x", -1));
  cache.add(rec(7, "x", -1));  // the same path: the higher id answers
  EXPECT_EQ(cache.idOf(name("/a/x")), 7);
  cache.get(7, 0)->deleted = 1;
  EXPECT_EQ(cache.idOf(name("/a/x")), 2);
  EXPECT_EQ(cache.idOf(name("/x")), 0);
  EXPECT_EQ(cache.idOf(name("/a/missing")), 0);
  EXPECT_EQ(cache.idOf(name("kovcr://elsewhere/a/x")), 2);  // the instance plays no part
  // A record whose parent is not cached is found by id only.
  cache.add(rec(9, "orphan", -50));
  EXPECT_NE(cache.get(9, 1), nullptr);
  EXPECT_EQ(cache.get(-50, MBasicString("orphan"), 0), nullptr);
  EXPECT_EQ(cache.idOf(name("/orphan")), 0);
}

TEST(MRepoNodeCacheTest, ClosestAncestorAndChildTests) {
  MRepoNodeCache cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(-2, "b", -1));
  cache.add(rec(3, "c", -2));
  EXPECT_EQ(cache.getClosest(name("/a/x/y")), cache.get(-1, 1));
  EXPECT_EQ(cache.getClosest(name("/q/b/c")), nullptr);
  EXPECT_EQ(cache.getClosest(name("/a/b/c")), nullptr);
  EXPECT_TRUE(cache.isChildOf(-1, 3));
  EXPECT_TRUE(cache.isChildOf(0, 3));
  EXPECT_FALSE(cache.isChildOf(3, 3));
  EXPECT_TRUE(cache.isImmediateChildOf(-2, 3));
  EXPECT_FALSE(cache.isImmediateChildOf(-1, 3));
  EXPECT_EQ(str(cache.formPathString(cache.get(3, 1))), "/a/b/c");
  cache.get(-2, 0)->deleted = 1;
  EXPECT_EQ(cache.get(-2, MBasicString("c"), 0), nullptr);
  EXPECT_EQ(cache.get(-1, MBasicString("b"), 1), nullptr);
}

TEST(MRepoNodeCacheTest, PathsBeyondAHundredLevels) {
  MRepoNodeCache cache;
  const int depth = 130;
  for (int i = 1; i <= depth; ++i) cache.add(rec(-i, ("d" + std::to_string(i)).c_str(), -(i - 1)));
  Node* deepest = cache.get(-depth, 1);
  MList<MBasicString> path = cache.formPath(deepest);
  ASSERT_EQ(path.size(), static_cast<unsigned int>(depth));
  EXPECT_EQ(str(path[0]), "d1");
  EXPECT_EQ(str(path[depth - 1]), "d130");
  const MGlobalName full = cache.idToGlobalName("inst", deepest);
  EXPECT_EQ(full.depth(), depth);
  EXPECT_EQ(str(full.getInstance()), "inst");
  EXPECT_EQ(cache.idOf(full), -depth);
  EXPECT_EQ(str(cache.idToGlobalName("inst", nullptr).getPath()), "/");
}

TEST(MRepoNodeCacheTest, MergeUpdatesHandlesInPlaceAndReplacesPlainRecords) {
  CacheClient client;
  MRepoNodeCache& cache = client.cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(-2, "b", 0));
  MRepoObj* handle = client.obj(5, "h", -1);
  cache.add(handle);
  cache.add(rec(6, "p", -1));

  MList<Node*> fetched;
  Node* forHandle = rec(5, "h2", -1, "u9", 50);
  forHandle->data = new Data();
  forHandle->data->append("k", KovRepoStringData("v"));
  Node* forPlain = rec(6, "p2", -1);
  fetched.append(forHandle);
  fetched.append(forPlain);
  cache.merge(fetched, 1);

  EXPECT_EQ(cache.get(5, 1), handle);
  EXPECT_EQ(str(handle->getRelativeName()), "h2");
  EXPECT_EQ(str(handle->getLocker()), "u9");
  EXPECT_EQ(handle->lastModified, 50);
  ASSERT_NE(handle->data, nullptr);
  EXPECT_EQ(forHandle->inCache, 0);
  delete forHandle;
  EXPECT_EQ(cache.get(6, 1), forPlain);
  EXPECT_EQ(forPlain->inCache, 1);
  EXPECT_EQ(cache.get(-1, MBasicString("p2"), 0), forPlain);
  EXPECT_EQ(cache.get(-1, MBasicString("p"), 0), nullptr);
}

TEST(MRepoNodeCacheTest, ANewParentInAMergeOrUpdateMovesTheNode) {
  CacheClient client;
  MRepoNodeCache& cache = client.cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(-2, "b", 0));
  cache.add(client.obj(5, "h", -1));
  cache.add(rec(6, "p", -1));

  MList<Node*> moved;
  moved.append(rec(5, "h", -2));
  moved.append(rec(6, "p", -2));
  cache.merge(moved, 1);
  delete *moved.begin();  // the handle took the content; the record stays the caller's
  EXPECT_EQ(cache.idOf(name("/b/h")), 5);
  EXPECT_EQ(cache.idOf(name("/b/p")), 6);
  EXPECT_EQ(cache.get(-1, MBasicString("h"), 0), nullptr);
  EXPECT_EQ(cache.get(-1, MBasicString("p"), 0), nullptr);
  EXPECT_EQ(cache.get(-2, MBasicString("h"), 0)->id, 5);
  EXPECT_EQ(cache.get(-2, MBasicString("p"), 0)->id, 6);

  Node* back = rec(6, "p", -1);
  cache.update(back, 1);
  EXPECT_EQ(cache.get(-1, MBasicString("p"), 0), back);
  EXPECT_EQ(cache.get(-2, MBasicString("p"), 0), nullptr);
  // A directory replaced by a newer plain record keeps its children reachable.
  cache.update(rec(-1, "a", 0, "", 9), 1);
  EXPECT_EQ(cache.idOf(name("/a/p")), 6);
}

TEST(MRepoNodeCacheTest, MergeAndCommitStampsAndUnlocksTheCommittersRecords) {
  MRepoNodeCache cache;
  cache.add(rec(-1, "d", 0, "u1", 1));
  cache.add(rec(4, "o", 0, "u1", 1));
  cache.add(rec(5, "other", 0, "u2", 1));
  MList<Node*> committed;
  committed.append(rec(-1, "d", 0, "u1", 1));
  committed.append(rec(4, "o", 0, "u1", 1));
  committed.append(rec(5, "other", 0, "u2", 1));
  committed.append(rec(8, "new", 0, "u1", 0));
  cache.mergeAndCommit(committed, 1, "u1", 777, 0, 1);
  EXPECT_EQ(str(cache.get(-1, 1)->getLocker()), "");
  EXPECT_EQ(cache.get(-1, 1)->lastModified, 777);
  EXPECT_EQ(str(cache.get(4, 1)->getLocker()), "u1");  // objects keep their lock on request
  EXPECT_EQ(cache.get(4, 1)->lastModified, 777);
  EXPECT_EQ(cache.get(8, 1)->lastModified, 777);
  EXPECT_EQ(str(cache.get(5, 1)->getLocker()), "u2");
  EXPECT_EQ(cache.get(5, 1)->lastModified, 1);
  EXPECT_FALSE(cache.isQuiescent());
}

TEST(MRepoNodeCacheTest, ClearThenAddMakesAFreshRootAndCopiesStandAlone) {
  CacheClient client;
  MRepoNodeCache& cache = client.cache;
  cache.add(rec(-1, "a", 0));
  cache.add(client.obj(3, "o", -1, new Data()));
  std::unique_ptr<MRepoNodeCache> copy(cache.clone());
  EXPECT_NE(copy->get(0, 1), cache.get(0, 1));
  EXPECT_EQ(copy->idOf(name("/a/o")), 3);
  EXPECT_EQ(copy->get(3, 1)->getClassId(), MRepoObj::classId());
  EXPECT_NE(copy->get(3, 1)->data, cache.get(3, 1)->data);

  cache.clear();
  EXPECT_EQ(cache.size(), 0);
  EXPECT_EQ(cache.get(0, 1), nullptr);
  std::ostringstream empty;
  cache.list(empty, "> ", 0);
  EXPECT_EQ(empty.str(), "> -- empty --\n");
  cache.add(rec(2, "x", 0));
  EXPECT_EQ(ids(cache), "0,2");
  EXPECT_EQ(cache.idOf(name("/x")), 2);
  EXPECT_EQ(copy->idOf(name("/a/o")), 3);
}

TEST(MRepoNodeCacheTest, ListingShowsEachRecordOverTwoLines) {
  MRepoNodeCache cache;
  cache.add(rec(4, "o", 0, "u1"));
  std::ostringstream out;
  cache.list(out, "", 1);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Dir{id=0 parent=0 name=kovcr:/ label= lock= lastMod=", 0), 0u) << text;
  EXPECT_NE(text.find("Obj{id=4 parent=0 name=kovcr:/o label=kovcr:o lock=u1 lastMod="), std::string::npos) << text;
  EXPECT_NE(text.find(" data=null}"), std::string::npos) << text;
}

namespace {

// What a lookup by full name answers by its definition: of the records not deleted that
// hold the name, the one of the highest id.
Node* namedByScan(const MRepoNodeCache& cache, const MGlobalName& full) {
  const MGlobalName last(full.nameAt(full.depth() - 1));
  for (int i = cache.size() - 1; i >= 0; --i) {
    Node* r = cache.getByIndex(i);
    if (r->deleted == 0 && r->name == last && cache.nodeHasNameOf(r, full)) return r;
  }
  return nullptr;
}

// Every lookup by name, by parent and name, and every list of a directory's children
// agrees with a pass over the records; names of records gone are looked up too.
void expectLookupsAgree(MRepoNodeCache& cache, const std::vector<std::string>& paths, const std::string& when) {
  for (const std::string& path : paths) {
    const MGlobalName full(MBasicString(path.c_str()));
    EXPECT_EQ(cache.get(full), namedByScan(cache, full)) << path << " " << when;
  }
  for (int i = 0; i < cache.size(); ++i) {
    Node* r = cache.getByIndex(i);
    if (r->id == 0) continue;
    Node* parent = cache.get(r->parentId, 0);
    Node* listed = nullptr;
    if (parent != nullptr && parent->deleted == 0 && parent->children != nullptr) {
      for (MList<Node*>::iterator it = parent->children->begin(); it != parent->children->end() && !listed; ++it) {
        if ((*it)->deleted == 0 && (*it)->name == r->name) listed = *it;
      }
    }
    EXPECT_EQ(cache.get(r->parentId, MBasicString(r->getNodeNameStr()), 0), listed) << r->id << " " << when;
    if (!r->isDirectory()) continue;
    std::string scanned;
    for (int k = 0; k < cache.size(); ++k) {
      const Node* c = cache.getByIndex(k);
      if (c->parentId == r->id && c->id != r->id) scanned += std::to_string(c->id) + " ";
    }
    std::unique_ptr<MList<Node*>> children(cache.collectImmediateChildren(r->id, 0));
    std::string collected;
    for (MList<Node*>::iterator it = children->begin(); it != children->end(); ++it) {
      collected += std::to_string((*it)->id) + " ";
    }
    EXPECT_EQ(collected, scanned) << r->id << " " << when;
  }
}

}  // namespace

// Creating, renaming, moving, deleting, committing and rolling back through two clients
// of one server in a fixed pseudo-random order: the lookups of both clients' caches and
// of the server's stay those of a pass over the records.
TEST(MRepoNodeCacheTest, LookupsFollowEveryChangeOfNamesAndParents) {
  TestServer* server = new TestServer("inst");
  {
    MemoryClient writer(server, true);
    writer.setUser(gn("/writer"));
    MemoryClient other(server, true);
    other.setUser(gn("/other"));
    std::mt19937 random(85);
    std::vector<std::string> paths;
    std::vector<std::string> dirs = {"/a", "/b", "/a/c"};
    for (const std::string& d : dirs) writer.createDirectory(repoName(d));
    writer.commit();
    paths.insert(paths.end(), dirs.begin(), dirs.end());
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int round = 0; round < 240; ++round) {
      MemoryClient& client = random() % 4 == 0 ? other : writer;
      const std::string path = pick(dirs) + "/n" + std::to_string(random() % 12);
      KovRepoNode* existing = nullptr;
      try {
        existing = client.getNode(repoName(path), 0, 0, 0, 0);
      } catch (RepoException&) {
      }
      const int action = static_cast<int>(random() % 6);
      try {
        if (existing == nullptr && action < 3) {
          client.createObject(repoName(path), ptr(textData("k", "v")));
        } else if (existing == nullptr) {
          client.createDirectory(repoName(path));
          dirs.push_back(path);
        } else if (action < 3) {
          existing->renameNode(repoName(pick(dirs) + "/m" + std::to_string(random() % 12)));
        } else if (action == 3) {
          existing->deleteNode();
        }
        if (random() % 5 == 0) client.commit();
        if (random() % 11 == 0) client.rollback();
      } catch (RepoException&) {
        // Refusals (names taken, nodes locked by the other client, moves into a node's
        // own subtree) are part of the mix; the caches must agree whatever happened.
      }
      paths.push_back(path);
      if (round % 40 == 39) {
        const std::string when = "after round " + std::to_string(round);
        expectLookupsAgree(writer.nodeCache(), paths, "writer " + when);
        expectLookupsAgree(other.nodeCache(), paths, "other " + when);
        expectLookupsAgree(server->getCache(), paths, "server " + when);
      }
    }
  }
  delete server;
}

namespace {

// Directories -1 to -3 under the root and -4 under -1; twenty objects under -1 (ids 1 to
// 20), five under -2, three under -4 and two under the root; new ones (not committed,
// locked by "u") are 8 to 17 and 26 to 28.
void fillForRemoval(MRepoNodeCache& cache) {
  for (int d = 1; d <= 3; ++d) cache.add(rec(-d, ("d" + std::to_string(d)).c_str(), 0));
  cache.add(rec(-4, "d4", -1, "u", 0));
  for (int id = 1; id <= 30; ++id) {
    const int parent = id <= 20 ? -1 : id <= 25 ? -2 : id <= 28 ? -4 : 0;
    const bool fresh = (id >= 8 && id <= 17) || (id >= 26 && id <= 28);
    cache.add(rec(id, ("o" + std::to_string(id)).c_str(), parent, fresh ? "u" : "", fresh ? 0 : 1));
  }
}

std::vector<std::string> removalPaths() {
  std::vector<std::string> paths = {"/d1", "/d2", "/d3", "/d1/d4"};
  for (int id = 1; id <= 30; ++id) {
    const std::string dir = id <= 20 ? "/d1" : id <= 25 ? "/d2" : id <= 28 ? "/d1/d4" : "";
    paths.push_back(dir + "/o" + std::to_string(id));
  }
  return paths;
}

// The cache as its order, each record's child list in order, and the id each path
// answers.
std::string shape(MRepoNodeCache& cache) {
  std::string out = ids(cache) + " zero at " + std::to_string(cache.getZeroIndex());
  for (int i = 0; i < cache.size(); ++i) {
    const Node* r = cache.getByIndex(i);
    if (r->children == nullptr) continue;
    out += " | " + std::to_string(r->id) + ":";
    for (MList<Node*>::iterator it = r->children->begin(); it != r->children->end(); ++it) {
      out += " " + std::to_string((*it)->id);
    }
  }
  for (const std::string& path : removalPaths()) {
    const Node* r = cache.get(MGlobalName(MBasicString(path.c_str())));
    out += " " + path + "=" + (r != nullptr ? std::to_string(r->id) : "-");
  }
  return out;
}

}  // namespace

// Many records removed at once leave what removing them one at a time leaves: the
// records in order around the root, every child list in its order, every lookup by name.
TEST(MRepoNodeCacheTest, RemovingManyAtOnceLeavesWhatRemovingThemInTurnLeaves) {
  std::vector<int> every;
  for (int id = -4; id <= 30; ++id) every.push_back(id);
  const struct {
    const char* what;
    std::vector<int> ids;
  } cases[] = {
      {"most children of one directory", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"a few under several parents", {21, 1, 29}},
      {"a directory with what is under it", {26, -4, 27, 5, 28, -1}},
      {"repeated, unknown and root ids among others", {-3, 7, 7, 99, -9, 22, 0, 30}},
      {"every record", every},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MRepoNodeCache inTurn;
    MRepoNodeCache atOnce;
    fillForRemoval(inTurn);
    fillForRemoval(atOnce);
    // The name index is made by the first lookup, and must lose the removed names.
    shape(inTurn);
    shape(atOnce);
    for (int id : c.ids) inTurn.remove(id);
    atOnce.removeAll(c.ids);
    EXPECT_EQ(shape(atOnce), shape(inTurn));
    // The array goes on as before: a record added after the removal is found.
    atOnce.add(rec(40, "late", -2));
    inTurn.add(rec(40, "late", -2));
    EXPECT_EQ(shape(atOnce), shape(inTurn));
    EXPECT_EQ(atOnce.get(40, 1)->id, 40);
  }
}

// A removal of many records that runs out of memory, at whichever allocation, leaves the
// cache as it was: no child list loses a record that stays in the array. The first
// parent (the root, losing -3) comes off its list in place, the second (-1, losing most
// of its children) gets a new list made.
TEST(MRepoNodeCacheTest, ARemovalThatRunsOutOfMemoryLeavesTheCacheAsItWas) {
  std::vector<int> gone = {-3};
  for (int id = 1; id <= 19; ++id) gone.push_back(id);
  MRepoNodeCache expected;
  fillForRemoval(expected);
  shape(expected);
  for (int id : gone) expected.remove(id);
  const std::string after = shape(expected);
  int failures = 0;
  for (long skip = 0;; ++skip) {
    SCOPED_TRACE("allocation " + std::to_string(skip));
    MRepoNodeCache cache;
    fillForRemoval(cache);
    const std::string before = shape(cache);
    bool thrown = false;
    failing_alloc::failAfter(skip);
    try {
      cache.removeAll(gone);
    } catch (...) {
      thrown = true;
    }
    const bool fired = failing_alloc::fired();
    failing_alloc::disarm();
    if (!thrown) {
      EXPECT_FALSE(fired);
      EXPECT_EQ(shape(cache), after);
      break;
    }
    ++failures;
    ASSERT_TRUE(fired);
    EXPECT_EQ(shape(cache), before);
  }
  EXPECT_GT(failures, 0);
}

// The new records a user holds leave together, a new directory with its new children;
// the committed records and their child lists stay as they were.
TEST(MRepoNodeCacheTest, NewRecordsOfAUserLeaveTogether) {
  MRepoNodeCache cache;
  fillForRemoval(cache);
  shape(cache);
  cache.removeNewLocked("u");
  MRepoNodeCache expected;
  fillForRemoval(expected);
  shape(expected);
  for (int id : {-4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 26, 27, 28}) expected.remove(id);
  EXPECT_EQ(shape(cache), shape(expected));
  EXPECT_EQ(ids(cache), "-3,-2,-1,0,1,2,3,4,5,6,7,18,19,20,21,22,23,24,25,29,30");
}
