// The id-ordered node cache against the peers a program would otherwise use: lookups by
// id against std::unordered_map, lookups by full name against a map of path texts, a
// recursive walk of a subtree against a depth-first walk of std::vector child lists,
// and %%NAME%% substitution on 1 KB texts against find-and-replace on std::string.
#include "repo/KovRepoNode.h"
#include "repo/MRepoNodeCache.h"
#include "repo/Node.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Node counts passed to makeCache include these directories, and the id lookups take a remainder
// by n - kDirectories, so a benchmark's size must be greater than 100.
const int kDirectories = 100;

// Objects spread over kDirectories top-level directories: object i lives in /d<k>/o<i>.
std::unique_ptr<MRepoNodeCache> makeCache(int nodes, std::vector<std::string>* paths) {
  std::unique_ptr<MRepoNodeCache> cache(new MRepoNodeCache());
  MList<Node*> records;
  // Directories get negative ids, -1 to -100, under parent 0, and objects get positive ones, so
  // the two ranges can't collide.
  for (int d = 1; d <= kDirectories; ++d) records.append(new Node(-d, ("d" + std::to_string(d)).c_str(), 0, "", 1));
  // For nodes = 1000 this makes 900 objects, with ids 1 to 900.
  for (int i = 1; i <= nodes - kDirectories; ++i) {
    // The remainder plus one stays within 1 to 100: object 1 goes to d2, object 99 to d100 and
    // object 100 to d1.
    const int d = i % kDirectories + 1;
    records.append(new Node(i, ("o" + std::to_string(i)).c_str(), -d, "", 1));
    // Paths are pushed in id order, so paths[i - 1] belongs to object i; BM_PathMap_NameLookup
    // relies on this.
    if (paths != nullptr) paths->push_back("/d" + std::to_string(d) + "/o" + std::to_string(i));
  }
  cache->add(records);
  return cache;
}

void BM_NodeCache_IdLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<MRepoNodeCache> cache = makeCache(n, nullptr);
  int id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->get(id, 1));
    // Cycles through the object ids without a miss: with n = 1000, id 899 is followed by 900, and
    // 900 by 1.
    id = id % (n - kDirectories) + 1;
  }
}

void BM_UnorderedMap_IdLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The map holds bare pointers to this cache's nodes, so the cache has to stay alive as long as
  // the map is used.
  std::unique_ptr<MRepoNodeCache> cache = makeCache(n, nullptr);
  std::unordered_map<int, Node*> index;
  for (int i = 0; i < cache->size(); ++i) index[cache->getByIndex(i)->id] = cache->getByIndex(i);
  int id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.find(id));
    id = id % (n - kDirectories) + 1;
  }
}

void BM_NodeCache_NameLookup(benchmark::State& state) {
  std::vector<std::string> paths;
  std::unique_ptr<MRepoNodeCache> cache = makeCache(static_cast<int>(state.range(0)), &paths);
  std::vector<MGlobalName> names;
  // Samples at most 64 names spread over all the objects: 900 paths give a step of 15 and 60
  // names. The added one keeps the step from being zero when there are fewer than 64 paths. The
  // names are built here, outside the timed loop.
  for (size_t i = 0; i < paths.size(); i += paths.size() / 64 + 1) names.emplace_back(MBasicString(paths[i].c_str()));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->get(names[k]));
    k = (k + 1) % names.size();
  }
}

void BM_PathMap_NameLookup(benchmark::State& state) {
  std::vector<std::string> paths;
  std::unique_ptr<MRepoNodeCache> cache = makeCache(static_cast<int>(state.range(0)), &paths);
  std::unordered_map<std::string, int> index;
  // Index i holds the path of object i + 1, so the mapped value is the object's id.
  for (size_t i = 0; i < paths.size(); ++i) index[paths[i]] = static_cast<int>(i + 1);
  std::vector<std::string> wanted;
  // The same step as in BM_NodeCache_NameLookup, so both benchmarks look up the same paths.
  for (size_t i = 0; i < paths.size(); i += paths.size() / 64 + 1) wanted.push_back(paths[i]);
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.find(wanted[k]));
    k = (k + 1) % wanted.size();
  }
}

// A 5,000-node subtree: /w with 50 directories of 99 objects each.
std::unique_ptr<MRepoNodeCache> makeSubtree() {
  // The subtree sits in a cache that already holds 2000 other nodes. Its ids start at -1000 and
  // 100001, clear of the -100 to 1900 used by makeCache.
  std::unique_ptr<MRepoNodeCache> cache = makeCache(2000, nullptr);
  MList<Node*> records;
  records.append(new Node(-1000, "w", 0, "", 1));
  int id = 100000;
  // 50 directories plus 50 * 99 objects make 5000 nodes below /w, which isn't counted itself.
  for (int d = 1; d <= 50; ++d) {
    records.append(new Node(-1000 - d, ("s" + std::to_string(d)).c_str(), -1000, "", 1));
    for (int i = 0; i < 99; ++i) {
      ++id;
      records.append(new Node(id, ("x" + std::to_string(id)).c_str(), -1000 - d, "", 1));
    }
  }
  cache->add(records);
  return cache;
}

