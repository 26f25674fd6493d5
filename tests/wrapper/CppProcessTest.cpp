/*
 * Checks how the service wrapper builds an argument vector from properties, and how it loads, runs
 * and stops an application library. The CppProcess tests work inside this process on small test
 * libraries, with HostRecord collecting what is reported to the host. The last two tests start the
 * real host program as a child and judge it by its output and exit status. CppProcess holds a
 * shared process for the whole program, so the fixture clears the record before each test and
 * takes library and process down after it.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "CppProcess.h"
#include "HostProcess.h"
#include "Logging.h"
#include "ServiceWrapper.h"
#include "SimpleProperties.h"

namespace {

// Runs CreateArgs on the given pairs and returns the arguments as strings of its own, so they
// outlive the vector freed at the end. Through vectorMade a caller learns whether a vector was
// made at all, which an empty result does not tell.
std::vector<std::string> createArgs(const std::vector<std::pair<std::string, std::string>>& pairs,
                                    bool* vectorMade = nullptr) {
  SimpleProperties properties;
  for (const auto& pair : pairs) {
    properties.set(pair.first.c_str(), pair.second.c_str());
  }
  // Both outputs start with values no proper result has, a count of -1 and a pointer that is not
  // null, so CreateArgs has to set them itself even when it finds no key.
  int count = -1;
  char** vector = reinterpret_cast<char**>(&count);
  CreateArgs(properties, count, vector);
  if (vectorMade != nullptr) {
    *vectorMade = vector != nullptr;
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.emplace_back(vector[i]);
  }
  // Also reached with a null vector and a count of 0, when no key was found.
  DestroyArgs(count, vector);
  return arguments;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(ServiceWrapperArgs, NumberedKeysThenApplicationWords) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> properties;
    Strings expected;
  };
  // A quote groups words only at the start of a word: a "b c" gives a and b c, while ab"cd keeps
  // its quote. The closing quote ends the argument, and whatever follows up to the next blank is
  // lost, so "ab"cd ef gives ab and ef.
  const std::vector<Case> cases = {
      {"numbered from 0 then words",
       {{"commandline.argv.0", "prog"}, {"commandline.argv.1", "-v"}, {"application.args", "a \"b c\""}},
       {"prog", "-v", "a", "b c"}},
      {"numbering stops at the first gap",
       {{"commandline.argv.0", "prog"}, {"commandline.argv.2", "late"}},
       {"prog"}},
      {"no key 0: the numbered keys add nothing", {{"commandline.argv.1", "-v"}}, {}},
      {"a quote in the middle of a word stays", {{"application.args", "ab\"cd ef"}}, {"ab\"cd", "ef"}},
      {"text after a closing quote is dropped", {{"application.args", "\"ab\"cd ef"}}, {"ab", "ef"}},
      {"every blank kind separates", {{"application.args", " a\tb\nc\rd  "}}, {"a", "b", "c", "d"}},
      {"two quotes make an empty argument", {{"application.args", "x \"\" y"}}, {"x", "", "y"}},
      {"an open quoted part runs to the end", {{"application.args", "x \"y  z"}}, {"x", "y  z"}},
      {"a last lone quote after a blank stands for itself", {{"application.args", "a \""}}, {"a", "\""}},
      {"a lone quote as the whole value gives nothing", {{"application.args", "\""}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createArgs(c.properties), c.expected) << c.name;
  }
}

TEST(ServiceWrapperArgs, VectorExistsOnlyWhenAKeyDoes) {
  // Starts as true so that the false below must have been written by the call. Number 1 without
  // number 0 counts as no key, whereas an empty application.args still makes a vector, with no
  // arguments in it.
  bool made = true;
  EXPECT_TRUE(createArgs({{"commandline.argv.1", "x"}}, &made).empty());
  EXPECT_FALSE(made);
  EXPECT_TRUE(createArgs({{"application.args", ""}}, &made).empty());
  EXPECT_TRUE(made);
}

TEST(ServiceWrapperArgs, GrowsPastTheFirstThousandArguments) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Numbers 0 to 1499 fill the first 1500 places, so the word from application.args lands at index
  // 1500 and the total is 1501.
  for (int i = 0; i < 1500; ++i) {
    pairs.emplace_back("commandline.argv." + std::to_string(i), "n" + std::to_string(i));
  }
  pairs.emplace_back("application.args", "tail");
  const Strings arguments = createArgs(pairs);
  ASSERT_EQ(arguments.size(), 1501u);
  EXPECT_EQ(arguments[1499], "n1499");
  EXPECT_EQ(arguments[1500], "tail");
}

TEST(ServiceWrapperArgs, NewArgCopyAndBinaryName) {
  char* copy = NewArgCopy("abcdef", 3);
  EXPECT_STREQ(copy, "abc");
  // Released with free, so NewArgCopy has to allocate with malloc or its relatives, not with new.
  free(copy);

  // Only the part after the last slash counts, without a final .exe; a path that ends in a slash
  // gives an empty name.
  const std::vector<std::pair<const char*, const char*>> names = {
      {"/bin/prog.exe", "prog"}, {"/bin/prog", "prog"}, {"prog", "prog"}, {"/bin/", ""}};
  for (const auto& name : names) {
    EXPECT_EQ(std::string(GetBinaryNameFromPath(name.first).c_str()), name.second) << name.first;
  }
}

class CppProcessTest : public ::testing::Test {
protected:
  void SetUp() override { HostRecord::Clear(); }
  // Runs after refused loads as well, so both calls must cope with nothing being loaded.
  void TearDown() override {
    CppProcess::UnloadLibrary();
    CppProcess::DestroySharedProcess();
  }
};

TEST_F(CppProcessTest, RunsTheLibraryAndStopsItFromAnotherThread) {
  ASSERT_TRUE(CppProcess::LoadSharedLibrary(WRAPPER_APPLIB_PATH));
  CppProcess* process = CppProcess::GetSharedProcess();
  ASSERT_NE(process, nullptr);
  // A second load is refused while a library is in place, and the shared process stays the same
  // object.
  EXPECT_FALSE(CppProcess::LoadSharedLibrary(WRAPPER_APPLIB_PATH));
  EXPECT_EQ(CppProcess::GetSharedProcess(), process);

  char a[] = "prog";
  char b[] = "-v";
  char* argv[] = {a, b};
  // AppMain keeps the calling thread until the library is stopped, so the stop has to come from
  // another one. The pause gives AppMain time to get going first.
  std::thread stopper([process] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    process->AppStop();
  });
  testing::internal::CaptureStdout();
  const int result = process->AppMain(2, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  // Joined before the expectations, since destroying a thread that is still joinable ends the
  // whole program.
  stopper.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(out, "arg <prog>\narg <-v>\nstarted\n");
  // The library reports through the host's function it was handed.
  EXPECT_EQ(HostRecord::ServiceStates(), std::vector<int>{4});
  EXPECT_TRUE(HostRecord::FatalReports().empty());
}

TEST_F(CppProcessTest, RefusesALibraryWithoutAStopEntry) {
  EXPECT_FALSE(CppProcess::LoadSharedLibrary(WRAPPER_APPLIB_NOSTOP_PATH));
  EXPECT_EQ(CppProcess::GetSharedProcess(), nullptr);
  const std::vector<HostRecord::Line> lines = HostRecord::Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "fatal");
  EXPECT_EQ(lines[0].text, "Failed to load shared lib procedure entry point \"pAppStop\"");
  // The refusal leaves nothing behind: a good library loads afterwards.
  EXPECT_TRUE(CppProcess::LoadSharedLibrary(WRAPPER_APPLIB_PATH));
}

TEST_F(CppProcessTest, ReportsALibraryThatCannotBeOpened) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CppProcess::LoadSharedLibrary("/no/such/libapp.so"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lib name /no/such/libapp.so\n");
  const std::vector<HostRecord::FatalReport> reports = HostRecord::FatalReports();
  // A library that cannot be opened is reported with a code and its path as argument, whereas a
  // missing entry point gives a plain fatal line of text.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 0xC00003F1UL);
  EXPECT_EQ(reports[0].arguments, Strings{"/no/such/libapp.so"});
  EXPECT_EQ(CppProcess::GetSharedProcess(), nullptr);
}

TEST(SvchostSharedLibrary, RunsTheLibraryUntilTheStopSignal) {
  HostProcess host({{"application.library", WRAPPER_APPLIB_PATH},
                    {"commandline.argv.0", "prog"},
                    {"commandline.argv.1", "-v"},
                    {"application.args", "a \"b c\""}});
  ASSERT_TRUE(host.started());
  // The signal is sent only once the library has reported its start; sent earlier, it could meet a
  // host that is not yet running the library.
  ASSERT_TRUE(host.waitForOut("started\n")) << host.report();
  host.signal(SIGTERM);
  // The value is the library's result passed on as exit status. A host killed by SIGTERM would
  // give -1000 - 15 = -1015 instead.
  EXPECT_EQ(host.waitExit(), 44) << host.report();
  EXPECT_EQ(host.out(), "arg <prog>\narg <-v>\narg <a>\narg <b c>\nstarted\n");
  EXPECT_NE(host.err().find("[state] service state 4"), std::string::npos) << host.report();
}

TEST(SvchostSharedLibrary, RefusedLibraryEndsWithStatusOne) {
  HostProcess host(std::vector<std::pair<std::string, std::string>>{
      {"application.library", WRAPPER_APPLIB_NOSTOP_PATH}});
  ASSERT_TRUE(host.started());
  // No signal is sent here: the host has to end by itself once the load is refused.
  EXPECT_EQ(host.waitExit(), 1) << host.report();
  EXPECT_NE(host.err().find("[fatal] Failed to load shared lib procedure entry point \"pAppStop\""),
            std::string::npos)
      << host.report();
}
