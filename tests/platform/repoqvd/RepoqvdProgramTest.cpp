// repoqvd as a program: its flags and the checks on its users file, and its readers of
// what clients send: the log line of a request and the two password forms.
#include "RepoBusService.h"
#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoFactory.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The exit status and the standard error of one run.
int run(const std::string& arguments, std::string* errors = nullptr) {
  const std::string err =
      (std::filesystem::temp_directory_path() / ("repoqvd-program-stderr" + std::to_string(getpid()))).string();
  const int status = std::system((std::string(REPOQVD_PATH) + " " + arguments + " >/dev/null 2>" + err).c_str());
  if (errors != nullptr) *errors = readWholeFile(err);
  std::remove(err.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RepoqvdProgram, FlagsAndTheUsersFileAreChecked) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(0, run("--help"));
  const struct {
    std::string arguments;
    int status;
    const char* error;
  } rows[] = {
      {"--bogus x", 2, "unknown flag --bogus"},
      {"--name s", 2, "--dir is required"},
      {"--dir " + folder, 2, "--name is required"},
      {"--dir " + folder + " --name a.b", 2, "holds no '.', '*', '>' or blank"},
      {"--dir " + folder + " --name '>'", 2, "holds no '.', '*', '>' or blank"},
      {"--dir " + folder + " --name s --heartbeat-interval 0", 2, "--heartbeat-interval takes"},
      {"--dir " + folder + " --name s --expire many", 2, "--expire takes a count"},
      {"--dir /nonexistent/repoqvd --name s", 1, "is not a folder"},
      {"--dir " + folder + " --name s --users /nonexistent/repoqvd-users", 1, "cannot read"},
  };
  for (const auto& row : rows) {
    std::string errors;
    EXPECT_EQ(row.status, run(row.arguments, &errors)) << row.arguments;
    EXPECT_NE(std::string::npos, errors.find(row.error)) << row.arguments << ": " << errors;
  }

  const std::string users = folder + "/repoqvd-users-" + std::to_string(getpid());
  std::ofstream(users) << "alice secret /nonexistent\n";
  chmod(users.c_str(), 0644);
  std::string errors;
  EXPECT_EQ(1, run("--dir " + folder + " --name s --users " + users, &errors));
  EXPECT_NE(std::string::npos, errors.find("must be readable by its owner only (mode 0600)")) << errors;
  std::remove(users.c_str());
}

TEST(RepoqvdProgram, UsersFileLines) {
  const std::string statement =
      (std::filesystem::temp_directory_path() / ("repoqvd-statement-" + std::to_string(getpid()))).string();
  std::ofstream(statement) << "bytes";
  const struct {
    std::string text;
    bool ok;
    const char* error;
  } rows[] = {
      {"# comment\n\nalice secret " + statement + "\n", true, ""},
      {"alice secret\n", false, "line 1: a user is NAME PASSWORD STATEMENT-FILE"},
      {"alice secret " + statement + " extra\n", false, "line 1: a user is NAME PASSWORD STATEMENT-FILE"},
      {"#\nbob pw /nonexistent/statement\n", false, "line 2: cannot read /nonexistent/statement"},
      {"bob pw /dev/null\n", false, "line 1: no statement in /dev/null"},
  };
  for (const auto& row : rows) {
    std::map<std::string, RepoBusSettings::User> users;
    std::string error;
    EXPECT_EQ(row.ok, RepoBusService::readUsers(row.text, users, error)) << row.text;
    EXPECT_EQ(row.error, error) << row.text;
    if (row.ok) {
      EXPECT_EQ("secret", users["alice"].password);
    }
  }
  std::remove(statement.c_str());
}

TEST(RepoqvdProgram, PasswordFormsAreReadAndNeverLogged) {
  std::string password, form;
  const MBasicString encrypted = HttpsRequestManager::encrypt("secret");
  EXPECT_TRUE(RepoBusService::readPassword(encrypted.c_str(), encrypted.length(), password, form));
  EXPECT_EQ("encrypted", form);
  EXPECT_EQ("secret", password);

  const std::string keyed = std::string("secret") + KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY.c_str();
  char* obfuscated = nullptr;
  int length = 0;
  ObfuscationEngine().Obfuscate(keyed.c_str(), static_cast<int>(keyed.size()), &obfuscated, &length);
  std::unique_ptr<char[]> owned(obfuscated);
  EXPECT_TRUE(RepoBusService::readPassword(obfuscated, static_cast<uint32_t>(length), password, form));
  EXPECT_EQ("obfuscated", form);
  EXPECT_EQ("secret", password);

  // Obfuscated without the network key, or plain: not a password the server takes.
  char* bare = nullptr;
  ObfuscationEngine().Obfuscate("secret", 6, &bare, &length);
  std::unique_ptr<char[]> ownedBare(bare);
  EXPECT_FALSE(RepoBusService::readPassword(bare, static_cast<uint32_t>(length), password, form));
  EXPECT_FALSE(RepoBusService::readPassword("secret", 6, password, form));
  EXPECT_EQ("unreadable", form);

  MQvMsgOwner request;
  createQvMsg(request);
  kovqvMsg_AddI32Ex(request.get(), "op", 32, 0);
  kovqvMsg_AddStringEx(request.get(), "userid", "alice", 0);
  kovqvMsg_AddOpaqueEx(request.get(), "mdp", encrypted.c_str(), encrypted.length(), 0);
  kovqvMsg_AddOpaqueEx(request.get(), "auth", "\x01\xab", 2, 0);
  // The statement shows by its length and the start of its SHA-256 only.
  EXPECT_EQ("{op=32 userid=\"alice\" mdp=encrypted auth=#2:f2e97756070035a9}", RepoBusService::describe(request.get()));
  EXPECT_EQ(std::string::npos, RepoBusService::describe(request.get()).find("01ab"));
}
