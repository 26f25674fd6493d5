// The secrets a server shares with its peers (the statements' checksum secret, the keys of
// the password forms) are settings of the deployment, read from the environment. The
// library falls back to values built into it, which anyone with the source knows: a
// server refuses to start on them, unset or set to the same value, unless told that this
// is a test.
#ifndef PLATFORM_COMMON_DEPLOYMENTSECRETS_H
#define PLATFORM_COMMON_DEPLOYMENTSECRETS_H

#include "kovsec/kovSecSetting.h"

#include <cstdlib>
#include <string>
#include <vector>

struct DeploymentSecret {
  const char* variable;
  const char* what;
  const char* builtIn;
};

inline const DeploymentSecret kStatementChecksumSecret = {
    "KOV_STATEMENT_CHECKSUM_KEY", "the statements' checksum secret (58 characters, shared with the security service)",
    kovSecSetting::kBuiltInStatementChecksumKey};
inline const DeploymentSecret kPasswordEncryptionKey = {"KOV_PASSWORD_ENCRYPTION_KEY",
                                                        "the key of the encrypted password form (48 hex digits)",
                                                        kovSecSetting::kBuiltInPasswordEncryptionKey};
inline const DeploymentSecret kNetworkObfuscationKey = {
    "KOV_REPO_NETWORK_OBFUSCATION_KEY", "the key text of the obfuscated password form (41 characters)",
    kovSecSetting::kBuiltInNetworkObfuscationKey};
inline const DeploymentSecret kObfuscationKey = {"KOV_OBFUSCATION_KEY", "the obfuscation key",
                                                 kovSecSetting::kBuiltInObfuscationKey};

// The keys of the password form a server's clients send: the encrypted form's from
// version 5.1.0 on, else the two of the obfuscated form.
inline std::vector<DeploymentSecret> passwordFormSecrets(bool encrypted) {
  if (encrypted) return {kPasswordEncryptionKey};
  return {kNetworkObfuscationKey, kObfuscationKey};
}

// Empty when every secret is set in the environment to a value of the deployment's own;
// else why the program does not start, one line per secret it lacks or that holds the
// built-in value. The clients of the deployment need the same values.
inline std::string missingSecrets(const std::string& program, const std::vector<DeploymentSecret>& needed) {
  std::string why;
  for (const DeploymentSecret& secret : needed) {
    const char* value = std::getenv(secret.variable);
    if (value == nullptr || *value == '\0') {
      why += program + ": " + secret.what + " would be the built-in one: set " + secret.variable +
             " in the environment, to the value its clients use\n";
    } else if (std::string(value) == secret.builtIn) {
      why += program + ": " + secret.variable + " holds the value built into the library, which anyone with the " +
             "source knows: set it to a value of the deployment's own (the same for its clients)\n";
    }
  }
  if (!why.empty()) {
    why += program + ": (--allow-built-in-secrets starts on the built-in values, for tests only)\n";
  }
  return why;
}

#endif
