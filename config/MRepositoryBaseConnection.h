// Opens the repository client behind a properties registry: a repository URL (any
// locator the repository factory accepts) and the user's credentials become one
// locator, the factory opens the client, and the repository's failures become library
// exceptions. The connection owns the client until it is destroyed.
#ifndef CONFIG_MREPOSITORYBASECONNECTION_H
#define CONFIG_MREPOSITORYBASECONNECTION_H

#include "KovUtil/MBasicString.h"

class KovRepoClient;

class MRepositoryBaseConnection {
 public:
  // Named "Unknown Repository Name".
  MRepositoryBaseConnection();
  explicit MRepositoryBaseConnection(const MBasicString& repositoryName);
  virtual ~MRepositoryBaseConnection();

  void setURL(const MBasicString& url) { m_url = url; }
  // Opens the client. With an empty URL nothing is opened and nothing raised. A user
  // name adds ":userName=" and ":password=" to the locator; the credentials never appear
  // in an error. Refused credentials raise M_ERR_SECURITY_AUTHENTICATION_FAILURE, any
  // other failure "YXSDKC-0048".
  void createConnection(const MBasicString& userName, const MBasicString& password);
  // The open client, or null.
  KovRepoClient* getConnection() { return m_pClient; }
  const MBasicString& getRepositoryName() const { return m_repositoryName; }

  // The locator the factory is given for a URL and credentials.
  static MBasicString makeLocator(const MBasicString& url, const MBasicString& userName,
                                  const MBasicString& password);

 protected:
  MBasicString m_repositoryName;
  MBasicString m_url;
  KovRepoClient* m_pClient;  // owned

 private:
  MRepositoryBaseConnection(const MRepositoryBaseConnection&) = delete;
  MRepositoryBaseConnection& operator=(const MRepositoryBaseConnection&) = delete;
};

#endif
