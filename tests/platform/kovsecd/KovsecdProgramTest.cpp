// kovsecd as a program: its flags, the checks on its data file, and a clean stop.
#include "SecurityServiceSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The exit status and the standard error of one run.
int run(const std::string& arguments, std::string* errors = nullptr) {
  const std::string err = (std::filesystem::temp_directory_path() / "kovsecd-program-stderr").string() +
                          std::to_string(getpid());
  const int status = std::system((std::string(KOVSECD_PATH) + " " + arguments + " >/dev/null 2>" + err).c_str());
  if (errors != nullptr) *errors = readWholeFile(err);
  std::remove(err.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string dataFile(const std::string& text, mode_t mode) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kovsecd-program-data" + std::to_string(getpid()))).string();
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

}  // namespace

TEST(KovsecdProgram, FlagsAndTheDataFileFollowTheServerConventions) {
  EXPECT_EQ(0, run("--help"));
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
      {"unknown entry", "# users\nfriend alice\n", 0600, "line 2: unknown entry"},
      {"acl entry", "acl /repo read alice\n", 0600, "line 1: an acl entry is principal:NAME or group:NAME"},
      {"session variable", "session S1 JSESSIONID\n", 0600, "line 1: a session variable is NAME=VALUE"},
      {"no-op flag", "setACLFromParentNOOP yes\n", 0600, "line 1: setACLFromParentNOOP takes 0 or 1"},
  };
  for (const auto& c : refused) {
    const std::string path = dataFile(c.text, c.mode);
    std::string errors;
    EXPECT_EQ(1, run("--daemon inproc --data " + path, &errors)) << c.name;
    EXPECT_NE(std::string::npos, errors.find(c.error)) << c.name << ": " << errors;
    std::remove(path.c_str());
  }
}

TEST(KovsecdProgram, SigtermStopsItCleanly) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  SecurityServiceProcess service(nats.url(), standardData());
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_EQ(0, service.stop());
}
