// The Java launcher with OpenJDK's virtual machine, run by the host program svchost: one
// virtual machine per process.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "HostProcess.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kLibjvm = std::string(WRAPPER_JAVA_HOME) + "/lib/server/libjvm.so";

// A small heap keeps parallel test processes light.
Pairs echoApp(Pairs extra = {}) {
  // java.start.class has to stay the last of these pairs: a test below removes it with pop_back.
  Pairs pairs = {{"java.library", kLibjvm},
                 {"java.class.path", WRAPPER_JAVA_CLASSES},
                 {"java.heap.size.max", "64m"},
                 {"java.start.class", "svcwrap.test.EchoApp"}};
  for (auto& pair : extra) {
    bool replaced = false;
    for (auto& existing : pairs) {
      if (existing.first == pair.first) {
        // Overwriting in place keeps one entry per key and leaves the order alone, so
        // {"java.library", ""} really empties the default instead of adding a second entry. Keys
        // not in the defaults go to the end.
        existing.second = pair.second;
        replaced = true;
      }
    }
    if (!replaced) {
      pairs.push_back(pair);
    }
  }
  return pairs;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(JavaProcessVm, RunsMainUntilStoppedFromAnotherThread) {
  // -Xcheck:jni makes the virtual machine verify every call the launcher makes.
  HostProcess host(echoApp({{"application.args", "one \"two three\" four"},
                            {"commandline.argv.1", "five"},
                            {"java.extended.properties", "-Xcheck:jni"}}),
                   virtualMachineEnvironment());
  ASSERT_TRUE(host.started());
  // The signal may go out only once the Java main method is running; sent earlier, it would test a
  // stop during start-up instead.
  ASSERT_TRUE(host.waitForOut("started\n")) << host.report();
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitExit(), 0) << host.report();
  // The output is compared whole, which also fixes the order: the stop method prints first, and
  // the start method is released after it.
  EXPECT_EQ(host.out(),
            "arg <one>\narg <two three>\narg <four>\narg <five>\nstarted\nshutdown called\n"
            "released\n");
  const std::string err = host.err();
  EXPECT_TRUE(has(err, "[debug] JNI Version = 65542")) << err;
  // The class path has number 1 because -Xcheck:jni, from the extended properties, comes before it
  // as option 0.
  EXPECT_TRUE(has(err, "[debug] Option 1 = \"-Djava.class.path=" WRAPPER_JAVA_CLASSES "\"")) << err;
  EXPECT_TRUE(has(err, "[debug] creationResult = 0")) << err;
  EXPECT_TRUE(has(err, "[debug] Found the static stop method on the start class")) << err;
  EXPECT_TRUE(has(err, "[state] service state 3")) << err;
  EXPECT_TRUE(has(err, "[debug] AppStop() - Just returned from stop method")) << err;
  EXPECT_FALSE(has(err, "[event]")) << err;
  // The JNI checker announces a misuse with the word WARNING, so both output streams are searched
  // for it.
  EXPECT_FALSE(has(err + host.out(), "WARNING")) << host.report();
}

// No signal is sent: the exception ends the start method, and the process must then end by itself
// with status 1, after logging the exception's class and message.
TEST(JavaProcessVm, StartMethodThatThrowsGivesOne) {
  HostProcess host(echoApp({{"java.start.method", "fail"}}), virtualMachineEnvironment());
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.waitExit(), 1) << host.report();
  const std::string err = host.err();
  EXPECT_TRUE(has(err, "[info] WRAPPER - start method threw an exception")) << err;
  EXPECT_TRUE(has(err, "java.lang.IllegalStateException: start failed on purpose")) << err;
}

TEST(JavaProcessVm, StartObjectsThatCannotBeFoundAreReported) {
  struct Case {
    const char* name;
    Pairs properties;
    unsigned long code;
    const char* printed;
  };
  Pairs noStartClass = echoApp();
  // Removes java.start.class, the last of the default pairs. This differs from the next case,
  // where the property exists but is empty; both must give the same code.
  noStartClass.pop_back();
  // The codes tell the stages apart: no class name given, class not found, method not found. The
  // printed class names have slashes for dots, the form in which JNI looks classes up:
  // no.such.Main becomes no/such/Main.
  const std::vector<Case> cases = {
      {"no start class property", noStartClass, 0xC00003F8UL, ""},
      {"empty start class", echoApp({{"java.start.class", ""}}), 0xC00003F8UL, ""},
      {"start class not found", echoApp({{"java.start.class", "no.such.Main"}}), 0xC00003F9UL,
       "Failed to find the start class, \"no/such/Main\" - bad classpath?\n"},
      {"no start method", echoApp({{"java.start.method", "begin"}}), 0xC00003FAUL,
       "Failed to find the static method \"begin\" specified for the start class "
       "\"svcwrap/test/EchoApp\" - please check the properties file for accuracy and retry\n"},
  };
  for (const Case& c : cases) {
    HostProcess host(c.properties, virtualMachineEnvironment());
    ASSERT_TRUE(host.started()) << c.name;
    EXPECT_EQ(host.waitExit(), 1) << c.name << "\n" << host.report();
    char report[64];
    // The line break directly after the code is part of the check: a report with arguments would
    // have them in quotes before it. The text takes 31 characters, well within the buffer.
    std::snprintf(report, sizeof report, "[event] fatal error 0x%08lX\n", c.code);
    EXPECT_TRUE(has(host.err(), report)) << c.name << "\n" << host.report();
    EXPECT_EQ(host.out(), c.printed) << c.name;
    EXPECT_TRUE(has(host.err(), "[info] WRAPPER - No start method to call")) << c.name;
  }
}