void BM_NodeCache_RecursiveWalk5k(benchmark::State& state) {
  std::unique_ptr<MRepoNodeCache> cache = makeSubtree();
  Node* top = cache->get(-1000, 1);
  for (auto _ : state) {
    // The caller owns the iterator, so the time of each pass includes freeing it.
    std::unique_ptr<KovRepoNodeIter> iter(cache->getChildNodes(top, 1));
    benchmark::DoNotOptimize(iter.get());
  }
}

// The child pointers don't own anything; the benchmark keeps the nodes in a separate vector of
// unique_ptr.
struct PlainNode {
  int id;
  std::vector<PlainNode*> children;
};

// Appends each child ahead of its own descendants and leaves out the starting node, so the tree
// below yields 5000 entries.
void collectDepthFirst(const PlainNode* n, std::vector<const PlainNode*>& out) {
  for (const PlainNode* c : n->children) {
    out.push_back(c);
    collectDepthFirst(c, out);
  }
}

void BM_VectorTree_RecursiveWalk5k(benchmark::State& state) {
  std::vector<std::unique_ptr<PlainNode>> owned;
  // Each node is allocated on its own, so the pointers kept in top, dir and children stay valid
  // when this vector grows.
  owned.emplace_back(new PlainNode{-1000, {}});
  PlainNode* top = owned.back().get();
  int id = 100000;
  for (int d = 1; d <= 50; ++d) {
    owned.emplace_back(new PlainNode{-1000 - d, {}});
    PlainNode* dir = owned.back().get();
    top->children.push_back(dir);
    for (int i = 0; i < 99; ++i) {
      owned.emplace_back(new PlainNode{++id, {}});
      dir->children.push_back(owned.back().get());
    }
  }
  for (auto _ : state) {
    // A new vector for each pass makes its growth part of the measured cost.
    std::vector<const PlainNode*> out;
    collectDepthFirst(top, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// About 1 KB with 16 references to 4 variables.
std::string kilobyteText() {
  std::string text;
  const char* names[] = {"HOST", "PORT", "USER", "DIR"};
  // A piece adds 39 characters, or 38 for DIR, and the size is tested before each one: 25 pieces
  // make 969 characters, and the 26th ends the loop at 1008. The percent signs are literal, since
  // no printf formatting is involved.
  for (int i = 0; text.size() < 1000; ++i) text += "some plain configuration text %%" + std::string(names[i % 4]) + "%% ";
  return text;
}

void BM_NodeCache_Substitute1KB(benchmark::State& state) {
  MRepoNodeCache cache;
  // The text refers to two global and two client variables, so substitution has to resolve names
  // of both kinds. The values must match those in BM_StdString_Substitute1KB.
  cache.setGlobalVarVal(GlobalVar("HOST", "example.host", "", 1));
  cache.setGlobalVarVal(GlobalVar("PORT", "7500", "", 1));
  cache.setClientVarVal(GlobalVar("USER", "adapter", "", 1));
  cache.setClientVarVal(GlobalVar("DIR", "/var/lib/adapter", "", 1));
  const MBasicString text(kilobyteText().c_str());
  for (auto _ : state) {
    MBasicString out = cache.substitute(text);
    benchmark::DoNotOptimize(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.length());
}

void BM_StdString_Substitute1KB(benchmark::State& state) {
  const std::map<std::string, std::string> vars = {
      {"HOST", "example.host"}, {"PORT", "7500"}, {"USER", "adapter"}, {"DIR", "/var/lib/adapter"}};
  const std::string text = kilobyteText();
  for (auto _ : state) {
    // Replacement works in place, so each pass needs a fresh copy that still has its references.
    std::string out = text;
    for (const auto& v : vars) {
      const std::string ref = "%%" + v.first + "%%";
      // The search resumes behind the inserted value, so a value is not scanned again for its own
      // reference. After HOST is replaced at position p, it goes on from p + 12, the length of
      // example.host.
      for (size_t at = out.find(ref); at != std::string::npos; at = out.find(ref, at + v.second.size())) {
        out.replace(at, ref.size(), v.second);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, as the cache benchmark does, so the two throughput figures compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

}  // namespace

// The argument is the total number of nodes, directories included, and reaches the benchmark as
// state.range(0).
BENCHMARK(BM_NodeCache_IdLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_UnorderedMap_IdLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_NodeCache_NameLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_PathMap_NameLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_NodeCache_RecursiveWalk5k);
BENCHMARK(BM_VectorTree_RecursiveWalk5k);
BENCHMARK(BM_NodeCache_Substitute1KB);
BENCHMARK(BM_StdString_Substitute1KB);
BENCHMARK_MAIN();
