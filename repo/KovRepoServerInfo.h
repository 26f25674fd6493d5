// The description of one repository server and of the instances found on it.
#ifndef REPO_KOVREPOSERVERINFO_H
#define REPO_KOVREPOSERVERINFO_H

#include "KovUtil/MList.h"
#include "repo/KovRepoInstanceInfo.h"

// Describes a server as an inherited text property map plus a separate list of instance
// descriptions held by value. Single facts such as the name are looked up in the map under the key
// constants, while the list is replaced as a whole or edited in place. Copying and assigning carry
// both parts.
class KovRepoServerInfo : public KovRepoProperty {
 public:
  KovRepoServerInfo() {}
  KovRepoServerInfo(const KovRepoServerInfo& other) : KovRepoProperty(other), instances(other.instances) {}
  KovRepoServerInfo& operator=(const KovRepoServerInfo& other) {
    // Assigning an object to itself leaves the map and the list untouched.
    if (&other != this) {
      KovRepoProperty::operator=(other);
      instances = other.instances;
    }
    return *this;
  }

  // Returns a copy, so the text outlives later changes to the entry, unlike the reference
  // getProperty gives. Without such a key the result is emptyString.
  MBasicString getName() const { return getProperty(SERVER_NAME); }
  // Replaces the instance list by a copy of `list`.
  void setInstances(const MList<KovRepoInstanceInfo>& list) { instances = list; }
  const MList<KovRepoInstanceInfo>& getInstances() const { return instances; }
  // Edits through this reference change the stored list directly.
  MList<KovRepoInstanceInfo>& getInstances() { return instances; }

  // The rule of KovRepoInstanceInfo::isValidInstanceName.
  static bool isValidServerName(const MBasicString& name) { return KovRepoInstanceInfo::isValidInstanceName(name); }
  // OperationFailedException `missing` for an empty name, "server name \"" + name +
  // "\" is invalid" for one that breaks the rule.
  static void requireValidServerName(const MBasicString& name, const char* missing);

  static const MBasicString SERVER_NAME;
  static const MBasicString DIR_NAME;
  static const MBasicString JDBC_DRIVER;
  static const MBasicString JDBC_URL;
  static const MBasicString DB_USERNAME;
  static const MBasicString DB_TYPE;
  static const MBasicString INSTANCE_DISCOVERY_SUBJECT;
  static const MBasicString INSTANCE_MGMT_SUBJECT_PREFIX;
  static const MBasicString IS_VREK_ENABLED;
  static const MBasicString VREK_DAEMON;
  static const MBasicString VREK_HOST;
  static const MBasicString VREK_NETWORK;
  static const MBasicString VREK_PORT;
  static const MBasicString VREK_SERVICE;
  static const MBasicString VREK_TRANSPORT;
  // KovRepoInstanceInfo declares its own constant of this name, so qualify it outside these
  // classes.
  static const MBasicString IS_SECURITY_ENABLED;
  static const MBasicString SECURE_SUBJECT;
  static const MBasicString SECURE_DAEMON;
  static const MBasicString SECURE_HOST;
  static const MBasicString SECURE_NETWORK;
  static const MBasicString SECURE_PORT;
  static const MBasicString SECURE_SERVICE;
  static const MBasicString SECURE_TRANSPORT;
  static const MBasicString ENCODING;
  static const MBasicString HEARTBEAT_INTERVAL;

 private:
  // Not a property: load, putAll, isEmpty and size do not cover it.
  MList<KovRepoInstanceInfo> instances;
};

#endif
