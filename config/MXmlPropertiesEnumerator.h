// Walks one node of an XML properties document: its attributes (flag 0, the attribute's
// value), then its child elements (flag 1, an empty value and an enumerator over the
// child). The second and later like-named siblings are reported as name|n, so a reported
// name can be handed back as a path component. Texts are not reported.
//
// Library sources only (Xerces-C types). It must not outlive its document.
#ifndef CONFIG_MXMLPROPERTIESENUMERATOR_H
#define CONFIG_MXMLPROPERTIESENUMERATOR_H

#include "config/MPropertiesEnumerator.h"

#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>

class MXmlPropertiesEnumerator : public MPropertiesEnumerator {
 public:
  // `path` is the path the enumerator was asked for; a '/' is put in front when it has
  // none, and entries' paths are this path, '/' and the name.
  MXmlPropertiesEnumerator(xercesc::DOMNode* node, const MBasicString& path);
  ~MXmlPropertiesEnumerator() override;

  bool next(unsigned char& hasChildren, MBasicString& name, MBasicString& value,
            MPropertiesEnumerator** children) override;
  // Always false: the document keeps no typed values.
  bool next(unsigned char& hasChildren, MBasicString& name, MData*& value, MPropertiesEnumerator** children) override;
  // The path the enumerator walks (the base path).
  const MBasicString& getPath() const override { return m_path; }
  // The path of the entry returned last.
  const MBasicString& getCurrentPath() const { return m_currentPath; }

 private:
  xercesc::DOMNamedNodeMap* m_pAttributes;  // null for a node without attributes
  XMLSize_t m_attributeCount;
  XMLSize_t m_nextAttribute;
  xercesc::DOMNode* m_pNextChild;
  MBasicString m_currentPath;
};

#endif
