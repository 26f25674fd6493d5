// The 29-character identifiers: their bit layout and their uniqueness.
#include "KovUtil/MGUID.h"
#include "KovUtil/MGUIDGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The buffer holds exactly 29 characters plus the terminator. It is filled with '#' first, so a
// position that compose leaves unwritten shows up in the returned text.
std::string make(const MGUIDGenerator::Parts& parts) {
  char out[30];
  std::memset(out, '#', sizeof out);
  MGUIDGenerator::compose(parts, out);
  EXPECT_EQ('\0', out[29]);
  return std::string(out);
}

// Every field starts at zero, so a case that sets one field sees only that field's bits. The
// memset relies on Parts being plain data.
MGUIDGenerator::Parts zeroParts() {
  MGUIDGenerator::Parts p;
  std::memset(&p, 0, sizeof p);
  return p;
}

// The caller owns what newGUID returns; the unique_ptr deletes it after the text has been copied
// into the returned string.
std::string next(MGUIDGenerator& gen) {
  std::unique_ptr<MGUID> guid(gen.newGUID());
  return guid->toString().c_str();
}

TEST(MGUIDGeneratorTest, WorkedExamplesOfTheLayout) {
  struct Case {
    const char* what;
    void (*set)(MGUIDGenerator::Parts&);
    size_t from;  // 1-based position, as the layout is documented
    const char* expected;
  } cases[] = {
      {"one thousand million seconds", [](MGUIDGenerator::Parts& p) { p.seconds = 1000000000u; }, 9, "Ctf8--"},
      {"500 ms", [](MGUIDGenerator::Parts& p) { p.milliseconds = 500; }, 15, "TE"},
      {"counter 1", [](MGUIDGenerator::Parts& p) { p.counter = 1; }, 17, "---/"},
      {"counter keeps its low 24 bits", [](MGUIDGenerator::Parts& p) { p.counter = 0x1FFFFFF; }, 17, "zzzz"},
      {"unresolvable host, process 0", [](MGUIDGenerator::Parts& p) { p.hostId = 0xFFFFFFFFu; }, 21,
       "zzw---zzw"},
      {"process id in the low 16 bits", [](MGUIDGenerator::Parts& p) { p.processId = 0xFFFF; }, 21, "--1zzk"},
      {"random pieces", [](MGUIDGenerator::Parts& p) {
         p.random[0] = 0x7FFFFFFF;  // low 16 bits only
         p.random[1] = 0x7FFFFFFF;  // bits 30..16 only, bit 15 of the value stays clear
         p.random[2] = 0x7FFFFFF5;  // low 4 bits only
         p.random[3] = 0x7FFFFFFF;  // bits 30..20 only
       },
       1, "zzxzzpTz"},
  };
  for (const Case& c : cases) {
    MGUIDGenerator::Parts p = zeroParts();
    c.set(p);
    std::string id = make(p);
    ASSERT_EQ(29u, id.size()) << c.what;
    // Only as many characters as the expected text holds are compared. For counter 1 that is
    // substr(16, 4), which must read "---/".
    EXPECT_EQ(c.expected, id.substr(c.from - 1, std::strlen(c.expected))) << c.what << ": " << id;
  }
  EXPECT_EQ(std::string(29, '-'), make(zeroParts()));
}

TEST(MGUIDGeneratorTest, IdentifiersUseTheAlphabetAndShareTheHostAndProcessPart) {
  MGUIDGenerator gen;
  MGUIDGenerator other;
  std::string first = next(gen);
  std::string prev = first;
  for (int i = 0; i < 200; ++i) {
    std::string id = next(gen);
    ASSERT_EQ(29u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of(MGUIDGenerator::ALPHABET)) << id;
    // Offset 20 starts the nine characters made from host and process id, which stay equal within
    // one process.
    EXPECT_EQ(first.substr(20), id.substr(20));
    // The counter moves by one each time (also within one millisecond).
    EXPECT_NE(prev.substr(16, 4), id.substr(16, 4));
    prev = id;
  }
  EXPECT_EQ(first.substr(20), next(other).substr(20));
  MGUID copy(MBasicString("abc"));
  EXPECT_STREQ("abc", copy.toString().c_str());
  EXPECT_STREQ("MGUID", copy.getClassName());
  EXPECT_STREQ("MGUIDGenerator", gen.getClassName());
}

TEST(MGUIDGeneratorTest, GeneratorsMadeTogetherOnManyThreadsNeverRepeat) {
  const int threads = 8;
  const int perThread = 2000;
  // Sized before the workers start: each one appends only to its own inner vector, so no lock is
  // needed as long as the outer vector is not resized meanwhile.
  std::vector<std::vector<std::string>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The index is captured by value because the loop changes t while earlier workers are still
    // running.
    workers.emplace_back([&made, t] {
      MGUIDGenerator gen;  // each thread its own generator, all made at once
      for (int i = 0; i < perThread; ++i) made[t].push_back(next(gen));
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // The set drops duplicates, so 8 * 2000 = 16000 entries remain only if no identifier occurred
  // twice, within a thread or across threads.
  EXPECT_EQ(static_cast<size_t>(threads * perThread), all.size());
  // The first identifiers of generators made in the same millisecond differ in their
  // random part too.
  std::set<std::string> firstRandom;
  for (const auto& list : made) firstRandom.insert(list.front().substr(0, 8));
  EXPECT_EQ(static_cast<size_t>(threads), firstRandom.size());
}

}  // namespace
