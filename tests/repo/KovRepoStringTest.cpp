#include "repo/KovRepoString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KovRepoStringTest, ShortTextsShareTheTableLongerOnesHaveTheirOwnStorage) {
  KovRepoString a1("a"), a2("a"), e1, e2(""), n(nullptr);
  EXPECT_TRUE(a1 == a2);
  EXPECT_TRUE(e1 == e2);
  EXPECT_TRUE(e1 == n);
  EXPECT_TRUE(n.empty());
  KovRepoString abc1("abc"), abc2("abc");
  EXPECT_FALSE(abc1 == abc2);
  EXPECT_TRUE(abc1.equals(abc2));
  EXPECT_EQ(0, abc1.compareTo(abc2));
  KovRepoString long1("abcdefgh"), long2(long1);
  EXPECT_FALSE(long1 == long2);
  EXPECT_TRUE(long1.equals(long2));
  EXPECT_LT(KovRepoString("abc").compareTo(KovRepoString("abd")), 0);
  EXPECT_GT(KovRepoString("b").compareTo(KovRepoString("abcdef")), 0);
  EXPECT_STREQ("\xff", KovRepoString("\xff").c_str());
}

TEST(KovRepoStringTest, AssignmentMovesBetweenEveryKindOfStorage) {
  const char* texts[] = {"",   "x", "ab", "abc", "abcd", "abcde", "o123456", "abcdefghijklmno", "abcdefghijklmnop",
                         "a much longer text", "yz", ""};
  KovRepoString s;
  for (const char* from : texts) {
    for (const char* to : texts) {
      s = from;
      ASSERT_STREQ(from, s.c_str());
      s = to;
      ASSERT_STREQ(to, s.c_str());
    }
  }
  // Assigning a string its own characters (or itself) keeps them.
  for (const char* text : texts) {
    KovRepoString self(text);
    self = self.c_str();
    EXPECT_STREQ(text, self.c_str());
    self = self;
    EXPECT_STREQ(text, self.c_str());
  }
}

TEST(KovRepoStringTest, EveryPooledLengthIsCopiedWhole) {
  // Each length from empty to just past the pooled ones, into a fresh block and over a
  // block of the same length, from texts that differ in every character.
  for (size_t n = 0; n <= 17; ++n) {
    std::string first, second;
    for (size_t i = 0; i < n; ++i) {
      first += static_cast<char>('a' + i);
      second += static_cast<char>('A' + (i * 5) % 26);
    }
    KovRepoString s;
    s = first.c_str();
    ASSERT_EQ(first, s.c_str()) << n;
    s = second.c_str();
    ASSERT_EQ(second, s.c_str()) << n;
    KovRepoString t(second.c_str());
    t = first.c_str();
    ASSERT_EQ(first, t.c_str()) << n;
    ASSERT_EQ(second, s.c_str()) << n;
  }
}

TEST(KovRepoStringTest, SameLengthAssignmentReusesTheBlock) {
  KovRepoString s("abc");
  const char* block = s.c_str();
  s = "xyz";
  EXPECT_EQ(block, s.c_str());
  EXPECT_STREQ("xyz", s.c_str());
}

TEST(KovRepoStringTest, SlabsOf64BlocksGrowAndAreFreedWhenEmpty) {
  std::vector<std::unique_ptr<KovRepoString>> first;
  for (int i = 0; i < 64; ++i) first.emplace_back(new KovRepoString("q\x01z"));
  // One slab hands out its blocks from the lowest index up, 4 bytes apart.
  for (int i = 1; i < 64; ++i) EXPECT_EQ(first[0]->c_str() + 4 * i, first[i]->c_str());
  std::unique_ptr<KovRepoString> sixtyFifth(new KovRepoString("q\x02z"));
  const char* p = sixtyFifth->c_str();
  EXPECT_TRUE(p < first[0]->c_str() || p > first[63]->c_str());
  // The newest slab serves first; once its only block is back it leaves the slabs that
  // serve (kept empty or freed), and the older slab's lowest free block is the next one
  // handed out.
  const char* freed = first[10]->c_str();
  first[10].reset();
  KovRepoString fromNewest("rst");
  EXPECT_EQ(p + 4, fromNewest.c_str());
  fromNewest = "rs";
  sixtyFifth.reset();
  KovRepoString again("rst");
  EXPECT_EQ(freed, again.c_str());
  first.clear();  // the remaining strings of the first slab; the sanitizer checks the frees
  KovRepoString later("uvw");
  EXPECT_STREQ("uvw", later.c_str());
}

