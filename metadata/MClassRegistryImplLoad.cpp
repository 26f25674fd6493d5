// Classes read from the repository on demand, through the application's properties
// registry and the registry's metadata reader.
#include "metadata/MClassRegistryImpl.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "config/MProperties.h"
#include "config/MPropertiesRegistry.h"
#include "config/MPropertySource.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMetaDataDeserializer.h"
#include "metadata/MMetaDescription.h"
#include "metadata/MXsdRegistry.h"

#include <cstring>
#include <memory>

namespace {

// Category of a request that no reader accepts: the model document is opened, and
// nothing of it read.
const unsigned int kModelDocumentCategory = 67;

bool isModelDocumentUrl(const char* url) { return url != nullptr && std::strncmp(url, "kovcr://", 8) == 0; }

}  // namespace

MMetaDescription* MClassRegistryImpl::loadMetaDescription(MBasicString url, unsigned int category) {
  MScopedLockGuard guard(m_mutex);
  // What a repository object names is configuration, whoever asked for the object.
  const ValueScope<const MClassRegistryImpl*> configuration(t_pInboundRegistry, nullptr);
  if (category == 0) category = MMetaDataDeserializer::categoryOfPath(url);
  if (category == 0) return nullptr;
  try {
    MPropertiesRegistry* properties = m_pApp != nullptr ? m_pApp->getPropertiesRegistry() : nullptr;
    if (properties == nullptr) return nullptr;
    // Owned by the properties registry; links are followed, so that "attributeType/name"
    // reads the linked class's name.
    MProperties* object = properties->newProperties(url, 0, 1);
    const MPropertySource source(*object, "", "", category);
    MXsdRegistry* xsdRegistry = m_pFacade->getXsdRegistry();
    MXmlSchema* schema = xsdRegistry != nullptr ? xsdRegistry->getXsd(MStrUtil::getParentPath(url), "", 1) : nullptr;
    const unsigned int before = m_ownedDescriptions.size();
    MMetaDescription* description = dynamic_cast<MMetaDescription*>(readWithRegistryReader(source, schema));
    // The description and its members (attributes, union members, parameters) resolve
    // their classes now, reading them as needed: a schema that names a member's class
    // then has that class's schema beside it.
    if (description != nullptr) syncFrom(before);
    return description;
  } catch (const MException&) {
    return nullptr;
  }
}

// The registry's reader, or, while it is in the middle of a reading further up the
// stack, a reader of its own.
MObject* MClassRegistryImpl::readWithRegistryReader(const MPropertySource& source, MXmlSchema* schema) {
  std::unique_ptr<MMetaDataDeserializer> nested;
  MMetaDataDeserializer* reader = getMetaDataDeserializer();
  if (m_bReaderBusy) {
    nested.reset(reader->clone());
    nested->setClassRegistry(m_pFacade);
    nested->setXsdRegistry(m_pFacade->getXsdRegistry());
    reader = nested.get();
  }
  reader->setXsd(schema);
  const ValueScope<bool> busy(m_bReaderBusy, true);
  return reader->deserialize(source);
}

void MClassRegistryImpl::readModelDocument(const char* url, const char* documentName) {
  MScopedLockGuard guard(m_mutex);
  MPropertiesRegistry* properties = m_pApp != nullptr ? m_pApp->getPropertiesRegistry() : nullptr;
  if (isModelDocumentUrl(url) && properties != nullptr) {
    MProperties* document = properties->newProperties(url, 0, 0);
    const MPropertySource source(*document, documentName, documentName, kModelDocumentCategory);
    // Nothing of it is read, so no schema is needed.
    readWithRegistryReader(source, nullptr);
  }
  sync();
}
