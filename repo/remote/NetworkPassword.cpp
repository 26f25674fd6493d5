#include "repo/remote/NetworkPassword.h"

#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoFactory.h"

#include <memory>

bool networkPasswordForm(const MBasicString& password, bool encrypted, std::string& bytes) {
  if (encrypted) {
    const MBasicString text = HttpsRequestManager::encrypt(password);
    bytes.assign(text.c_str(), text.length());
    return true;
  }
  const MBasicString keyed = password + KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY;
  char* obfuscated = nullptr;
  int length = 0;
  ObfuscationEngine engine;
  if (engine.Obfuscate(keyed.c_str(), static_cast<int>(keyed.length()), &obfuscated, &length) != 0) return false;
  // Owned from here on, so the engine's buffer is freed even if the copy throws.
  std::unique_ptr<char[]> owned(obfuscated);
  bytes.assign(obfuscated, length > 0 ? static_cast<size_t>(length) : 0);
  return true;
}