// The start class has no static method halt, so the signal cannot end the application. That is
// logged but not reported as an error, and the missing "shutdown called" in the output shows that
// no stop method ran.
TEST(JavaProcessVm, MissingStopMethodIsNoError) {
  HostProcess host(echoApp({{"java.stop.method", "halt"}}), virtualMachineEnvironment());
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForOut("started\n")) << host.report();
  host.signal(SIGTERM);
  // Has to come before the input is closed; otherwise the application could end before the stop
  // was even tried.
  ASSERT_TRUE(host.waitForErr("AppStop() - Unable to find the static stop method on the start class"))
      << host.report();
  // The application ends by itself when its input does.
  host.closeInput();
  EXPECT_EQ(host.waitExit(), 0) << host.report();
  const std::string err = host.err();
  EXPECT_TRUE(has(err, "[debug] Unable to find the static stop method on the start class")) << err;
  EXPECT_TRUE(has(err, "[state] service state 3")) << err;
  EXPECT_FALSE(has(err, "[event]")) << err;
  EXPECT_EQ(host.out(), "started\nreleased\n");
}

TEST(JavaProcessVm, EmptyLibraryFallsBackToTheDefaultOne) {
  // The empty name is reported and printed, but the start-up then tries the default libjvm.so. The
  // dynamic loader finds it through LD_LIBRARY_PATH, which it reads when a process starts, so the
  // variable is set in the child's environment.
  HostProcess host(echoApp({{"java.library", ""}}),
                   virtualMachineEnvironment(
                       {{"LD_LIBRARY_PATH", std::string(WRAPPER_JAVA_HOME) + "/lib/server"}}));
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForOut("started\n")) << host.report();
  // SIGINT stops the application in the same orderly way as SIGTERM.
  host.signal(SIGINT);
  EXPECT_EQ(host.waitExit(), 0) << host.report();
  EXPECT_EQ(host.out(), "The property java.library can not be empty !\nstarted\nshutdown called\nreleased\n");
  EXPECT_TRUE(has(host.err(), "[event] fatal error 0xC00003F1 \"\"\n")) << host.report();
  EXPECT_TRUE(has(host.err(), "[debug] Load JVM by Using system default JvmPath  ...")) << host.report();
}

TEST(JavaProcessVm, NoLibraryAtAllEndsTheProcess) {
  // An empty folder as the search path makes the fallback fail too. The report then names
  // libjvm.so, the second library tried, and no Java code gets to print anything.
  ScratchFolder empty;
  HostProcess host(echoApp({{"java.library", ""}}),
                   virtualMachineEnvironment({{"LD_LIBRARY_PATH", empty.path()}}));
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.waitExit(), 255) << host.report();
  EXPECT_EQ(host.out(), "The property java.library can not be empty !\nLib name libjvm.so\n");
  EXPECT_TRUE(has(host.err(), "[event] fatal error 0xC00003F1 \"libjvm.so\"\n")) << host.report();
}

// These runs end before any virtual machine is needed. Asking for help gives status 0; a wrong
// flag, an unreadable file and a malformed file all give 2, with the reason on the error stream.
TEST(Svchost, CommandLineAndPropertiesFile) {
  {
    HostProcess help({}, {}, {"--help"});
    EXPECT_EQ(help.waitExit(), 0);
    EXPECT_TRUE(has(help.out(), "usage: svchost")) << help.report();
  }
  {
    HostProcess badFlag({}, {}, {"--daemon"});
    EXPECT_EQ(badFlag.waitExit(), 2);
    EXPECT_TRUE(has(badFlag.err(), "usage: svchost")) << badFlag.report();
  }
  {
    HostProcess missing({}, {}, {"/no/such/app.properties"});
    EXPECT_EQ(missing.waitExit(), 2);
    EXPECT_TRUE(has(missing.err(), "cannot read the properties file \"/no/such/app.properties\""))
        << missing.report();
  }
  {
    HostProcess malformed(Pairs{{"java.start.class", "x"}, {"# note", "fine"}, {"", "no key"}});
    EXPECT_EQ(malformed.waitExit(), 2);
    EXPECT_TRUE(has(malformed.err(), "line 3: empty key")) << malformed.report();
  }
}
