/*
 * Defines the texts used as keys, and in some cases as values, when repository instances and
 * servers are described, and checks the names given to them. The constants fall into two sets, one
 * for each class, and some texts occur in both. The name checks stand apart from the constants:
 * one only reports whether an instance name is acceptable, while the other throws when a server
 * name is not.
 */
#include "repo/KovRepoInstanceInfo.h"

#include "repo/KovRepoServerInfo.h"
#include "repo/RepoException.h"

const MBasicString KovRepoInstanceInfo::INSTANCE_NAME("instanceName");
const MBasicString KovRepoInstanceInfo::INSTANCE_TYPE("instanceType");
const MBasicString KovRepoInstanceInfo::TYPE_LOCAL_FILE("localFile");
const MBasicString KovRepoInstanceInfo::TYPE_REMOTE_QV("remoteQV");
// This text, like those of DIR_NAME, ENCODING and IS_SECURITY_ENABLED, is repeated in
// KovRepoServerInfo; the copies are independent, so changing one leaves the other as it was.
const MBasicString KovRepoInstanceInfo::SERVER_NAME("serverName");
const MBasicString KovRepoInstanceInfo::DIR_NAME("dirName");
// A single dot, which file systems read as the current directory.
const MBasicString KovRepoInstanceInfo::DEFAULT_DIR_NAME(".");
const MBasicString KovRepoInstanceInfo::FILE_TYPE("fileType");
const MBasicString KovRepoInstanceInfo::FILE_TYPE_BIN("BIN");
const MBasicString KovRepoInstanceInfo::FILE_TYPE_XML("XML");
const MBasicString KovRepoInstanceInfo::IS_DEFAULT("isDefault");
const MBasicString KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX("requestSubjectPrefix");
const MBasicString KovRepoInstanceInfo::VERSION("version");
const MBasicString KovRepoInstanceInfo::ENCODING("encoding");
const MBasicString KovRepoInstanceInfo::DISPLAY_NAME("displayName");
const MBasicString KovRepoInstanceInfo::DESCRIPTION("description");
const MBasicString KovRepoInstanceInfo::RESPONSIBLE_PERSON("responsiblePerson");
const MBasicString KovRepoInstanceInfo::SUPPORT_INFO("supportInfo");
const MBasicString KovRepoInstanceInfo::IS_SECURITY_ENABLED("isSecurityEnabled");
const MBasicString KovRepoInstanceInfo::CHECK_SECURITY_ONLY_ON_POLICY_MANAGEMENT("checkSecurityOnlyOnPolicyManagement");
// The default is the text "false", not a bool, so code using it has to interpret it like any other
// text value.
const MBasicString KovRepoInstanceInfo::DEFAULT_IS_SECURITY_ENABLED("false");

const MBasicString KovRepoServerInfo::SERVER_NAME("serverName");
const MBasicString KovRepoServerInfo::DIR_NAME("dirName");
const MBasicString KovRepoServerInfo::JDBC_DRIVER("jdbcDriver");
// The text ends in capitals although the constants around it use camel case; a comparison that
// respects case needs exactly this spelling.
const MBasicString KovRepoServerInfo::JDBC_URL("jdbcURL");
const MBasicString KovRepoServerInfo::DB_USERNAME("dbUsername");
const MBasicString KovRepoServerInfo::DB_TYPE("dbType");
const MBasicString KovRepoServerInfo::INSTANCE_DISCOVERY_SUBJECT("instanceDiscoverySubject");
const MBasicString KovRepoServerInfo::INSTANCE_MGMT_SUBJECT_PREFIX("instanceMgmtSubjectPrefix");
const MBasicString KovRepoServerInfo::IS_VREK_ENABLED("isVrekEnabled");
const MBasicString KovRepoServerInfo::VREK_DAEMON("vrekDaemon");
const MBasicString KovRepoServerInfo::VREK_HOST("vrekHost");
const MBasicString KovRepoServerInfo::VREK_NETWORK("vrekNetwork");
const MBasicString KovRepoServerInfo::VREK_PORT("vrekPort");
const MBasicString KovRepoServerInfo::VREK_SERVICE("vrekService");
const MBasicString KovRepoServerInfo::VREK_TRANSPORT("vrekTransport");
const MBasicString KovRepoServerInfo::IS_SECURITY_ENABLED("isSecurityEnabled");
const MBasicString KovRepoServerInfo::SECURE_SUBJECT("secureSubject");
const MBasicString KovRepoServerInfo::SECURE_DAEMON("secureDaemon");
const MBasicString KovRepoServerInfo::SECURE_HOST("secureHost");
const MBasicString KovRepoServerInfo::SECURE_NETWORK("secureNetwork");
const MBasicString KovRepoServerInfo::SECURE_PORT("securePort");
const MBasicString KovRepoServerInfo::SECURE_SERVICE("secureService");
const MBasicString KovRepoServerInfo::SECURE_TRANSPORT("secureTransport");
const MBasicString KovRepoServerInfo::ENCODING("encoding");
const MBasicString KovRepoServerInfo::HEARTBEAT_INTERVAL("heartbeatInterval");

// Accepts up to 64 characters, each an ASCII letter, a digit, '_' or '-': "east-1_b" passes,
// "east.1" fails at the dot. An empty name passes too, since the loop has nothing to refuse, so a
// caller that needs a name must test for that separately.
bool KovRepoInstanceInfo::isValidInstanceName(const MBasicString& name) {
  if (name.length() > 64) return false;
  for (unsigned int i = 0; i < name.length(); ++i) {
    const char c = name[i];
    // Explicit ranges keep the answer independent of the locale, and bytes outside ASCII fail
    // whether char is signed or not.
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Returns quietly for a good name. Emptiness is tested first so that the caller's own message is
// used for a missing name, while a malformed one is quoted in the error.
void KovRepoServerInfo::requireValidServerName(const MBasicString& name, const char* missing) {
  if (name.empty()) throw OperationFailedException(missing);
  if (!isValidServerName(name)) throw OperationFailedException("server name \"" + name + "\" is invalid");
}
