#include "repo/CommitInfo.h"
#include "repo/GlobalVar.h"
#include "repo/Node.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Under the leak checker: the records no cache took go with the result, the cached one
// stays usable, null entries and null lists are passed over.
TEST(ServerResults, DeleteOnlyTheRecordsNoCacheKeeps) {
  std::unique_ptr<Node> cached(new Node(5, "kept", 0, "", 1));
  cached->inCache = 1;
  auto nodes = [&] {
    MList<Node*>* list = new MList<Node*>();
    list->append(cached.get());
    list->append(new Node(6, "loose", 0, "", 1));
    list->append(nullptr);
    return list;
  };
  MList<GlobalVar>* variables = new MList<GlobalVar>();
  variables->append(GlobalVar("A", "1", "", 1));
  {
    SkeletonInfo skeleton(3, nodes(), variables);
    EXPECT_EQ(skeleton.getCommitNumber(), 3);
    EXPECT_EQ(skeleton.getNodes()->size(), 3u);
    EXPECT_EQ(skeleton.getGlobalVars()->size(), 1u);
  }
  {
    CommitInfo info(4, 1700000000L, nodes(), nullptr);
    EXPECT_EQ(info.getCommitNumber(), 4);
    EXPECT_EQ(info.getLastMod(), 1700000000L);
    EXPECT_EQ(info.getNodeSkeleton()->size(), 3u);
    EXPECT_EQ(info.getGlobalVars(), nullptr);
  }
  SkeletonInfo empty(0, nullptr, nullptr);
  EXPECT_EQ(cached->id, 5);
  EXPECT_STREQ(cached->getNodeNameStr(), "kept");
}

}  // namespace
