// The full body's data handling and configuration steps: the configuration reader and
// serializers, the repository connection with its client variables, the configuration
// node, the configuration readers and the reading of the configuration.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "agent/MVrekDeserializer.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/MStartUp.h"
#include "app/SubstitutionPair.h"
#include "config/MComponentDeserializer.h"
#include "config/MConfigDeserializer.h"
#include "config/MProperties.h"
#include "config/MPropertiesRegistry.h"
#include "config/MPropertySource.h"
#include "config/MTraceDeserializer.h"
#include "data/MDataFactory.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMetaDataDeserializer.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/RepoException.h"
#include "trace/MAdvisoryDeserializer.h"

#include <memory>

namespace {

// The configuration categories read at start-up, in their order, with the root path
// below the configuration document (null: the empty root path).
struct ConfigRead {
  unsigned int category;
  const char* below;
};
const ConfigRead kPreStart = {66, nullptr};
const ConfigRead kBeforeMetadata[] = {{140, "/deployment"}, {65, "/startup"}};
const ConfigRead kMetadata = {114, "/metadata"};
const ConfigRead kBeforeMicroAgents[] = {{117, "/deployment/advisories"}, {69, "/deployment/sessions/messaging"}};
const ConfigRead kRest[] = {{93, ""},
                            {98, "/reporting"},
                            {200, "/deployment/transformationPlugin"},
                            {70, "/deployment/consumers"},
                            {71, "/deployment/producers"},
                            {72, "/deployment/servers"},
                            {73, "/deployment/clients"},
                            {122, "/txControls"},
                            {74, "/timers"},
                            {75, "/plugins"}};
const size_t kStartUpRow = 1;  // in kBeforeMetadata

const char kEmptyLocator[] =
    " No repository locator: give one with the property \"kovra.repoURL\" or the option \"-system:repourl\"";

// Runs a repository call, turning its repository exception into the configuration's
// repository error.
template <class Call>
auto repoCall(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const RepoException& e) {
    M_THROW_FROM("MSDKAppImpl", M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
}

// What the "startup" read returned, when it is a start-up record.
MStartUp* asStartUp(MObject* result) {
  return result != nullptr && result->instanceOf(MStartUp::s_pcClassName) ? static_cast<MStartUp*>(result) : nullptr;
}

}  // namespace

void MSDKAppImpl::releaseConfiguration() {
  delete m_pConfigDeserializer;
  m_pConfigDeserializer = nullptr;
  delete m_pQvSerializer;
  m_pQvSerializer = nullptr;
  delete m_pXmlSerializer;
  m_pXmlSerializer = nullptr;
  delete m_pQvDeserializer;
  m_pQvDeserializer = nullptr;
  delete m_pXmlDeserializer;
  m_pXmlDeserializer = nullptr;
  delete m_pDataFactory;
  m_pDataFactory = nullptr;
  // The configuration properties belong to the properties registry.
  m_pConfigProperties = nullptr;
  delete m_pPropertiesRegistry;
  m_pPropertiesRegistry = nullptr;
  // Owned by the component registry, which a new start replaces.
  m_pStartUp = nullptr;
}

void MSDKAppImpl::InitializeDeserializers() {
  // A restart connects and reads anew; what the previous start made goes now rather
  // than being left behind.
  releaseConfiguration();
  // The classes are read anew too: the old ones go first, then the schemas made for
  // them, which they refer to.
  delete m_pClassRegistry;
  m_pClassRegistry = nullptr;
  m_pXsdRegistry.reset(MHeapNew<MXsdRegistry>());
  m_pConfigDeserializer = MHeapNew<MConfigDeserializer>();
  m_pConfigDeserializer->setApp(m_pApp);
  m_pQvSerializer = MHeapNew<MDataQvSerializer>();
  m_pXmlSerializer = MHeapNew<MDataXmlSerializer>(static_cast<unsigned char>(1));
  m_pQvDeserializer = MHeapNew<MDataQvDeserializer>();
  m_pXmlDeserializer = MHeapNew<MDataXmlDeserializer>();
}

void MSDKAppImpl::createPropertiesRegistry(KovRepoClient* client) {
  if (client != nullptr) return;
  MScopedLockGuard guard(m_appMutex);
  createRegistry();
  findRepoEncoding();
  doRepoClientVarSubstitution();
  createMProperties();
}

void MSDKAppImpl::createRegistry() {
  MBasicString userName;
  MBasicString password;
  if (const MAppProperties* properties = getAppProperties()) {
    properties->get(MAppProperties::USERNAME, userName);
    properties->get(MAppProperties::PASSWORD, password);
  }
  if (m_pPropertiesRegistry != nullptr) return;
  if (m_repoUrl.empty()) M_THROW_FROM("MSDKAppImpl", M_ERR_CONFIG_REPOSITORY_CONNECTION, kEmptyLocator);
  try {
    m_pPropertiesRegistry = MHeapNew<MRepoPropertiesRegistry>(m_repoUrl, userName, password);
  } catch (const MException& e) {
    // A locator naming no repository the factory can open: the start reports the
    // failed connection, with the repository's own account of it.
    if (!e.isCode(M_ERR_CONFIG_REPOSITORY_GENERAL)) throw;
    M_THROW_FROM("MSDKAppImpl", M_ERR_CONFIG_REPOSITORY_CONNECTION,
                 " Cannot Connect to " + m_repoUrl + " : " + e.getDescription(0));
  }
}

void MSDKAppImpl::findRepoEncoding() {
  KovRepoClient* client = m_pPropertiesRegistry != nullptr ? m_pPropertiesRegistry->getConnection() : nullptr;
  if (client == nullptr) return;
  const KovRepoInstanceInfo* info = repoCall([client] { return client->getInstanceInfo(); });
  if (info == nullptr) return;
  MApp::s_bIsUnicode = info->getProperty(KovRepoInstanceInfo::ENCODING) == "UTF-8" ? 1 : 0;
}

void MSDKAppImpl::doRepoClientVarSubstitution() {
  KovRepoClient* client = m_pPropertiesRegistry != nullptr ? m_pPropertiesRegistry->getConnection() : nullptr;
  if (client == nullptr) return;
  repoCall([&] {
    client->setClientVar("InstanceId", m_pApp != nullptr ? m_pApp->getInstanceId() : m_instanceId);
    client->setClientVar("AppName", m_appName);
    if (m_pClientVars == nullptr) return;
    for (const SubstitutionPair* pair : *m_pClientVars) client->setClientVar(pair->m_name, pair->m_value);
  });
}

void MSDKAppImpl::createMProperties() {
  MScopedLockGuard guard(m_appMutex);
  // The configuration always comes from the repository: properties handed to the
  // application properties are not consulted.
  if (m_pConfigProperties == nullptr) {
    if (m_pPropertiesRegistry == nullptr) M_THROW_FROM("MSDKAppImpl", M_ERR_USAGE_NULL_PARAMETER, "MPropertiesRegistry");
    m_pConfigProperties = m_pPropertiesRegistry->newProperties(m_configUrl, 0, 1);
    if (m_pConfigProperties == nullptr) MThrowOutOfMemory();
  }
  m_pConfigProperties->setPropertyParameterSubstitution(m_pParameterSubstitution);
}

void MSDKAppImpl::CreateAndRegisterDeserializers() {
  MScopedLockGuard guard(m_appMutex);
  if (m_pDataFactory != nullptr) return;
  if (m_pConfigDeserializer == nullptr || m_pClassRegistry == nullptr) {
    M_THROW_FROM("MSDKAppImpl", M_ERR_USAGE_NULL_PARAMETER,
                 m_pConfigDeserializer == nullptr ? "MConfigDeserializer" : "MClassRegistry");
  }
  // Sub-readers in the order trace, micro-agent, advisory, component, metadata; each
  // belongs to the top-level reader once registered.
  std::unique_ptr<MTraceDeserializer> trace(MHeapNew<MTraceDeserializer>());
  trace->setApp(m_pApp);
  m_pConfigDeserializer->registerSubDeserializer(trace.release());
  std::unique_ptr<MVrekDeserializer> agents(MHeapNew<MVrekDeserializer>());
  agents->setApp(m_pApp);
  m_pConfigDeserializer->registerSubDeserializer(agents.release());
  std::unique_ptr<MAdvisoryDeserializer> advisories(MHeapNew<MAdvisoryDeserializer>());
  advisories->setApp(m_pApp);
  m_pConfigDeserializer->registerSubDeserializer(advisories.release());
  std::unique_ptr<MComponentDeserializer> components(MHeapNew<MComponentDeserializer>());
  components->setApp(m_pApp);
  m_pConfigDeserializer->registerSubDeserializer(components.release());
  std::unique_ptr<MMetaDataDeserializer> metadata(MHeapNew<MMetaDataDeserializer>());
  metadata->setClassRegistry(m_pClassRegistry);
  metadata->setXsdRegistry(getXsdRegistry());
  m_pConfigDeserializer->registerSubDeserializer(metadata.release());
  m_pClassRegistry->setDefaultDataQvSerializer(m_pQvSerializer);
  m_pClassRegistry->setDefaultDataXmlSerializer(m_pXmlSerializer);
  m_pClassRegistry->setDefaultDataQvDeserializer(m_pQvDeserializer);
  m_pClassRegistry->setDefaultDataXmlDeserializer(m_pXmlDeserializer);
  m_pDataFactory = MHeapNew<MDataFactory>(m_pClassRegistry);
  m_pClassRegistry->setDataFactory(m_pDataFactory);
}

void MSDKAppImpl::DeserializeConfig() {
  MScopedLockGuard guard(m_appMutex);
  if (m_pConfigDeserializer == nullptr || m_pConfigProperties == nullptr) {
    M_THROW_FROM("MSDKAppImpl", M_ERR_USAGE_NULL_PARAMETER,
                 m_pConfigDeserializer == nullptr ? "MConfigDeserializer" : "MProperties");
  }
  const auto read = [this](const ConfigRead& row) {
    const MBasicString root = row.below == nullptr ? MBasicString() : m_configDocName + row.below;
    return m_pConfigDeserializer->deserialize(MPropertySource(*m_pConfigProperties, m_configDocName, root,
                                                              row.category));
  };
  read(kPreStart);
  if (m_instanceId.empty()) m_instanceId = MStrUtil::getShortName(m_configUrl);

  m_pStartUp = nullptr;
  for (size_t i = 0; i < sizeof kBeforeMetadata / sizeof kBeforeMetadata[0]; ++i) {
    MObject* result = read(kBeforeMetadata[i]);
    if (i == kStartUpRow) m_pStartUp = asStartUp(result);
  }
  if (m_pStartUp != nullptr && m_pStartUp->shouldDisplayBanner()) printBanner();

  read(kMetadata);
  if (m_pClassRegistry != nullptr) {
    m_pClassRegistry->sync();
    m_pClassRegistry->syncInheritance();
    getXsdRegistry()->setXsdGenerationFlag(m_pClassRegistry->getXsdGenerationFlag());
    getXsdRegistry()->serialize();
  }

  for (const ConfigRead& row : kBeforeMicroAgents) read(row);
  // On the sessions just read, before the agents' own configuration and the sinks that
  // name them.
  createVrekMicroAgents();
  for (const ConfigRead& row : kRest) read(row);
  if (m_pStartUp != nullptr) m_pStartUp->setStartUpTime();
}

MBasicString MSDKAppImpl::getGlobalVariable(const MBasicString& name) const {
  KovRepoClient* client = m_pPropertiesRegistry != nullptr ? m_pPropertiesRegistry->getConnection() : nullptr;
  if (client == nullptr) return MBasicString();
  return repoCall([&] { return client->getGlobalVar(name); });
}

MBasicString MSDKAppImpl::getClientVariable(const MBasicString& name) const {
  KovRepoClient* client = m_pPropertiesRegistry != nullptr ? m_pPropertiesRegistry->getConnection() : nullptr;
  if (client == nullptr) return MBasicString();
  return repoCall([&] { return client->getClientVar(name); });
}

bool MSDKAppImpl::getGlobalVariables(MMap<MBasicString, MBasicString>& variables) const {
  KovRepoClient* client = m_pPropertiesRegistry != nullptr ? m_pPropertiesRegistry->getConnection() : nullptr;
  if (client == nullptr) return false;
  return repoCall([&] { return client->getAllGlobalVarVals(variables); });
}

bool MSDKAppImpl::getClientVariables(MMap<MBasicString, MBasicString>& variables) const {
  KovRepoClient* client = m_pPropertiesRegistry != nullptr ? m_pPropertiesRegistry->getConnection() : nullptr;
  if (client == nullptr) return false;
  return repoCall([&] { return client->getAllClientVarVals(variables); });
}
