/*
 * Checks the lock file record of InstanceLockInfo, byte for byte and through its reader, and the
 * texts of the lock exception. The fixture gives each test its own folder and raw access to the
 * file, so a record can be written by one side and checked from the other. A record is the magic
 * bytes, two texts each preceded by 8 hex digits of length, and a time in 16 hex digits.
 */
#include "repo/InstanceLockInfo.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// None of the six bytes is zero, so building the string from a C literal keeps them all.
const std::string kMagic("\x0A\x0B\x0C\x0D\x0E\x0F");

class LockFile : public ::testing::Test {
 protected:

  void writeBytes(const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream closes when the method returns, so the bytes are in the file before a test opens
    // it for reading.
    out << bytes;
  }
  std::string readBytes() {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string readFailure() {
    // If the read unexpectedly succeeds, the delete frees the record.
    return repoFailure([&] { delete InstanceLockInfo::fromStream(path.c_str()); });
  }

  // Members are initialised in this order and each is built from the one before, so the folder has
  // to stay first.
  TempFolder folder{"lockinfo"};
  const std::string dir = folder.path;
  const std::string path = dir + "/repo1.lck";
};

TEST_F(LockFile, TheWrittenRecordIsTheDocumentedBytesAndReadsBack) {
  InstanceLockInfo("repo1", "admin", 1700000000L).toStream(path.c_str());
  // Both texts have 5 characters, hence 00000005 twice; 1700000000 is 6553f100 in hex, filled up
  // to 16 digits.
  EXPECT_EQ(readBytes(), kMagic + "00000005repo100000005admin000000006553f100");
  std::unique_ptr<InstanceLockInfo> back(InstanceLockInfo::fromStream(path.c_str()));
  EXPECT_EQ(str(back->getInstanceName()), "repo1");
  EXPECT_EQ(str(back->getLocker()), "admin");
  EXPECT_EQ(back->getLockTime(), 1700000000L);

  // Empty names are written as "unknown"; a rewrite replaces the whole content and
  // leaves nothing else in the folder.
  InstanceLockInfo().toStream(path.c_str());
  back.reset(InstanceLockInfo::fromStream(path.c_str()));
  EXPECT_EQ(str(back->getInstanceName()), "unknown");
  EXPECT_EQ(str(back->getLocker()), "unknown");
  // Only repo1.lck may be listed; a helper file left by the rewrite would make the count 2.
  EXPECT_EQ(std::system(("test $(ls " + dir + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(LockFile, BadFilesFailWithTheirTexts) {
  const std::string missing = "RepoException: Missing instance lock file magic number";
  const std::string bad = "RepoException: Bad instance lock file magic number";
  const std::string malformed = "RepoException: Malformed instance lock file";
  // Fewer than six bytes count as a missing magic number and six wrong ones as a bad one. The
  // malformed records stop inside a length, before or inside a field, or one digit short in the
  // time, or claim a length far beyond the file.
  const struct {
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"", missing},
      {kMagic.substr(0, 5), missing},
      {"\x0B" + kMagic.substr(1) + "00000001a00000001b0000000000000001", bad},
      {kMagic + "0000", malformed},
      {kMagic + "00000005repo1", malformed},
      {kMagic + "00000005repo100000005", malformed},
      {kMagic + "00000001a00000001b000000000000000", malformed},
      {kMagic + "ffffffffrepo1", malformed},
      {kMagic + "00000001aFFFFFFFFb0000000000000001", malformed},
  };
  for (const auto& c : cases) {
    writeBytes(c.bytes);
    EXPECT_EQ(readFailure(), c.failure) << "bytes of length " << c.bytes.size();
  }
  // Removes the last case's file: an absent file must give the same text as one too short for the
  // magic number.
  unlink(path.c_str());
  EXPECT_EQ(readFailure(), missing);
}

TEST_F(LockFile, TheReaderTakesUpperCaseDigitsAndCountsOtherCharactersAsZero) {
  writeBytes(kMagic + "00000001a00000001b000000006553F100");
  std::unique_ptr<InstanceLockInfo> info(InstanceLockInfo::fromStream(path.c_str()));
  EXPECT_EQ(info->getLockTime(), 1700000000L);
  writeBytes(kMagic + "00000001a00000001b00000000655zf100trailing");
  info.reset(InstanceLockInfo::fromStream(path.c_str()));
  // The 'z' counts as digit 0, so 655zf100 reads as 6550f100, and what follows the 16 digits is
  // ignored.
  EXPECT_EQ(info->getLockTime(), 0x6550f100L);
  // A text ends at its first zero byte.
  writeBytes(kMagic + "00000003a" + std::string(1, '\0') + "c00000001b0000000000000000");
  info.reset(InstanceLockInfo::fromStream(path.c_str()));
  EXPECT_EQ(str(info->getInstanceName()), "a");
}

TEST_F(LockFile, AFailedWriteIsReported) {
  // The folder "none" does not exist, so the open fails. Searching backwards from position 0 tests
  // the start only, leaving the reason after the colon open.
  EXPECT_EQ(repoFailure([&] { InstanceLockInfo("a", "b").toStream((dir + "/none/x.lck").c_str()); })
                .rfind("RepoException: Could not open instance lock file " + dir + "/none/x.lck: ", 0),
            0u);
}

TEST_F(LockFile, AWriterKilledAtAnyMomentLeavesAWholeRecord) {
  InstanceLockInfo("repo1", "first", 1).toStream(path.c_str());
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (long i = 0;; ++i) {
        // The owners differ in length, so a partly replaced record would fail to read or show a
        // mixed name. The loop has no exit; the child runs until it is killed.
        InstanceLockInfo("repo1", i % 2 == 0 ? "a-much-longer-owner-name-than-the-first" : "b", i).toStream(path.c_str());
      }
    }
    // The waits grow from 2 to 14 milliseconds, so the kill falls at different points of the
    // writing.
    usleep(static_cast<useconds_t>(2000 + 3000 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped nobody writes any more, so the file read next is what the kill
    // left. "first" is still right if no write was completed.
    waitpid(child, &status, 0);
    std::unique_ptr<InstanceLockInfo> info(InstanceLockInfo::fromStream(path.c_str()));
    const std::string locker = str(info->getLocker());
    EXPECT_TRUE(locker == "first" || locker == "b" || locker == "a-much-longer-owner-name-than-the-first") << locker;
  }
}

TEST(InstanceLockTexts, RecordAndExceptionTexts) {
  EXPECT_EQ(str(timeToString(0)), "NEVER");
  EXPECT_EQ(str(InstanceLockInfo("repo1", "admin", 0).toString()),
            "{Instance lock instance= repo1 owner=admin lockTime=0, or NEVER}");
  const std::string formatted = str(timeToString(1700000000L));
  // This moment lies in mid-November, so the year is 2023 in every time zone; the day and hour
  // could differ and are not checked.
  ASSERT_EQ(formatted.size(), 19u);
  EXPECT_EQ(formatted[2], '/');
  EXPECT_EQ(formatted.substr(6, 4), "2023");

  InstanceLockedException e(InstanceLockInfo("repo1", "admin", 1700000000L));
  EXPECT_EQ(str(e.getMessage()), "repo1 is already locked by another process, no updates allowed");
  EXPECT_EQ(str(e.toString()), " instance repo1 locked by admin on " + formatted);
  EXPECT_EQ(str(e.getClass()), "RepoException");
  InstanceLockedException copy(e);
  EXPECT_EQ(str(copy.getLockInfo().getLocker()), "admin");
}

}  // namespace
