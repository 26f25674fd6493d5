/*
 * Checks the launcher's supporting parts directly in the test process, with no Java virtual
 * machine: exceptions, the mutex, the archive listing, system calls, version data and the stored
 * binary path. Tests that need files work on real ones in a ScratchFolder, which is removed when
 * the test ends. The archive tests go through listArchives, which creates, copies and destroys a
 * list and returns sorted names. The working directory and the binary path belong to the whole
 * process, so the tests that change them restore the one and empty the other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OS_Abstractions.h"
#include "ScratchFolder.h"
#include "ServiceUtils.h"
#include "WException.h"
#include "WMutex.h"
#include "WVersion.h"
#include "WrapperVersionData.h"

namespace {

// The create call hands back an array that ends with a null pointer, and even an unreadable folder
// must give an array rather than null. The destroy call must reset the caller's pointer. Sorting
// makes the result independent of the order in which the system lists a folder.
std::vector<std::string> listArchives(const std::string& directory) {
  char** list = nullptr;
  sii_CreateClassPathDirectoryList(directory.c_str(), list);
  EXPECT_NE(list, nullptr);
  std::vector<std::string> names;
  // The check for a null list is needed because EXPECT_NE above records a failure but lets the
  // function go on.
  for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
    names.emplace_back(*entry);
  }
  sii_DestroyDirectoryList(list);
  EXPECT_EQ(list, nullptr);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(WException, FourTextFormNamesNoFileAndLineZero) {
  const WException e("SDKC-BAD", "ERROR", "System", "Something failed");
  EXPECT_EQ(std::string(e.getFileName().c_str()), "Unknown file");
  EXPECT_EQ(e.getLine(), 0u);
  EXPECT_EQ(std::string(e.getDescription(0).c_str()), "Something failed");
  // Form 0 is the bare description, form 1 the full text with all the fields; toWString must give
  // the same as form 1.
  EXPECT_EQ(std::string(e.getDescription(1).c_str()),
            "Code = SDKC-BAD, Category = System, Severity = ERROR, Description = Something "
            "failed, File = Unknown file, line = 0");
  EXPECT_EQ(std::string(e.toWString().c_str()), std::string(e.getDescription(1).c_str()));
  EXPECT_EQ(std::string(e.getClassName().c_str()), "WException");
  EXPECT_TRUE(e.isCode("SDKC-BAD"));
  EXPECT_FALSE(e.isCode("SDKC-OTHER"));
}

TEST(WException, LongTextsAreFormattedWhole) {
  // Texts this long would show up a formatting buffer of fixed size, because the end of the
  // message would be cut off.
  const std::string description(20000, 'd');
  const std::string file(9000, 'f');
  const WException e(std::string(5000, 'c').c_str(), "ERROR", "System", description.c_str(),
                     file.c_str(), 4242);
  const std::string text = e.getDescription(1).c_str();
  EXPECT_NE(text.find("Description = " + description + ", File = " + file + ", line = 4242"),
            std::string::npos);
  // The fixed words with empty fields, plus 5000 + 20000 + 9000 characters for the three long
  // ones. The exact sum also rules out extra or repeated text.
  EXPECT_EQ(text.size(), std::string("Code = , Category = System, Severity = ERROR, Description = "
                                     ", File = , line = 4242")
                                 .size() +
                             5000 + 20000 + 9000);
}

TEST(WException, EqualityComparesCodeRoleAndCategoryOnly) {
  const WException a("SDKC-X", "ERROR", "System", "one", "a.cpp", 1);
  const WException b("SDKC-X", "ERROR", "System", "two", "b.cpp", 2);
  // Description, file and line differ here and must not matter. Each comparison below changes just
  // one of the three parts that do.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == WException("SDKC-X", "WARNING", "System", "one"));
  EXPECT_FALSE(a == WException("SDKC-X", "ERROR", "Application", "one"));
  EXPECT_FALSE(a == WException("SDKC-Y", "ERROR", "System", "one"));

  WException copy;
  // Equality would not notice a lost description, file or line, so these are checked one by one
  // after the assignment.
  copy = b;
  EXPECT_EQ(std::string(copy.getDescription(0).c_str()), "two");
  EXPECT_EQ(std::string(copy.getFileName().c_str()), "b.cpp");
  EXPECT_EQ(copy.getLine(), 2u);
}

TEST(WException, NullUntilCodeRoleOrCategoryIsSet) {
  EXPECT_TRUE(WException().isNull());
  // A description alone does not make an exception count as set.
  EXPECT_TRUE(WException("", "", "", "only a description").isNull());
  EXPECT_FALSE(WException("SDKC-X", "", "", "").isNull());
  EXPECT_FALSE(WException("", "ERROR", "", "").isNull());
  EXPECT_FALSE(WException("", "", "System", "").isNull());
}

TEST(WException, OneSharedOutOfMemoryInstance) {
  const WException* first = nullptr;
  // Each thread writes only its own slot, so the vector needs no lock; the slots are read after
  // all threads have been joined.
  std::vector<const WException*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, since the loop changes it while the thread may still be
    // starting.
    threads.emplace_back([&seen, i] { seen[i] = WException::getDefaultMemoryException(); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  first = WException::getDefaultMemoryException();
  for (const WException* p : seen) {
    EXPECT_EQ(p, first);
  }
  EXPECT_EQ(std::string(first->getErrorCode().c_str()), "SDKC-OUT_OF_MEMORY");
  EXPECT_EQ(std::string(first->getRole().c_str()), "ERROR");
  EXPECT_EQ(std::string(first->getCategory().c_str()), "System");
  EXPECT_EQ(std::string(first->getDescription(0).c_str()), "Memory allocation failed");
  EXPECT_EQ(std::string(first->getFileName().c_str()), "Unknown file");

  try {
    ThrowMemoryException();
    FAIL() << "nothing thrown";
  } catch (const WException& e) {
    EXPECT_TRUE(e == *first);
    // What is thrown is a copy, equal to the shared instance but at another address, so a handler
    // never holds the shared object itself.
    EXPECT_NE(&e, first);
  }
}

TEST(WMutex, NullTypeAlwaysSucceedsInAnyOrder) {
  // With type 0 nothing is really locked: an unlock without a lock succeeds, and a second lock on
  // the same thread does not block.
  WMutex mutex(0);
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.Unlock());
}

TEST(WMutex, NonZeroTypeExcludesOtherThreads) {
  WMutex mutex(1);
  // A plain long on purpose of the check: without exclusion, increments from different threads
  // could overwrite each other and the sum would fall short of 4 * 20000 = 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // In a lambda a failed ASSERT leaves only the lambda, so it ends this thread's loop and
        // the other threads carry on.
        ASSERT_TRUE(mutex.Lock());
        ++counter;
        ASSERT_TRUE(mutex.Unlock());
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(counter, 80000);
}

TEST(ClassPathDirectoryList, ListsRegularArchivesOnly) {
  ScratchFolder folder;
  // The name ending in "/" becomes a folder and must be left out despite its .jar ending.
  // x.jar.bak is expected in the list, so .jar need not stand at the end of a name.
  for (const char* name : {"a.jar", "b.zip", "c.txt", "d.jar/", "x.jar.bak"}) {
    folder.make(name);
  }
  // A link is not a regular file, so it is left out even though it points to an archive that is
  // listed.
  std::filesystem::create_symlink(folder.path() + "/a.jar", folder.path() + "/link.jar");
  EXPECT_EQ(listArchives(folder.path()), (std::vector<std::string>{"a.jar", "b.zip", "x.jar.bak"}));
}

TEST(ClassPathDirectoryList, UnreadableFolderGivesEmptyList) {
  ScratchFolder folder;
  EXPECT_TRUE(listArchives(folder.path() + "/missing").empty());
  // Here the path exists but is a file, not a folder.
  EXPECT_TRUE(listArchives(folder.make("plain.jar")).empty());
}

TEST(ClassPathDirectoryList, GrowsPastFourThousandNames) {
  ScratchFolder folder;
  const int count = 4500;
  for (int i = 0; i < count; ++i) {
    folder.make("lib" + std::to_string(i) + ".jar");
  }
  const std::vector<std::string> names = listArchives(folder.path());
  ASSERT_EQ(names.size(), static_cast<size_t>(count));
  // binary_search needs sorted input, which listArchives provides. Finding the last name created
  // shows that names past the first four thousand arrive intact.
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "lib4499.jar"));
}

TEST(OS_Abstractions, FilesDirectoriesAndLibraries) {
  ScratchFolder folder;
  folder.make("present");
  EXPECT_TRUE(sii_fileExists(folder.path().c_str(), "present"));
  // The name must match as a whole; the beginning of an existing name is not enough.
  EXPECT_FALSE(sii_fileExists(folder.path().c_str(), "presen"));
  EXPECT_FALSE(sii_fileExists((folder.path() + "/missing").c_str(), "present"));

  const std::string before = sii_GetCurrentDirectory();
  ASSERT_EQ(sii_ChangeDirectory(folder.path().c_str()), 0);
  EXPECT_EQ(std::filesystem::canonical(sii_GetCurrentDirectory()),
            std::filesystem::canonical(folder.path()));
  EXPECT_NE(sii_ChangeDirectory((folder.path() + "/missing").c_str()), 0);
  // Leaves the folder before the ScratchFolder removes it and before other tests rely on the
  // working directory.
  ASSERT_EQ(sii_ChangeDirectory(before.c_str()), 0);

  EXPECT_EQ(sii_GetProcessID(), static_cast<int>(getpid()));

  void* library = sii_LoadSharedLibrary(WRAPPER_APPLIB_PATH);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(sii_GetProcAddress(library, "AppMain"), nullptr);
  EXPECT_EQ(sii_GetProcAddress(library, "NoSuchSymbol"), nullptr);
  EXPECT_EQ(sii_FreeLibrary(library), 0);
  // The file exists but is empty, so this fails because it is no library, not because it is
  // missing.
  EXPECT_EQ(sii_LoadSharedLibrary((folder.path() + "/present").c_str()), nullptr);
  EXPECT_NE(sii_FreeLibrary(nullptr), 0);

  char name[] = "/no/such/program";
  char* argv[] = {name, nullptr};
  // Only the failure can be tested in this process: a successful call would replace the test
  // program and not return.
  EXPECT_EQ(sii_execvp(name, argv), -1);
}

TEST(WVersion, PassesTheHostsVersionDataThrough) {
  const WVersion version;
  EXPECT_STREQ(WVersion::getBanner(), wrapper_banner);
  EXPECT_STREQ(version.getDescription(), wrapper_description);
  EXPECT_STREQ(version.getVersion(), wrapper_version);
  EXPECT_EQ(version.getMajorVersion(), wrapper_version_major);
  EXPECT_EQ(version.getMinorVersion(), wrapper_version_minor);
  EXPECT_EQ(version.getPatchVersion(), wrapper_version_update);
  EXPECT_STREQ(version.getLabel(), wrapper_version_label);
}

TEST(ServiceUtils, KeepsACopyOfTheBinaryPath) {
  WString path = "/opt/wrapper/bin/svchost";
  ServiceUtils::SetServiceBinaryPath(path);
  // Changing the caller's string afterwards must not reach the stored path.
  path = "changed";
  EXPECT_EQ(std::string(ServiceUtils::GetServiceBinaryPath().c_str()), "/opt/wrapper/bin/svchost");
  // The path outlives the test, so it is emptied again for the tests that follow.
  ServiceUtils::SetServiceBinaryPath("");
  EXPECT_TRUE(ServiceUtils::GetServiceBinaryPath().empty());
}
