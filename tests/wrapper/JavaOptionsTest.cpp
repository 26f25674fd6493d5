// The Java launcher's options, class path and arguments, checked in this process: with
// "java.library" naming a library that is no virtual machine, the start-up builds and
// lists every option, then fails to create the virtual machine (0xC00003F3) and stops
// there, and AppMain and AppStop call into nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "JVM_SharedLibMgr.h"
#include "JavaProcess.h"
#include "Logging.h"
#include "ScratchFolder.h"
#include "ServiceUtils.h"
#include "SimpleProperties.h"

namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sets the pairs in list order. EverySettingInItsPlace relies on this: java.property.first is set
// before java.property.second, and the expected options keep the two in that order.
SimpleProperties makeProperties(const Pairs& pairs) {
  SimpleProperties properties;
  for (const auto& pair : pairs) {
    properties.set(pair.first.c_str(), pair.second.c_str());
  }
  return properties;
}

// Restores an environment variable when the test ends.
class EnvironmentVariable {
public:
  // Notes the old state before changing anything. A null value means that the variable is to be
  // unset for the time of the test, not set to an empty text.
  EnvironmentVariable(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had) {
      // Copied into a string at once, because the setenv or unsetenv below may invalidate the
      // pointer getenv returned.
      m_old = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentVariable() {
    if (m_had) {
      setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

private:
  std::string m_name;
  std::string m_old;
  // Tells a variable that was unset from one that was set to an empty text; m_old is empty in both
  // cases, but only the second may be set again.
  bool m_had = false;
};

// HostRecord and the service binary path belong to the whole process, so each test starts with
// both cleared. SetUp runs once per test only: a test that calls startUpOptions again must call
// HostRecord::Clear itself in between.
class JavaOptions : public ::testing::Test {
protected:
  void SetUp() override {
    HostRecord::Clear();
    ServiceUtils::SetServiceBinaryPath("");
  }
  void TearDown() override { ServiceUtils::SetServiceBinaryPath(""); }

  // The options as the start-up lists them.
  Strings startUpOptions(Pairs pairs) {
    // This library exists and loads, so the start-up gets past loading and fails only when it
    // looks for JNI_CreateJavaVM. A path that cannot be loaded would stop it earlier, with another
    // error code.
    pairs.insert(pairs.begin(), {"java.library", WRAPPER_APPLIB_PATH});
    pairs.emplace_back("java.start.class", "svcwrap.test.EchoApp");
    // The capture encloses the block below, so it also holds whatever is printed while the
    // JavaProcess is destroyed.
    testing::internal::CaptureStdout();
    {
      JavaProcess process(makeProperties(pairs), 0);
      EXPECT_EQ(process.GetJavaVM(), nullptr);
      EXPECT_EQ(process.AppMain(), 1);
      process.AppStop();
    }
    m_stdout = testing::internal::GetCapturedStdout();

    Strings options;
    unsigned listed = 0;
    for (const HostRecord::Line& line : HostRecord::Lines()) {
      // The number looked for is the count of options found so far. After two options only a line
      // starting with Option 2 is accepted, so a skipped or misplaced number ends the collection
      // and shows up as a wrong count below.
      const std::string prefix = "Option " + std::to_string(options.size()) + " = \"";
      if (line.text.rfind(prefix, 0) == 0) {
        // Drops the prefix and the closing quote. For option 0 with the text -Xrs the line has 17
        // characters and the prefix 12, which leaves 17 - 12 - 1 = 4.
        options.push_back(line.text.substr(prefix.size(), line.text.size() - prefix.size() - 1));
      }
      // On a line of another form sscanf stores nothing, so the count from the matching line
      // survives the rest of the loop; without such a line it stays 0.
      sscanf(line.text.c_str(), "# options = %u", &listed);
    }
    EXPECT_EQ(listed, options.size());
    return options;
  }

  // The start-up runs inside the test process, so the process number it passes on is the test's
  // own.
  std::string pidOption() const { return "-Dapplication.processid=" + std::to_string(getpid()); }

  // What the latest startUpOptions call printed; each call overwrites it.
  std::string m_stdout;
};

}  // namespace

TEST_F(JavaOptions, StartUpWithoutAVirtualMachineListsOptionsAndStops) {
  // Without this a CLASSPATH in the environment of whoever runs the tests would take the place of
  // the "." expected below.
  EnvironmentVariable classPath("CLASSPATH", nullptr);
  const Strings options = startUpOptions({});
  EXPECT_EQ(options, (Strings{"-Djava.class.path=.",
                              std::string("-Djava.library=") + WRAPPER_APPLIB_PATH, pidOption()}));

  std::vector<std::string> texts;
  for (const HostRecord::Line& line : HostRecord::Lines()) {
    texts.push_back(line.text);
  }
  // 65542 is 0x00010006, JNI's number for version 1.6: 1 * 65536 + 6. The texts are compared as
  // whole lines, not as parts of lines.
  for (const char* expected : {"Using JNI versoin 1.6 on Unix", "JNI Version = 65542",
                               "ignoreUnrecognized = JNI_TRUE", "creationResult = -1"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  }
  // Nothing past the failed creation ran.
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "before CreateAppArgs"), texts.end());
  const std::vector<HostRecord::FatalReport> reports = HostRecord::FatalReports();
  // Stops the test here if the count is wrong, since reports[0] is read next.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 0xC00003F3UL);
  EXPECT_TRUE(reports[0].arguments.empty());
  // The whole list is compared, so a second recorded state would fail the test as much as a
  // different one.
  EXPECT_EQ(HostRecord::ServiceStates(), std::vector<int>{3});
  EXPECT_EQ(m_stdout, "Shared Library load failed for function name \"JNI_CreateJavaVM\"\n");
}

// The place of an option follows from its kind, not from where its setting stands:
// java.heap.size.max is second in the settings, yet -Xmx64m is ninth in the result. The two
// java.property entries stand at opposite ends of the settings and still come out together at the
// front.
TEST_F(JavaOptions, EverySettingInItsPlace) {
  // Present only to lose: java.class.path is given too and must win over the environment.
  EnvironmentVariable classPath("CLASSPATH", "/from/environment");
  // A path that is not empty adds -Dwrapper.binary.path, an option that is absent when the path is
  // left as SetUp made it.
  ServiceUtils::SetServiceBinaryPath("/opt/bin/svchost");
  const Pairs settings = {{"java.property.first", "1"},
                          {"java.heap.size.max", "64m"},
                          {"java.extended.properties", "-Xrs -Dname value -verbose"},
                          {"java.class.path", "/classes:/lib/x.jar"},
                          {"java.library.path", "/native"},
                          {"java.heap.size.min", "8m"},
                          {"java.heap.size.initial", "16m"},
                          {"java.thread.stack.size", "512k"},
                          {"wrapper.zuv.file", "/etc/app.zuv"},
                          {"java.property.second", "two words"}};
  const std::string library = std::string("-Djava.library=") + WRAPPER_APPLIB_PATH;
  EXPECT_EQ(startUpOptions(settings),
            (Strings{"-Dfirst=1", "-Dsecond=two words", "-Xrs", "-Dname=value", "-verbose",
                     "-Djava.class.path=/classes:/lib/x.jar", library,
                     "-Djava.library.path=/native", "-Xmx64m", "-Xmn8m", "-Xms16m", "-Xss512k",
                     pidOption(), "-Dwrapper.binary.path=/opt/bin/svchost",
                     "-Dwrapper.zuv.file=/etc/app.zuv"}));

  // With the old lines still recorded, startUpOptions would collect Option 0 to Option 14 of the
  // first run again and then accept none of the second run's lines.
  HostRecord::Clear();
  Pairs adjusted = settings;
  // With adjustInvoke set to true the five options that come from java.property entries and
  // java.extended.properties are gone; the other ten keep their order.
  adjusted.emplace_back("adjustInvoke", "true");
  EXPECT_EQ(startUpOptions(adjusted),
            (Strings{"-Djava.class.path=/classes:/lib/x.jar", library,
                     "-Djava.library.path=/native", "-Xmx64m", "-Xmn8m", "-Xms16m", "-Xss512k",
                     pidOption(), "-Dwrapper.binary.path=/opt/bin/svchost",
                     "-Dwrapper.zuv.file=/etc/app.zuv"}));
}

// Takes away the strongest source step by step: kovra.class.path.extended wins over
// java.class.path, that over CLASSPATH, and "." is left when there is none. Reading front() works
// because no java.property or extended option is given that would come before the class path.
TEST_F(JavaOptions, ClassPathByPreference) {
  ScratchFolder folder;
  const std::string d = folder.make("d/");
  folder.make("d/a.jar");
  const std::string library = std::string("-Djava.library=") + WRAPPER_APPLIB_PATH;
  {
    EnvironmentVariable classPath("CLASSPATH", "/env/classes");
    // The folder d yields itself and its archive d/a.jar, then b.zip follows. Each entry of an
    // expanded path ends with ":", the last one included, whereas java.class.path below is passed
    // on as written.
    EXPECT_EQ(startUpOptions({{"kovra.class.path.extended", d + ";b.zip"},
                              {"java.class.path", "/given"}})
                  .front(),
              "-Djava.class.path=" + d + ":" + d + "/a.jar:b.zip:");
    HostRecord::Clear();
    EXPECT_EQ(startUpOptions({{"java.class.path", "/given"}}).front(), "-Djava.class.path=/given");
    HostRecord::Clear();
    EXPECT_EQ(startUpOptions({}).front(), "-Djava.class.path=/env/classes");
  }
  HostRecord::Clear();
  // The block above has already put the runner's own CLASSPATH back, so it has to be removed for
  // this last step.
  EnvironmentVariable noClassPath("CLASSPATH", nullptr);
  EXPECT_EQ(startUpOptions({{"adjustInvoke", "no"}}).front(), "-Djava.class.path=.");
}

TEST(JavaClassPath, ExpandsFoldersIntoTheirArchives) {
  ScratchFolder folder;
  // The folder holds a single archive, so the expected text does not depend on the order in which
  // the system lists a folder. The text file next to it must not appear.
  const std::string d = folder.make("d/");
  folder.make("d/a.jar");
  folder.make("d/notes.txt");
  const std::string empty = folder.make("empty/");
  // Both ";" and ":" separate entries, and empty entries vanish. Backslashes become slashes and a
  // trailing slash is cut, so "/" alone shrinks to nothing and adds no entry. A missing or empty
  // folder stays in the path as itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {d + ";b.zip", d + ":" + d + "/a.jar:b.zip:"},
      {d + "/", d + ":" + d + "/a.jar:"},
      {"x.jar::y.class;;z.zip", "x.jar:y.class:z.zip:"},
      {"lib\\x.jar\\", "lib\\x.jar:"},
      {empty, empty + ":"},
      {folder.path() + "/missing", folder.path() + "/missing:"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(JavaProcess::ExpandClassPath(c.first.c_str()).c_str()), c.second)
        << c.first;
  }
  // The expansion of a single folder has no ":" at its end, unlike that of a whole class path.
  EXPECT_EQ(std::string(ExpandDirToClassPath(d.c_str()).c_str()), d + ":" + d + "/a.jar");
}

