/*
 * Builds a locator from the stored URL and the given credentials and swaps the client opened with
 * it in for the one held before. The URL must be set before createConnection, which does nothing
 * without one.
 */
#include "config/MRepositoryBaseConnection.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/RepoException.h"

MRepositoryBaseConnection::MRepositoryBaseConnection()
    : m_repositoryName("Unknown Repository Name"), m_pClient(nullptr) {}

MRepositoryBaseConnection::MRepositoryBaseConnection(const MBasicString& repositoryName)
    : m_repositoryName(repositoryName), m_pClient(nullptr) {}

MRepositoryBaseConnection::~MRepositoryBaseConnection() { delete m_pClient; }

MBasicString MRepositoryBaseConnection::makeLocator(const MBasicString& url, const MBasicString& userName,
                                                    const MBasicString& password) {
  // Without a user name the password is dropped as well, and the URL goes to the factory as it is.
  if (userName.empty()) return url;
  return url + ":userName=" + userName + ":password=" + password;
}

void MRepositoryBaseConnection::createConnection(const MBasicString& userName, const MBasicString& password) {
  if (m_url.empty()) return;
  KovRepoClient* client = nullptr;
  try {
    client = KovRepoFactory::newClient(makeLocator(m_url, userName, password));
  } catch (const RepoSecurityException& e) {
    M_THROW(M_ERR_SECURITY_AUTHENTICATION_FAILURE, e.toString());
  } catch (const RepoException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
  if (client == nullptr) M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, "Could not connect to Repository \"" + m_url + "\"");
  // The old client is deleted after the new one is known to exist, so a raise above leaves
  // m_pClient as it was. Pointers obtained earlier from getConnection end here.
  delete m_pClient;
  m_pClient = client;
}
