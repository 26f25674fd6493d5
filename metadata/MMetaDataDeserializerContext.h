// The reading context of the metadata reader: besides the element's path, the
// description built from the element and the XSD writer made for its class, which the
// readers of its children find in their parent context.
#ifndef METADATA_MMETADATADESERIALIZERCONTEXT_H
#define METADATA_MMETADATADESERIALIZERCONTEXT_H

#include "config/MPropertyBasedDeserializerContext.h"
#include "metadata/MMetaDescription.h"

class MYx2XsdBase;

class MMetaDataDeserializerContext : public MPropertyBasedDeserializerContext {
 public:
  explicit MMetaDataDeserializerContext(const char* path)
      : MPropertyBasedDeserializerContext(path), m_pDescription(nullptr), m_pXsd(nullptr) {}
  ~MMetaDataDeserializerContext() override {}

  MMetaDescription* getMD() const { return m_pDescription; }
  void setMD(MMetaDescription* description) { m_pDescription = description; }
  MYx2XsdBase* getXsd() const { return m_pXsd; }
  void setXsd(MYx2XsdBase* writer) { m_pXsd = writer; }

  // The path, and " used by " with the description's full name once one is built.
  MBasicString toString() const {
    MBasicString text = MPropertyBasedDeserializerContext::toString();
    if (m_pDescription != nullptr) {
      text += " used by ";
      text += m_pDescription->getName();
    }
    return text;
  }

 private:
  MMetaDescription* m_pDescription;  // not owned: the registry's
  MYx2XsdBase* m_pXsd;               // not owned: the schema's
};

#endif