TEST(JavaExtendedOptions, SplitsOptionsAndTheirValues) {
  // An option starts at a word with a leading "-", and words before the first one are dropped. A
  // -D name followed by a separate word is joined to it with "=". Quotes are removed and keep
  // blanks together; the closing quote ends the value, so the c in the sixth case is lost, while
  // an unclosed quote runs to the end of the text.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"-Xrs -Dname value -verbose", {"-Xrs", "-Dname=value", "-verbose"}},
      {"ignored text -Xrs", {"-Xrs"}},
      {"-Dx=\"a b\"", {"-Dx=a b"}},
      {"-Dp=\"a b\" -Xrs", {"-Dp=a b", "-Xrs"}},
      {"-Dq \"x y\" -Xrs", {"-Dq=x y", "-Xrs"}},
      {"-Da=\"b\"c", {"-Da=b"}},
      {"-Dk=\"unclosed", {"-Dk=unclosed"}},
      {"-Xrs ", {"-Xrs"}},
      {"-Xmx64m  -Xrs", {"-Xmx64m", "-Xrs"}},
      {"-Dname   value  -Xrs  ", {"-Dname=value", "-Xrs"}},
      {"", {}},
      {"no options", {}},
  };
  for (const auto& c : cases) {
    JavaProcess::OptionList options;
    JavaProcess::SetExtendedJavaOptions(options, c.first.c_str());
    Strings texts;
    for (JavaVMOption& option : options) {
      texts.emplace_back(option.optionString);
      // The option texts belong to the caller and are released with free; the line above has
      // already copied this one.
      free(option.optionString);
    }
    EXPECT_EQ(texts, c.second) << c.first;
  }
}

