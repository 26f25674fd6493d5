// repoqvd as a program: its flags and the checks on its users file, and its readers of
// what clients send: the log line of a request and the two password forms.
#include "PasswordHash.h"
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
#include <vector>

namespace {

// The exit status and the standard error of one run.
int run(const std::string& arguments, std::string* errors = nullptr) {
  const std::string err =
      (std::filesystem::temp_directory_path() / ("repoqvd-program-stderr" + std::to_string(getpid()))).string();
  // The deployment's secrets are not in the test's environment.
  const int status = std::system(("env -u KOV_STATEMENT_CHECKSUM_KEY -u KOV_PASSWORD_ENCRYPTION_KEY -u "
                                  "KOV_REPO_NETWORK_OBFUSCATION_KEY -u KOV_OBFUSCATION_KEY " +
                                  std::string(REPOQVD_PATH) + " " + arguments + " >" + err + ".out 2>" + err)
                                     .c_str());
  if (errors != nullptr) *errors = readWholeFile(err + ".out") + readWholeFile(err);
  std::remove((err + ".out").c_str());
  std::remove(err.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RepoqvdProgram, FlagsTheUsersFileAndTheSecretsAreChecked) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const std::string users = folder + "/repoqvd-users-" + std::to_string(getpid());
  const std::string statement = folder + "/repoqvd-statement-" + std::to_string(getpid());
  std::ofstream(statement) << "bytes";
  std::ofstream(users) << "alice " << PasswordHash::make("secret", PasswordHash::kMinimumIterations) << " "
                       << statement << "\n";
  chmod(users.c_str(), 0600);
  const std::string served = "--dir " + folder + " --name s --users " + users + " ";
  // The old form of the file, the password in clear: still read, and named at start.
  const std::string clear = folder + "/repoqvd-clear-users-" + std::to_string(getpid());
  std::ofstream(clear) << "# users\nalice secret " << statement << "\n";
  chmod(clear.c_str(), 0600);
  std::string help;
  EXPECT_EQ(0, run("--help", &help));
  const struct {
    std::string arguments;
    int status;
    std::string error;
  } rows[] = {
      {"--bogus x", 2, "unknown flag --bogus"},
      {"--name s", 2, "--dir is required"},
      {"--dir " + folder, 2, "--name is required"},
      {"--dir " + folder + " --name a.b", 2, "holds no '.', '*', '>' or blank"},
      {"--dir " + folder + " --name '>'", 2, "holds no '.', '*', '>' or blank"},
      {served + "--heartbeat-interval 0", 2, "--heartbeat-interval takes"},
      {served + "--test-switches --expire many", 2, "--expire takes a count"},
      {"--dir /nonexistent/repoqvd --name s", 1, "is not a folder"},
      {"--dir " + folder + " --name s --users /nonexistent/repoqvd-users", 1, "cannot read"},
      // Nobody could sign in.
      {"--dir " + folder + " --name s", 2, "--users is required"},
      // The switches that make the server misbehave exist for tests only.
      {served + "--expire 1", 2, "--expire is a test switch: give --test-switches"},
      {served + "--authorized true", 2, "--authorized is a test switch"},
      {served + "--silent", 2, "--silent is a test switch"},
      // The secrets shared with the clients are never the ones in the source.
      {served, 1, "set KOV_STATEMENT_CHECKSUM_KEY in the environment"},
      {served, 1, "set KOV_PASSWORD_ENCRYPTION_KEY in the environment"},
      {served + "--version 5.0.0", 1, "set KOV_REPO_NETWORK_OBFUSCATION_KEY in the environment"},
      {"--dir " + folder + " --name s --users " + clear, 1,
       "repoqvd: warning: " + clear + " keeps passwords in an old, weak form (line 2); replace the password or hash "
       "of each with the output of \"repoqvd --hash-password\""},
  };
  for (const auto& row : rows) {
    std::string errors;
    EXPECT_EQ(row.status, run(row.arguments, &errors)) << row.arguments;
    EXPECT_NE(std::string::npos, errors.find(row.error)) << row.arguments << ": " << errors;
  }
  // What it is for, how it runs safely, and no source file of ours as a reference.
  EXPECT_NE(std::string::npos, help.find("Running it safely")) << help;
  EXPECT_EQ(std::string::npos, help.find(".h")) << help;
  EXPECT_EQ(std::string::npos, help.find("src/")) << help;

  chmod(users.c_str(), 0644);
  std::string errors;
  EXPECT_EQ(1, run(served + "--allow-built-in-secrets", &errors));
  EXPECT_NE(std::string::npos, errors.find("must be readable by its owner only (mode 0600)")) << errors;
  std::remove(users.c_str());
  std::remove(clear.c_str());
  std::remove(statement.c_str());
}

TEST(RepoqvdProgram, UsersFileLines) {
  const std::string statement =
      (std::filesystem::temp_directory_path() / ("repoqvd-statement-" + std::to_string(getpid()))).string();
  std::ofstream(statement) << "bytes";
  const std::string hash = PasswordHash::make("secret", PasswordHash::kMinimumIterations);
  const struct {
    std::string text;
    bool ok;
    std::vector<size_t> legacy;
    const char* error;
  } rows[] = {
      {"# comment\n\nalice " + hash + " " + statement + "\n", true, {}, ""},
      // The old form, the password in clear, is still read, and reported.
      {"#\nalice secret " + statement + "\n", true, {2}, ""},
      {"alice " + hash + "\n", false, {}, "line 1: a user is NAME HASH STATEMENT-FILE"},
      {"alice secret " + statement + " extra\n", false, {}, "line 1: a user is NAME HASH STATEMENT-FILE"},
      {"alice pbkdf2-sha256:99999:" + std::string(32, '0') + ":" + std::string(64, '0') + " " + statement + "\n",
       false, {}, "line 1: a password hash takes at least 100000 iterations"},
      {"#\nbob " + hash + " /nonexistent/statement\n", false, {}, "line 2: cannot read /nonexistent/statement"},
      {"bob " + hash + " /dev/null\n", false, {}, "line 1: no statement in /dev/null"},
  };
  for (const auto& row : rows) {
    std::map<std::string, RepoBusSettings::User> users;
    std::vector<size_t> legacy;
    std::string error;
    EXPECT_EQ(row.ok, RepoBusService::readUsers(row.text, users, error, &legacy)) << row.text;
    EXPECT_EQ(row.error, error) << row.text;
    EXPECT_EQ(row.legacy, legacy) << row.text;
    if (row.ok) {
      EXPECT_TRUE(users["alice"].password.matches("secret"));
      EXPECT_FALSE(users["alice"].password.matches("Secret"));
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
