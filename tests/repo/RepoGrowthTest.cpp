// How the local client's work grows with the instance: building ten times the objects
// (creating them and one commit), and reading every value of ten times the objects by
// their names, must cost about ten times as much, not a hundred. The bound of 20 leaves
// room for cache effects and a busy machine; a cost that grows with the instance per
// node touched shows as 100 or more. Times are the thread's CPU time, the better of two
// runs for the small size, so that other processes count for little. Under the
// sanitizers, which make every step several times dearer, the sizes are 4000 and 40000:
// still ten times apart, and large enough that a cost per node growing with the
// instance shows as it does at the larger sizes.
#include "ClientFixtures.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace {

const int kDirectories = 100;

double cpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string objectPath(int i) { return "/d" + std::to_string(i % kDirectories) + "/o" + std::to_string(i); }

struct Costs {
  double build;
  double read;
};

// Builds n objects of three values over the directories through one client, then reads
// every value back through a new client of the same server.
Costs measure(int n) {
  std::unique_ptr<TestServer> server(new TestServer("inst"));
  Costs costs{0, 0};
  {
    MemoryClient writer(server.get(), true);
    writer.setUser(gn("/writer"));
    const double start = cpuSeconds();
    for (int d = 0; d < kDirectories; ++d) writer.createDirectory(repoName("/d" + std::to_string(d)));
    for (int i = 0; i < n; ++i) {
      KovRepoAssoc data;
      data.append(MBasicString("text"), MBasicString("a value of some length"));
      data.append(MBasicString("port"), MBasicString(std::to_string(7000 + i % 1000).c_str()));
      data.append(MBasicString("ref"), repoName("/d" + std::to_string(i % kDirectories)));
      writer.createObject(repoName(objectPath(i)), &data);
    }
    writer.commit();
    costs.build = cpuSeconds() - start;
  }
  {
    MemoryClient reader(server.get(), true);
    const double start = cpuSeconds();
    long values = 0;
    for (int i = 0; i < n; ++i) {
      KovRepoObjectNode* object = reader.getObjectData(repoName(objectPath(i)), 0, nullptr);
      for (const char* key : {"text", "port", "ref"}) {
        std::unique_ptr<KovRepoAssocValue> value(object->getDataValue(MBasicString(key)));
        values += value ? 1 : 0;
      }
    }
    costs.read = cpuSeconds() - start;
    EXPECT_EQ(values, 3L * n);
  }
  return costs;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kSmall = 4000;
#else
const int kSmall = 10000;
#endif

TEST(RepoGrowth, TenTimesTheObjectsCostAboutTenTimesToBuildAndToRead) {
  const int small = kSmall;
  const int large = 10 * kSmall;
  Costs first = measure(small);
  const Costs second = measure(small);
  first.build = std::min(first.build, second.build);
  first.read = std::min(first.read, second.read);
  Costs big = measure(large);
  // Other work on the machine only ever adds time, and a cost that grows with the square
  // of the objects shows as about 100x on every run: a growth past the bound is measured
  // again, up to twice, keeping the least.
  for (int again = 0; again < 2 && (big.build / first.build > 20.0 || big.read / first.read > 20.0); ++again) {
    const Costs next = measure(large);
    big.build = std::min(big.build, next.build);
    big.read = std::min(big.read, next.read);
  }
  const double buildGrowth = big.build / first.build;
  const double readGrowth = big.read / first.read;
  RecordProperty("build_growth", std::to_string(buildGrowth));
  RecordProperty("read_growth", std::to_string(readGrowth));
  EXPECT_LE(buildGrowth, 20.0) << "build " << first.build << " s for " << small << ", " << big.build << " s for "
                               << large;
  EXPECT_LE(readGrowth, 20.0) << "read " << first.read << " s for " << small << ", " << big.read << " s for " << large;
}

}  // namespace
