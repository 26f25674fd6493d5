// kovsecd as a program: its flags, the checks on its data file and its secret, and a
// clean stop.
#include "SecurityServiceSupport.h"

#include "kovsec/kovSecSetting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The exit status and the standard error of one run; `secret`, when given, is the
// deployment's secret in its environment.
int run(const std::string& arguments, std::string* errors = nullptr, const char* secret = nullptr) {
  // The process id in the name keeps test processes that run at the same time apart. Runs within
  // one process share the same two files, so they must follow one another, and each run removes
  // them when it ends.
  const std::string err = (std::filesystem::temp_directory_path() / "kovsecd-program-stderr").string() +
                          std::to_string(getpid());
  // The deployment's secret is not in the test's environment.
  const std::string environment =
      secret != nullptr ? "KOV_STATEMENT_CHECKSUM_KEY='" + std::string(secret) + "'" : "-u KOV_STATEMENT_CHECKSUM_KEY";
  // The arguments go to a shell unquoted, so a caller may use shell syntax in them: '' for an
  // empty argument, or "< file" to feed standard input.
  const int status = std::system(("env " + environment + " " + std::string(KOVSECD_PATH) + " " + arguments + " >" +
                                  err + ".out 2>" + err)
                                     .c_str());
  // Standard output comes first and standard error after it, so a caller that wants the printed
  // result can take the first line, as the --hash-password check does.
  if (errors != nullptr) *errors = readWholeFile(err + ".out") + readWholeFile(err);
  std::remove((err + ".out").c_str());
  std::remove(err.c_str());
  // std::system gives a wait status, not an exit code. A run ended by a signal becomes -1, which
  // no expectation here accepts.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the text to a single path per process, so a second call replaces the first file; the
// caller removes it.
std::string dataFile(const std::string& text, mode_t mode) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kovsecd-program-data" + std::to_string(getpid()))).string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its mode changes.
  std::ofstream(path) << text;
  // The mode is set explicitly because the one a new file gets depends on the umask.
  chmod(path.c_str(), mode);
  return path;
}

}  // namespace

TEST(KovsecdProgram, FlagsAndTheDataFileFollowTheServerConventions) {
  std::string help;
  EXPECT_EQ(0, run("--help", &help));
  EXPECT_NE(std::string::npos, help.find("Running it safely")) << help;
  // The help must name neither a source folder nor a header.
  EXPECT_EQ(std::string::npos, help.find("src/")) << help;
  EXPECT_EQ(std::string::npos, help.find(".h)")) << help;
  // Status 2 stands for a command line that cannot be used, such as a lifetime of "soon"; status 1
  // for a usable one whose data is refused, such as a path that does not exist.
  EXPECT_EQ(2, run("--bogus x"));
  EXPECT_EQ(2, run("--daemon inproc"));  // no data
  EXPECT_EQ(2, run("--data x --statement-lifetime soon"));
  EXPECT_EQ(2, run("--data x --subject ''"));
  EXPECT_EQ(1, run("--data /nonexistent/kovsecd-data"));

  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    const char* error;
  } refused[] = {
      {"readable by others", standardData(), 0644, "must be readable by its owner only (mode 0600)"},
      {"short hash", "user alice 00 abcd\n", 0600, "line 1: the salt and the hash are hex bytes, the hash 32 of them"},
      {"few iterations", "user alice pbkdf2-sha256:1000:" + std::string(32, 'a') + ":" + std::string(64, 'b') + "\n",
       0600, "line 1: a password hash takes at least 100000 iterations"},
      {"short salt", "user alice pbkdf2-sha256:100000:abcd:" + std::string(64, 'b') + "\n", 0600,
       "line 1: a password hash holds a salt of at least 16 and a hash of 32 hex bytes"},
      {"unknown entry", "# users\nfriend alice\n", 0600, "line 2: unknown entry"},
      {"acl entry", "acl /repo read alice\n", 0600, "line 1: an acl entry is principal:NAME or group:NAME"},
      {"session variable", "session S1 JSESSIONID\n", 0600, "line 1: a session variable is NAME=VALUE"},
      {"no-op flag", "setACLFromParentNOOP yes\n", 0600, "line 1: setACLFromParentNOOP takes 0 or 1"},
  };
  for (const auto& c : refused) {
    const std::string path = dataFile(c.text, c.mode);
    std::string errors;
    // The built-in secret is allowed here so that the refusal can come only from the data file.
    EXPECT_EQ(1, run("--daemon inproc --allow-built-in-secrets --data " + path, &errors)) << c.name;
    EXPECT_NE(std::string::npos, errors.find(c.error)) << c.name << ": " << errors;
    std::remove(path.c_str());
  }
}