// A cache emptied and filled again takes the slabs it emptied, as they were made: the
// same blocks, every text whole, also past the few slabs a length keeps.
TEST(KovRepoStringTest, EmptiedSlabsAreTakenAgainAsMade) {
  for (size_t slabs : {3u, 20u}) {
    SCOPED_TRACE(std::to_string(slabs) + " slabs");
    std::set<const char*> before, after;
    for (int round = 0; round < 3; ++round) {
      std::vector<std::unique_ptr<KovRepoString>> strings;
      for (size_t i = 0; i < 64 * slabs; ++i) {
        std::string text = "k" + std::to_string(100000 + i);  // seven characters
        strings.emplace_back(new KovRepoString(text.c_str()));
      }
      for (size_t i = 0; i < strings.size(); ++i) {
        ASSERT_EQ("k" + std::to_string(100000 + i), strings[i]->c_str()) << round << " " << i;
        (round == 0 ? before : after).insert(strings[i]->c_str());
      }
      if (round == 0) continue;
      if (slabs == 3) {
        EXPECT_EQ(before, after);
      }
      after.clear();
    }
  }
}

// Many slabs of each length, released in orders that do and do not follow the slabs'
// making: the blocks left keep their texts and new texts land whole.
TEST(KovRepoStringTest, ReleasingInAnyOrderKeepsTheOtherTexts) {
  enum Order { kReverse, kAllocation, kEveryOther, kShuffled };
  const size_t count = 64 * 24 + 5;
  // Every pooled length: a block's index is found from its offset by the block size.
  for (unsigned int length = 2; length <= 15; ++length) {
    auto textOf = [length](size_t i) {
      std::string t(length, 'a');
      for (unsigned int k = 0; k < length; ++k, i /= 26) t[k] = static_cast<char>('a' + i % 26);
      return t;
    };
    for (Order order : {kReverse, kAllocation, kEveryOther, kShuffled}) {
      SCOPED_TRACE("length " + std::to_string(length) + ", order " + std::to_string(order));
      std::vector<std::unique_ptr<KovRepoString>> strings;
      for (size_t i = 0; i < count; ++i) strings.emplace_back(new KovRepoString(textOf(i).c_str()));
      std::vector<size_t> released;
      for (size_t i = 0; i < count; ++i) released.push_back(i);
      if (order == kReverse) std::reverse(released.begin(), released.end());
      if (order == kShuffled) std::shuffle(released.begin(), released.end(), std::mt19937(7));
      if (order == kEveryOther) {
        // Every slab but the first and last keeps half its texts.
        released.clear();
        for (size_t i = 64; i + 64 < count; i += 2) released.push_back(i);
      } else {
        released.resize(count * 2 / 3);
      }
      std::set<const char*> freed;
      for (size_t i : released) {
        freed.insert(strings[i]->c_str());
        strings[i].reset();
      }
      for (size_t i = 0; i < count; ++i) {
        if (strings[i]) {
          ASSERT_EQ(textOf(i), strings[i]->c_str()) << i;
        }
      }
      size_t elsewhere = 0;
      for (size_t i : released) {
        strings[i].reset(new KovRepoString(textOf(i + 1).c_str()));
        if (freed.erase(strings[i]->c_str()) == 0) ++elsewhere;
      }
      // No slab was emptied: the released blocks are taken again before any new slab
      // is made, only the newest slab's unused tail serving besides them.
      if (order == kEveryOther) {
        EXPECT_LT(elsewhere, 64u);
      }
      std::set<size_t> renewed(released.begin(), released.end());
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(textOf(renewed.count(i) != 0 ? i + 1 : i), strings[i]->c_str()) << i;
      }
    }
  }
}

TEST(KovRepoStringTest, BatchLockIsReentrantAndOnlyItsHolderUnlocks) {
  EXPECT_FALSE(KovRepoString::batchUnlock());
  ASSERT_TRUE(KovRepoString::batchLock());
  ASSERT_TRUE(KovRepoString::batchLock());
  {
    // The holder's own block operations do not wait for the pool mutex.
    KovRepoString inside("abcd");
    inside = "ab";
  }
  bool otherUnlocked = true;
  std::thread other([&] { otherUnlocked = KovRepoString::batchUnlock(); });
  other.join();
  EXPECT_FALSE(otherUnlocked);
  EXPECT_TRUE(KovRepoString::batchUnlock());
  EXPECT_TRUE(KovRepoString::batchUnlock());
  EXPECT_FALSE(KovRepoString::batchUnlock());
}

TEST(KovRepoStringTest, ThreadsShareThePool) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round) {
        if (round % 50 == 0) KovRepoString::batchLock();
        std::vector<KovRepoString> names(70);
        for (size_t i = 0; i < names.size(); ++i) names[i] = (i % 3 == 0) ? "ab" : (i % 3 == 1) ? "abc" : "abcd";
        for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(2 + i % 3, std::string(names[i].c_str()).size());
        if (round % 50 == 0) KovRepoString::batchUnlock();
      }
      (void)t;
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
