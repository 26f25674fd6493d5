// The servers start only on secrets of the deployment's own: a secret left unset, or set
// to the value built into the library, stops them and is named; the value is never shown.
#include "DeploymentSecrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets or (for null) removes the variable for the test's duration.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name(name) {
    const char* old = std::getenv(name);
    had = old != nullptr;
    if (had) previous = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (had) {
      setenv(name, previous.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  const char* name;
  bool had = false;
  std::string previous;
};

}  // namespace

TEST(DeploymentSecrets, RefusesASecretUnsetOrSetToTheBuiltInValue) {
  const std::string builtIn = kovSecSetting::kBuiltInStatementChecksumKey;
  const std::string own = "an own secret of this deployment, as long as it needs to be.";
  const std::string nearly = builtIn + "x";
  const struct {
    const char* checksum;            // KOV_STATEMENT_CHECKSUM_KEY, null for unset
    const char* encryption;          // KOV_PASSWORD_ENCRYPTION_KEY
    std::vector<std::string> named;  // what the refusal says; none: the server starts
  } rows[] = {
      {nullptr, own.c_str(), {"set KOV_STATEMENT_CHECKSUM_KEY in the environment"}},
      {"", own.c_str(), {"set KOV_STATEMENT_CHECKSUM_KEY in the environment"}},
      {builtIn.c_str(), own.c_str(), {"KOV_STATEMENT_CHECKSUM_KEY holds the value built into the library"}},
      {own.c_str(), kovSecSetting::kBuiltInPasswordEncryptionKey,
       {"KOV_PASSWORD_ENCRYPTION_KEY holds the value built into the library"}},
      {builtIn.c_str(), nullptr,
       {"KOV_STATEMENT_CHECKSUM_KEY holds the value built into the library",
        "set KOV_PASSWORD_ENCRYPTION_KEY in the environment"}},
      {own.c_str(), own.c_str(), {}},
      {nearly.c_str(), own.c_str(), {}},  // close to the built-in value is not the built-in value
  };
  for (const auto& row : rows) {
    ScopedVariable checksum("KOV_STATEMENT_CHECKSUM_KEY", row.checksum);
    ScopedVariable encryption("KOV_PASSWORD_ENCRYPTION_KEY", row.encryption);
    const std::string why = missingSecrets("srv", {kStatementChecksumSecret, kPasswordEncryptionKey});
    const std::string label = std::string(row.checksum != nullptr ? row.checksum : "(unset)") + " / " +
                              (row.encryption != nullptr ? row.encryption : "(unset)");
    if (row.named.empty()) {
      EXPECT_EQ("", why) << label;
      continue;
    }
    for (const std::string& text : row.named) EXPECT_NE(std::string::npos, why.find(text)) << label << ": " << why;
    EXPECT_NE(std::string::npos, why.find("--allow-built-in-secrets")) << label << ": " << why;
    // One line per secret refused, and never a secret itself.
    EXPECT_EQ(row.named.size() + 1, static_cast<size_t>(std::count(why.begin(), why.end(), '\n'))) << why;
    for (const std::string& secret : {builtIn, std::string(kovSecSetting::kBuiltInPasswordEncryptionKey), own}) {
      EXPECT_EQ(std::string::npos, why.find(secret)) << why;
    }
  }
}
