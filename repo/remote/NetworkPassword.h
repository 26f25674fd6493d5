// The protected form in which a password travels to a repository server that hands out
// authentication statements: the "#!" text of HttpsRequestManager::encrypt for servers
// of release 5.1.0 and later, else the password with the network key
// (KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY) appended, obfuscated.
#ifndef REPO_NETWORKPASSWORD_H
#define REPO_NETWORKPASSWORD_H

#include "KovUtil/MBasicString.h"

#include <string>

// The bytes of the form; false when the obfuscator refuses the password.
bool networkPasswordForm(const MBasicString& password, bool encrypted, std::string& bytes);

#endif
