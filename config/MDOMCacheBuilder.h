// The path index of an XML properties document: run once over the parsed document, it
// records every element, attribute and non-blank element text under its path, and marks
// each element and attribute with its position among like-named siblings.
//
// Paths: the root element's name; then '/' and the name of a child element or an
// attribute. A path already taken gets the first free one of name|1, name|2, ... in
// visiting order, and that number is the node's position (0 for the plain path).
// Attributes are visited before the children, so an attribute takes the plain path and
// a child element of the same name the next one. An element's text is the element's path
// followed directly by "?__T_E_X_T__"; of several texts the last one that is not blank
// is kept.
//
// Library sources only (Xerces-C types). The nodes belong to their document, which must
// outlive the builder's lookups.
#ifndef CONFIG_MDOMCACHEBUILDER_H
#define CONFIG_MDOMCACHEBUILDER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MStack.h"
#include "config/MDOMVisitor.h"

class MDOMCacheBuilder : public MDOMVisitor {
 public:
  // The pseudo child that names an element's text.
  static const char* const s_pcTextKey;  // "?__T_E_X_T__"
  // Elements nested deeper raise "YXSDKC-0065" while indexing.
  static constexpr int kMaxDepth = 1000;

  MDOMCacheBuilder();
  ~MDOMCacheBuilder() override;

  void visitTextNode(xercesc::DOMNode* node) override;
  void visitElementNode(xercesc::DOMNode* node) override;
  // Indexes the attributes of the element `node`.
  void visitAttributeNode(xercesc::DOMNode* node) override;

  // Gives the node the first free path below the current one, records it there with its
  // position and makes that path the current one. Meant for the walk only: the search
  // for a free path assumes nothing but the walk has added one.
  virtual void pushContext(xercesc::DOMNode* node);
  virtual void popContext();

  // The node recorded under the path exactly as given (no "|0" removal), or null.
  xercesc::DOMNode* getElement(const MBasicString& path) const;
  // Records the node under the path, replacing what was there.
  void setElement(const MBasicString& path, xercesc::DOMNode* node);
  // Marks the node with a position among its like-named siblings.
  void setPosition(xercesc::DOMNode* node, int position);
  // The position the node was marked with; 0 for a node never marked.
  static int getPosition(const xercesc::DOMNode* node);

  // A node's name in the local code page.
  static MBasicString nameOf(const xercesc::DOMNode* node);

 private:
  MStack<MBasicString> m_context;          // paths; the bottom one, empty, is the document's
  MList<int*> m_positions;                 // the numbers handed out as node user data, owned
  MMap<MBasicString, xercesc::DOMNode*> m_cache;  // path -> node (nodes owned by the document)
  MMap<MBasicString, int> m_nextFree;             // plain path -> the next position to try
};

#endif