TEST(JavaArguments, WordsThenNumberedValuesFromOne) {
  // In the first case commandline.argv.0 is ignored, 1 and 2 are taken, and the missing 3 ends the
  // search, so 4 is never reached. In application.args quotes group blanks but do not end a word:
  // "x"y gives xy, and an empty pair of quotes gives an empty argument.
  const std::vector<std::pair<Pairs, Strings>> cases = {
      {{{"application.args", "one \"two three\" four"},
        {"commandline.argv.0", "zero"},
        {"commandline.argv.1", "five"},
        {"commandline.argv.2", "six"},
        {"commandline.argv.4", "after a gap"}},
       {"one", "two three", "four", "five", "six"}},
      {{{"application.args", "\"x\"y z"}}, {"xy", "z"}},
      {{{"application.args", "a\"b c"}}, {"ab", "c"}},
      {{{"application.args", "x \"\" y"}}, {"x", "", "y"}},
      {{{"application.args", "\t a\r\nb "}}, {"a", "b"}},
      {{{"application.args", "\"open  end"}}, {"open  end"}},
      {{{"application.args", ""}, {"commandline.argv.1", "only"}}, {"only"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    JavaProcess::ArgumentList list;
    const int count = JavaProcess::PopulateAppArgumentStack(makeProperties(c.first), list);
    // The list carries a null pointer after the last argument, as argv does, and the returned
    // count leaves it out.
    ASSERT_EQ(list.size(), static_cast<size_t>(count) + 1);
    EXPECT_EQ(list.back(), nullptr);
    Strings texts;
    for (int i = 0; i < count; ++i) {
      texts.emplace_back(list[static_cast<size_t>(i)]);
      free(list[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(texts, c.second);
  }
}

// The loaded library is state of the whole process, so the test unloads it at the end and the
// steps depend on each other's order.
TEST(JvmLibrary, LoadsOnceAndAgainAfterUnloading) {
  HostRecord::Clear();
  EXPECT_EQ(std::string(JVM_SharedLibMgr::GetJvmLibPath().c_str()), "libjvm.so");
  ASSERT_TRUE(JVM_SharedLibMgr::LoadSharedLibrary(WRAPPER_APPLIB_PATH));
  // A loaded library stays: another path is not even opened.
  EXPECT_TRUE(JVM_SharedLibMgr::LoadSharedLibrary("/no/such/libjvm.so"));
  // Only after this does the manager try a new path again; the same call that succeeded above now
  // has to fail.
  JVM_SharedLibMgr::UnloadLibrary();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(JVM_SharedLibMgr::LoadSharedLibrary("/no/such/libjvm.so"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lib name /no/such/libjvm.so\n");
  // Exactly one report shows that the earlier call with the same missing path recorded nothing.
  ASSERT_EQ(HostRecord::FatalReports().size(), 1u);
  EXPECT_EQ(HostRecord::FatalReports()[0].code, 0xC00003F1UL);
  EXPECT_TRUE(JVM_SharedLibMgr::LoadSharedLibrary(WRAPPER_APPLIB_PATH));
  JVM_SharedLibMgr::UnloadLibrary();
  // Unloading with nothing loaded is allowed and must do no harm.
  JVM_SharedLibMgr::UnloadLibrary();
}

TEST_F(JavaOptions, StartDirectoryBecomesTheWorkingDirectory) {
  ScratchFolder folder;
  // The start-up changes the directory of the whole test process. It is put back before the check,
  // so a failure there cannot leave later tests in a folder that is about to be removed.
  const std::filesystem::path before = std::filesystem::current_path();
  startUpOptions({{"application.start.dir", folder.path()}});
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(before);
  // The temporary directory may be reached through a symbolic link, so both paths are resolved
  // before they are compared.
  EXPECT_EQ(std::filesystem::canonical(after), std::filesystem::canonical(folder.path()));

  // Needed because the test below expects the failure message as the very first line.
  HostRecord::Clear();
  startUpOptions({{"application.start.dir", folder.path() + "/missing"}});
  // A start directory that does not exist is only logged: the working directory stays as it was,
  // and the start-up still goes on to list its options.
  EXPECT_EQ(std::filesystem::current_path(), before);
  const std::vector<HostRecord::Line> lines = HostRecord::Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text,
            "Failed to change the working directory to \"" + folder.path() + "/missing\"");
}
