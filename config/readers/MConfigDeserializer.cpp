/*
 * Hands a configuration section to the sub-reader registered for its category, and reads the
 * prestart section itself. Registering a sub-reader takes ownership of it and enters it in the
 * dispatch table under each category it supports, so this has to happen before a section of that
 * category is read. The destructor deletes the registered readers.
 */
#include "config/MConfigDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"

#include <memory>

MConfigDeserializer::MConfigDeserializer() : m_pApp(nullptr), m_dispatch(101) {
  supportedCategories()->put(M_PRESTART, M_PRESTART, 1);
  getCategoryStringMap()->put(M_PRESTART, MBasicString("prestart"), 1);
}

MConfigDeserializer::~MConfigDeserializer() {
  for (SubReader* reader : m_subReaders) delete reader;
}

void MConfigDeserializer::registerSubDeserializer(SubReader* reader) {
  if (reader == nullptr) return;
  // Holds the reader until the list has it, so that it is freed if append throws; after that the
  // destructor deletes it.
  std::unique_ptr<SubReader> owned(reader);
  m_subReaders.append(reader);
  owned.release();
  const MMap<unsigned int, unsigned int>* categories = reader->getSupportedCategories();
  if (categories == nullptr) return;
  for (MMap<unsigned int, unsigned int>::iterator it = categories->begin(); it != categories->end(); ++it) {
    const unsigned int category = it->first();
    m_dispatch.put(category, reader, 0);
    supportedCategories()->put(category, category, 0);
  }
}

// The new object starts without the sub-readers, which two owners would delete twice.
MConfigDeserializer* MConfigDeserializer::clone() const { return MHeapNew<MConfigDeserializer>(); }

MObject* MConfigDeserializer::deserialize(const MPropertySource& source) {
  if (source.getCategory() == M_PRESTART) {
    createContextMgr(source);
    pushContext(source.getRootPath());
    MObject* result = readPreStart();
    popContext();
    discardContextMgr();
    return result;
  }
  SubReader* const* reader = m_dispatch.get(source.getCategory());
  return reader != nullptr ? (*reader)->deserialize(source) : nullptr;
}

MObject* MConfigDeserializer::readPreStart() {
  const MBasicString docName = m_pApp != nullptr ? m_pApp->getConfigDocName() : MBasicString();
  if (getPropertyCount(docName.c_str()) == 0) {
    M_THROW_FROM("MConfigDeserializer", M_ERR_CONFIG_MISSING_DOC_NAME_TAG, docName);
  }
  // An instance id the application already has wins over the configured one.
  if (m_pApp != nullptr && m_pApp->getInstanceId().empty()) {
    m_pApp->setInstanceId(getOptionalString((docName + "/instanceId").c_str(), ""));
  }
  return nullptr;
}
