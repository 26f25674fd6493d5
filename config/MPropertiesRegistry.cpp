#include "config/MPropertiesRegistry.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "config/MRepoProperties.h"
#include "config/MRepositoryBaseConnection.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <memory>

MPropertiesRegistry::MPropertiesRegistry()
    : m_pMutex(new MMutex()), m_pConnection(nullptr), m_properties(101), m_delayed(101) {}

MPropertiesRegistry::MPropertiesRegistry(const MBasicString& url, const MBasicString& userName,
                                         const MBasicString& password)
    : m_pMutex(new MMutex()), m_pConnection(nullptr), m_properties(101), m_delayed(101) {
  std::unique_ptr<MMutex> mutex(m_pMutex);
  std::unique_ptr<MRepositoryBaseConnection> connection(new MRepositoryBaseConnection());
  connection->setURL(url);
  connection->createConnection(userName, password);
  if (connection->getConnection() == nullptr) M_THROW(M_ERR_CONFIG_REPOSITORY_CONNECTION, " Cannot Connect to " + url);
  m_connectionName = connection->getRepositoryName();
  m_pConnection = connection.release();
  mutex.release();
}

MPropertiesRegistry::~MPropertiesRegistry() {
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    delete *it->second();
  }
  m_properties.clear();
  clearDelayed();
  delete m_pMutex;
  delete m_pConnection;
}

KovRepoClient* MPropertiesRegistry::getConnection() const {
  return m_pConnection != nullptr ? m_pConnection->getConnection() : nullptr;
}

KovRepoClient* MPropertiesRegistry::requireConnection() const {
  KovRepoClient* client = getConnection();
  if (client == nullptr) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE, " Instance name of the connection is " + m_connectionName);
  }
  return client;
}

void MPropertiesRegistry::validateUrl(const MBasicString& path) const {
  MScopedLockGuard hold(*m_pMutex);
  if (path.empty()) M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, " is missing.");
  if (path.find('|') != MBasicString::npos) M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, ", " + path + " is invalid.");
}

MProperties* MPropertiesRegistry::adopt(MProperties* properties) {
  m_properties.put(properties, properties, 1);
  return properties;
}

MProperties* MPropertiesRegistry::newProperties(const MBasicString& path, unsigned char loadAll,
                                                unsigned char chaseLinks) {
  MScopedLockGuard hold(*m_pMutex);
  validateUrl(path);
  requireConnection();
  return adopt(new MRepoProperties(path, this, 0, loadAll, chaseLinks, 0, 0, 1));
}

MProperties* MPropertiesRegistry::newSettableProperties(const MBasicString& path, unsigned char loadAll,
                                                        unsigned char chaseLinks, unsigned char createIfMissing,
                                                        unsigned char lockOnOpen) {
  MScopedLockGuard hold(*m_pMutex);
  validateUrl(path);
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    MProperties* open = *it->second();
    if (open->isWritable() && open->getPath() == path) {
      M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, ", " + path + " is already created with write.");
    }
  }
  requireConnection();
  return adopt(new MRepoProperties(path, this, 1, loadAll, chaseLinks, createIfMissing, lockOnOpen, 0));
}

MPropertiesRegistryEnumerator* MPropertiesRegistry::newEnumerator() const {
  MScopedLockGuard hold(*m_pMutex);
  return new MPropertiesRegistryEnumerator(m_properties);
}

bool MPropertiesRegistry::removeProperties(const MBasicString& path) {
  MScopedLockGuard hold(*m_pMutex);
  validateUrl(path);
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    if ((*it->second())->getPath() == path) return false;
  }
  KovRepoClient* client = requireConnection();
  try {
    KovRepoNode* node = client->getNode(MGlobalName(path), 0, 0, 0, 1);
    if (node != nullptr) node->deleteNode();
  } catch (const RepoException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
  return true;
}

void MPropertiesRegistry::clearDelayed() {
  for (MMap<MBasicString, MDelayedPropSet*>::iterator it = m_delayed.begin(); it != m_delayed.end(); ++it) {
    delete *it->second();
  }
  m_delayed.clear();
}

// ---- the registry's enumerator ----------------------------------------------------------------

MPropertiesRegistryEnumerator::MPropertiesRegistryEnumerator(const MMap<MProperties*, MProperties*>& properties)
    : m_pEnumerator(properties.newEnumerator()) {}

MPropertiesRegistryEnumerator::~MPropertiesRegistryEnumerator() { delete m_pEnumerator; }

bool MPropertiesRegistryEnumerator::next(MBasicString& name, MProperties*& properties) {
  MProperties* key = nullptr;
  if (!m_pEnumerator->next(key, properties)) return false;
  name = "Unused";
  return true;
}
