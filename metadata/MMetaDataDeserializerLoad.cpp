// The "loadUrl" element: every class, union, association and sequence object of one
// repository folder, each read once per "metadata" element by the sub-reader.
#include "metadata/MMetaDataDeserializer.h"

#include "KovUtil/MHeap.h"
#include "config/MProperties.h"
#include "config/MPropertiesEnumerator.h"
#include "config/MPropertiesRegistry.h"
#include "data/MData.h"
#include "metadata/MXsdRegistry.h"

#include <memory>

namespace {

// The folder's schema serves the objects of one "loadUrl" element only, however that
// element ends.
class SchemaOfOneFolder {
 public:
  explicit SchemaOfOneFolder(MXmlSchema*& schema) : m_rSchema(schema) {}
  ~SchemaOfOneFolder() { m_rSchema = nullptr; }

 private:
  MXmlSchema*& m_rSchema;
};

}  // namespace

MMetaDescription* MMetaDataDeserializer::readMetadataLoadUrl() {
  // Counted first: a tree that follows links answers "name" of any element with the
  // element's own path, so only a stored "name" names a folder.
  if (getPropertyCount("name") == 0) return nullptr;
  const std::unique_ptr<MData> folderName(getProperties().getValue(valuePath("name")));
  if (folderName == nullptr) return nullptr;
  const MBasicString folder = folderName->getAsString();
  MPropertiesRegistry* registry = getProperties().getRegistry();
  if (registry == nullptr) raiseError("No properties registry to open " + folder);
  // Owned by the properties registry.
  MProperties* folderProperties = registry->newProperties(folder, 0, 0);
  const std::unique_ptr<MPropertiesEnumerator> entries(folderProperties->newEnumerator("/"));
  const SchemaOfOneFolder schemaScope(m_pSchema);
  if (entries == nullptr) return nullptr;
  unsigned char hasChildren = 0;
  MBasicString name;
  MData* value = nullptr;
  MPropertiesEnumerator* object = nullptr;
  while (entries->next(hasChildren, name, value, &object)) {
    delete value;
    value = nullptr;
    // Sub-folders are neither read nor searched.
    if (hasChildren == 0 || object == nullptr || !object->isObject()) continue;
    const MBasicString path = object->getPath();
    if (m_loadedObjects.get(path) != nullptr) continue;
    m_loadedObjects.put(path, path, 1);
    // An object of no known kind is skipped before it is opened: its content is not
    // needed, so it cannot fail the reading.
    const unsigned int category = categoryOfPath(path);
    if (category == 0) continue;
    MProperties* objectProperties = registry->newProperties(path, 0, 1);
    if (m_pSubReader == nullptr) {
      m_pSubReader.reset(MHeapNew<MMetaDataDeserializer>());
      m_pSubReader->setClassRegistry(m_pClassRegistry);
      m_pSubReader->setXsdRegistry(m_pXsdRegistry);
    }
    if (m_pSchema == nullptr && m_pXsdRegistry != nullptr) {
      m_pSchema = m_pXsdRegistry->getXsd(entries->getPath(), "", 1);
      m_pSubReader->setXsd(m_pSchema);
    }
    const MPropertySource source(*objectProperties, "", "", category);
    m_pSubReader->deserialize(source);
  }
  return nullptr;
}