TEST(KovsecdProgram, RefusesTheBuiltInSecretAndTestSwitchesUnlessTold) {
  const std::string path = dataFile(standardData(), 0600);
  std::string errors;
  // run() takes the variable out of the environment when no secret is given, so this is the case
  // of a secret not set at all.
  EXPECT_EQ(1, run("--daemon inproc --data " + path, &errors));
  EXPECT_NE(std::string::npos, errors.find("set KOV_STATEMENT_CHECKSUM_KEY in the environment")) << errors;
  EXPECT_NE(std::string::npos, errors.find("--allow-built-in-secrets")) << errors;
  // Set, but to the value in the source, is no better.
  EXPECT_EQ(1, run("--daemon inproc --data " + path, &errors, kovSecSetting::kBuiltInStatementChecksumKey));
  EXPECT_NE(std::string::npos, errors.find("KOV_STATEMENT_CHECKSUM_KEY holds the value built into the library"))
      << errors;
  // The message may name the variable but must not print the secret.
  EXPECT_EQ(std::string::npos, errors.find(kovSecSetting::kBuiltInStatementChecksumKey)) << errors;
  // The data and the secret would pass here, so status 2 comes from the test switch alone.
  EXPECT_EQ(2, run("--daemon inproc --allow-built-in-secrets --data " + path + " --silence-file /tmp/x", &errors));
  EXPECT_NE(std::string::npos, errors.find("--silence-file is a test switch: give --test-switches too")) << errors;
  std::remove(path.c_str());
}

TEST(KovsecdProgram, WarnsOfPasswordsInTheOldFormAndHashesNewOnes) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  const std::string old = quickUserLine("alice", "wonderland");
  SecurityServiceProcess service(nats.url(), "# users\n" + old + userLine("bob", "builder") + old);
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_EQ(0, service.stop());
  const std::string warned = service.errors();
  EXPECT_NE(std::string::npos, warned.find("keeps passwords in an old, weak form (lines 2, 4)")) << warned;
  EXPECT_NE(std::string::npos, warned.find("kovsecd --hash-password")) << warned;
  EXPECT_NE(std::string::npos, warned.find("/data")) << warned;  // the file is named

  // The hash of what comes on standard input, never the password itself.
  const std::string typed = dataFile("wonderland\n", 0600);
  std::string printed;
  EXPECT_EQ(0, run("--hash-password < " + typed, &printed));
  std::remove(typed.c_str());
  PasswordHash hash;
  std::string why;
  // The printed text may hold more than the hash, so only its first line is parsed.
  const std::string line = printed.substr(0, printed.find('\n'));
  ASSERT_TRUE(PasswordHash::parse(line, hash, why)) << printed << why;
  // The typed text ended in a newline, yet the hash matches without it: the line end is not part
  // of the password.
  EXPECT_TRUE(hash.matches("wonderland"));
  EXPECT_EQ(std::string::npos, printed.find("wonderland"));
}

TEST(KovsecdProgram, SigtermStopsItCleanly) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  // Declared after the bus server, the service is destroyed before it and never outlives the bus
  // it is connected to.
  SecurityServiceProcess service(nats.url(), standardData());
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_EQ(0, service.stop());
}
